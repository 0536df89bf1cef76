#!/bin/sh
# The fleet example (examples/ansible/) checked by ansible-lint with its
# production profile, offline, as the example's .ansible-lint configures
# it. ansible-lint runs on a copy, so that nothing it writes (its caches)
# lands in the sources, with its home and caches in the scratch directory.
#
#   check_lint.sh SOURCE_DIR
#
# Exit 77 (skipped) without ansible-lint (Debian: ansible-lint).
set -u
[ $# = 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
command -v ansible-lint >/dev/null 2>&1 || { echo "lint test: skipped: ansible-lint is not installed"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp -a "$1/examples/ansible" "$work/ansible" || exit 1
rm -rf "$work/ansible/files" "$work/ansible/reports"
cd "$work/ansible" || exit 1
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" ANSIBLE_HOME="$work/ansible-home" \
  ANSIBLE_LOCAL_TEMP="$work/ansible-tmp" NO_COLOR=1
ansible-lint --offline --profile production site.yml remove.yml roles/orvanthe_browser
rc=$?
[ $rc = 0 ] && echo "lint test: ansible-lint --profile production passes" || echo "lint test: ansible-lint failed (exit code $rc)"
exit $rc
