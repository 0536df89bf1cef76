# shellcheck shell=bash
# snapshot DIR...: everything under the DIRs with type, mode, owner, size and
# modification time, one a line and sorted, for a test that must leave this
# machine as it was to compare before and after. Left out are the few places
# that change by themselves while the machine runs (apt's lists, systemd's
# and dhclient's records, logrotate's state).
snapshot() {
  find "$@" -printf '%p %y %m %u %s %T@\n' 2>/dev/null |
    grep -Ev '^/var/lib/(apt/lists|apt/periodic|systemd|dhcp|logrotate)(/|$)' | sort
}
