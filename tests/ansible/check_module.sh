#!/bin/sh
# The fleet example's module tested alone (check_module.py) with the Python
# that ansible-playbook runs, which has Ansible's module_utils.
#
#   check_module.sh MODULE
#
# Exit 77 (skipped) without ansible-playbook.
set -u
playbook=$(command -v ansible-playbook) || { echo "module test: skipped: ansible-playbook is not installed"; exit 77; }
python=$(sed -n '1s/^#! *\([^ ]*\).*/\1/p' "$playbook")
exec "${python:-python3}" "$(dirname "$0")/check_module.py" "$@"
