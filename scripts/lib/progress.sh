# shellcheck shell=sh
# build_progress: the output of a CMake build (Makefiles) on standard input
# cut down to how far it is: on a terminal one line that counts up with the
# file being compiled, otherwise a line at every further tenth. Each line
# is handled as it comes (the shell's read takes a pipe a byte at a time),
# so the progress shows while the build goes, not when it ends; awk is no
# good here, as Debian's (mawk) reads a pipe in large blocks.
build_progress() {
    _bp_tty=0
    [ -t 1 ] && _bp_tty=1
    _bp_shown=-1
    _bp_next=0
    while IFS= read -r _bp_line; do
        _bp_pct=$(progress_percent "$_bp_line") || continue
        [ "$_bp_pct" -lt "$_bp_shown" ] && continue
        _bp_shown=$_bp_pct
        if [ "$_bp_tty" = 1 ]; then
            printf '\r\033[K  %3d%%  %.70s' "$_bp_pct" "$(progress_subject "$_bp_line")"
        elif [ "$_bp_pct" -ge "$_bp_next" ]; then
            printf '  %3d%%\n' "$_bp_pct"
            _bp_next=$((_bp_pct / 10 * 10 + 10))
        fi
    done
    if [ "$_bp_tty" = 1 ] && [ "$_bp_shown" -ge 0 ]; then
        printf '\r\033[K'
    fi
    return 0
}

# progress_percent LINE: the percentage of a progress line ("[ 42%] ...");
# fails for any other line.
progress_percent() {
    case $1 in
        "["*"%]"*) ;;
        *) return 1 ;;
    esac
    _pp=${1#\[}
    _pp=${_pp%%\%\]*}
    _pp=${_pp#"${_pp%%[! ]*}"}
    case $_pp in
        "" | *[!0-9]*) return 1 ;;
    esac
    echo "$_pp"
}

# progress_subject LINE: what a progress line is about, shortened:
# "[ 42%] Building CXX object CMakeFiles/ovb.dir/src/kit/lock.cpp.o" gives
# "src/kit/lock.cpp".
progress_subject() {
    _ps=${1#*\] }
    case $_ps in
        "Building CXX object CMakeFiles/"*.dir/*)
            _ps=${_ps#Building CXX object CMakeFiles/}
            _ps=${_ps#*.dir/}
            ;;
    esac
    echo "${_ps%.o}"
}
