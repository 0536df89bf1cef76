#!/bin/bash
# Checks the bash completion of orvanthe-browser: loads the completion file
# into this shell and asks it, like bash does on TAB, for each command line of
# a table. Usage: check_completion.sh [completion-file]
set -u

here=$(cd "$(dirname "$0")" && pwd)
file=${1:-$here/../../packaging/bash-completion/orvanthe-browser}
# shellcheck source=/dev/null
source "$file" || { echo "cannot load $file"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/client.json" "$scratch/clients.txt"
mkdir "$scratch/configs"

failed=0
passed=0

# complete LINE: the words of LINE split like bash does by default (blanks and
# "="), the last word being completed; prints the sorted replies on one line.
complete_line() {
    local line=$1
    local spaced=${line//=/ = }
    read -r -a COMP_WORDS <<<"$spaced"
    # A line ending in a blank completes a new, empty word.
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _orvanthe_browser orvanthe-browser "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
    local name=$1 line=$2 want=$3
    local got
    got=$(complete_line "$line")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL $name: completing \"$line\""
        echo "  want: $want"
        echo "  got:  $got"
    fi
}

expect "all command words" "orvanthe-browser " \
    "apply check-code help launch refresh repair setup status uninstall update verify version"
expect "command word prefix" "orvanthe-browser u" "uninstall update"
expect "verify and version" "orvanthe-browser ve" "verify version"
expect "setup options" "orvanthe-browser setup --" "--browser --detailed-exitcode --diff --take-over --what-if"
expect "setup options after the code" "orvanthe-browser setup ABCD-EFGH-JKLM -" "--browser --detailed-exitcode --diff --take-over --what-if"
expect "setup: the code from standard input" "orvanthe-browser setup " "- --browser --detailed-exitcode --diff --take-over --what-if"
expect "setup: standard input after options" "orvanthe-browser setup --browser=edge --what-if " \
    "- --browser --detailed-exitcode --diff --take-over --what-if"
expect "setup: standard input after a browser key" "orvanthe-browser setup --browser edge -" \
    "- --browser --detailed-exitcode --diff --take-over --what-if"
expect "setup options after standard input" "orvanthe-browser setup - " "--browser --detailed-exitcode --diff --take-over --what-if"
expect "browser keys" "orvanthe-browser setup ABCD-EFGH-JKLM --browser " "brave chrome chromium edge firefox"
expect "browser key prefix" "orvanthe-browser apply --browser ch" "chrome chromium"
expect "browser key after =" "orvanthe-browser setup --browser=e" "edge"
expect "browser keys after a bare =" "orvanthe-browser apply --browser=" "brave chrome chromium edge firefox"
expect "single-hyphen browser option" "orvanthe-browser apply -browser b" "brave"
expect "refresh options" "orvanthe-browser refresh -" "--detailed-exitcode --diff --what-if"
expect "update is refresh" "orvanthe-browser update " "--detailed-exitcode --diff --what-if"
expect "refresh and repair" "orvanthe-browser re" "refresh repair"
expect "repair options" "orvanthe-browser repair " "--detailed-exitcode --diff --lock-wait --offline --take-over --what-if"
expect "repair: seconds after --lock-wait" "orvanthe-browser repair --lock-wait " ""
expect "repair: options after the seconds" "orvanthe-browser repair --lock-wait 30 --o" "--offline"
expect "uninstall options" "orvanthe-browser uninstall --" "--detailed-exitcode --diff --keep-setup --quiet --what-if"
expect "apply options" "orvanthe-browser apply " "--browser --config --detailed-exitcode --diff --what-if"
expect "the diff options" "orvanthe-browser refresh --d" "--detailed-exitcode --diff"
expect "launch modes" "orvanthe-browser launch " "private work"
expect "launch mode prefix" "orvanthe-browser launch p" "private"
expect "launch option after the mode" "orvanthe-browser launch work -" "--config"
expect "config files" "orvanthe-browser launch work --config $scratch/cl" \
    "$scratch/client.json $scratch/clients.txt"
expect "config files after =" "orvanthe-browser apply --config=$scratch/c" \
    "$scratch/client.json $scratch/clients.txt $scratch/configs"
expect "status options" "orvanthe-browser status " "--json --prometheus"
expect "verify options" "orvanthe-browser verify " "--json --nagios"
expect "status: prometheus" "orvanthe-browser status --p" "--prometheus"
expect "verify: nagios" "orvanthe-browser verify --n" "--nagios"
expect "check-code takes nothing" "orvanthe-browser check-code " ""
expect "unknown command" "orvanthe-browser frobnicate -" ""
expect "no browser keys for status" "orvanthe-browser status --browser " "--json --prometheus"

if ! complete -p orvanthe-browser | grep -q -- "-F _orvanthe_browser"; then
    failed=$((failed + 1))
    echo "FAIL the completion is not registered for orvanthe-browser"
fi

echo "completion: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
