#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Orvanthe
# MIT License (see LICENSE at the top of the kit's sources)
#
# The client's settings on one machine through the kit's own commands, with
# an honest "changed": the kit's what-if run with --detailed-exitcode
# decides (0: nothing would change, 4: something would), never a guess.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: orvanthe_client
short_description: Sets the Orvanthe Browser kit up for a client, or removes it
version_added: "1.0.0"
description:
  - C(state=present) asks C(orvanthe-browser setup - --what-if --detailed-exitcode)
    and, where setup would change nothing, C(repair --what-if --detailed-exitcode)
    (which also counts a daily-refresh timer that is not enabled); it runs
    C(setup -) or C(repair) only when that answer is 4.
  - C(state=absent) asks C(uninstall --what-if --detailed-exitcode) and runs
    C(uninstall --quiet) only when that answer is 4.
  - The setup code goes to the kit on standard input, never on a command line.
    It is a no_log parameter, so Ansible shows it nowhere, and every form of it
    (with or without dashes, in either case) is masked in what the module returns.
  - A task that carries the setup code runs only pipelined, so that the code
    never lies in a file on the machine. The role's action plugin of the same
    name refuses such a task before anything reaches the machine when Ansible
    would copy the module into a temporary file there (pipelining off, the
    become method C(su), C(keep_remote_files), C(async)); the module itself
    refuses to run when its arguments came in a file.
  - In check mode only the what-if runs happen; with --diff the kit's own
    C(--diff) output is the task's diff.
  - The kit's warnings (lines of its output that begin with C(warning:) or
    C(WARN), and the WARN lines its commands add to its log) become the
    task's warnings, shown without C(-v).
  - Any other exit code fails the task with that code and the kit's message.
options:
  state:
    description: Whether the client's settings should be on the machine (C(present)) or the kit's files gone (C(absent)).
    type: str
    choices: [present, absent]
    default: present
  code:
    description:
      - The client's setup code, from the client portal (Browser tab); required with C(state=present).
      - Masked in the task's output in every form, and handed to the kit on standard input only.
    type: str
  browser:
    description: The browser the launchers open; empty for the kit's choice (the one chosen at an earlier setup, else the first installed).
    type: str
    choices: ["", chrome, chromium, edge, brave, firefox]
    default: ""
  log:
    description: The kit's log, whose WARN lines written while the module runs become the task's warnings.
    type: path
    default: /var/lib/orvanthe-browser/log.txt
notes:
  - Runs only pipelined when it carries the setup code; see the description.
  - Supports check mode and diff mode.
requirements:
  - orvanthe-browser on the machine's PATH (the kit's package) for C(state=present).
author:
  - Orvanthe (support@orvanthe.example)
"""

EXAMPLES = r"""
- name: Set the client up
  orvanthe_client:
    code: "{{ vault_orvanthe_setup_code }}"
    browser: firefox

- name: Remove the client's settings and the kit's files
  orvanthe_client:
    state: absent
"""

RETURN = r"""
changed:
  description: Whether the kit's what-if run answered that something would change (and, outside check mode, it was changed).
  returned: always
  type: bool
installed:
  description: Whether orvanthe-browser is installed on the machine.
  returned: always
  type: bool
  sample: true
commands:
  description: The commands that changed (or in check mode would change) the machine.
  returned: when the kit is installed
  type: list
  elements: str
  sample: ["orvanthe-browser setup -"]
stdout:
  description: The output of the last command that changed the machine.
  returned: when a command ran outside check mode
  type: str
  sample: "Orvanthe Browser is set up for \"Acme Logistics & Co.\".\n"
diff:
  description: The kit's own C(--diff) output (policy files as unified diffs, a C(SET) line for each other file).
  returned: in diff mode, when something would change
  type: dict
  contains:
    prepared:
      description: That output.
      type: str
warnings:
  description: The kit's warnings, as Ansible shows them.
  returned: when the kit warned
  type: list
  elements: str
  sample: ["warning:    Google Chrome will not apply the client's settings (...); run: orvanthe-browser verify"]
msg:
  description: Why the task failed (the command, its exit code and the kit's message), or why nothing ran.
  returned: on failure, and when the kit is not installed
  type: str
  sample: "orvanthe-browser setup - --what-if --detailed-exitcode exited with 11: The server does not know this setup code. ..."
rc:
  description: The exit code of the command that failed.
  returned: on failure of a command
  type: int
stderr:
  description: The standard error of the command that failed.
  returned: on failure of a command
  type: str
"""

import os
import re
import sys

from ansible.module_utils import basic
from ansible.module_utils.basic import AnsibleModule

PROGRAM = "orvanthe-browser"
WOULD_CHANGE = 4
BROWSERS = ["", "chrome", "chromium", "edge", "brave", "firefox"]

# A warning in the kit's output, and a WARN line of its log ("<time> [WARN] <message>").
OUTPUT_WARNING = re.compile(r"^\s*((?:warning:|WARN\b).*\S)\s*$")
LOG_WARNING = re.compile(r"^\S+ \[WARN\] (.*\S)\s*$")

NOT_PIPELINED = (
    "the setup code came to this machine in the file %s, so the module does not run: "
    "it runs only pipelined (Ansible hands it to the machine's Python on standard input). "
    "Turn pipelining on (ansible.cfg: [connection] pipelining = True, as the example's has) and "
    "become with sudo or another method that keeps it, not su; keep_remote_files and async turn it off too"
)


def code_forms(code):
    """The setup code as the kit may print or read it: as given, in its
    canonical 12 characters and in XXXX-XXXX-XXXX, in both cases."""
    canonical = re.sub(r"[\s-]+", "", code).upper()
    forms = {code, canonical}
    if len(canonical) == 12:
        forms.add("-".join((canonical[0:4], canonical[4:8], canonical[8:12])))
    return {f for form in forms for f in (form, form.lower()) if f}


def python_script(cmdline):
    """The script file the Python of this process was started with, from its
    command line (NUL-separated words), or None when it read its program from
    standard input or an argument."""
    words = [w for w in cmdline.split(b"\0") if w]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in (b"-c", b"-m", b"-"):
            return None
        elif word in (b"-W", b"-X"):
            skip = True
        elif not word.startswith(b"-"):
            return os.fsdecode(word)
    return None


def arguments_file(wrapped, argv, cmdline):
    """The file that brought the module's arguments to this machine, or None
    when they came on standard input. Ansible's wrapper (wrapped) holds them
    itself: pipelined, Python reads it from standard input; otherwise it is
    a file in Ansible's remote temporary directory. Run by hand, a module
    reads them from the file named by its first argument, or from standard
    input."""
    if wrapped:
        return python_script(cmdline)
    return argv[1] if len(argv) > 1 else None


def own_arguments_file():
    try:
        with open("/proc/self/cmdline", "rb") as f:
            cmdline = f.read()
    except OSError:
        return "(unknown: /proc/self/cmdline cannot be read)"
    return arguments_file(basic._ANSIBLE_ARGS is not None, sys.argv, cmdline)


def refuse_file(module, path):
    """Fails the task whose code came in a file, removing that file when it
    is Ansible's temporary copy of the module, so that it is not left behind
    should the connection drop."""
    if os.path.basename(path).startswith("AnsiballZ_"):
        try:
            os.unlink(path)
        except OSError:
            pass
    module.fail_json(msg=NOT_PIPELINED % path)


def output_warnings(text):
    return [m.group(1) for m in map(OUTPUT_WARNING.match, text.splitlines()) if m]


class KitLog:
    """The WARN lines that the kit's commands add to its log."""

    def __init__(self, path):
        self.path = path

    def _read(self, path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def size(self):
        return len(self._read(self.path))

    def warnings_since(self, offset):
        text = self._read(self.path)
        if len(text) < offset:  # rotated: log.txt.1 holds the start of the run
            text = self._read(self.path + ".1")[offset:] + text
        else:
            text = text[offset:]
        lines = text.decode("utf-8", "replace").splitlines()
        return [m.group(1) for m in map(LOG_WARNING.match, lines) if m]


class Kit:
    def __init__(self, module, program):
        self.module = module
        self.program = program
        self.log = KitLog(module.params["log"])
        self.whatif = []  # the what-if outputs, for --diff
        self.warned = []

    def warn(self, warnings):
        for w in warnings:
            if w not in self.warned:
                self.warned.append(w)
                self.module.warn(w)

    def run(self, words, stdin=None):
        offset = self.log.size()
        rc, out, err = self.module.run_command([self.program] + words, data=stdin)
        self.warn(output_warnings(out) + output_warnings(err) + self.log.warnings_since(offset))
        return rc, out, err

    def fail(self, words, rc, out, err):
        message = (err.strip() or out.strip() or "no message").splitlines()
        self.module.fail_json(
            msg="%s %s exited with %d: %s" % (PROGRAM, " ".join(words), rc, " ".join(message[-3:])),
            rc=rc, stdout=out, stderr=err)

    def would_change(self, words, stdin=None):
        """Runs words with --what-if (--diff in diff mode) and
        --detailed-exitcode: whether something would change."""
        probe = words + (["--diff"] if self.module._diff else ["--what-if"]) + ["--detailed-exitcode"]
        rc, out, err = self.run(probe, stdin)
        if rc not in (0, WOULD_CHANGE):
            self.fail(probe, rc, out, err)
        if rc == WOULD_CHANGE:
            self.whatif.append(out)
        return rc == WOULD_CHANGE

    def apply(self, words, stdin=None):
        rc, out, err = self.run(words, stdin)
        if rc != 0:
            self.fail(words, rc, out, err)
        return out


def exit_not_installed(module, state):
    if state == "absent":
        module.exit_json(changed=False, installed=False, msg="%s is not installed" % PROGRAM)
    if module.check_mode:
        # The package is not installed yet (check mode installs nothing):
        # setup would run once it is.
        module.exit_json(changed=True, installed=False,
                         msg="%s is not installed yet; setup would run after installing it" % PROGRAM)
    module.fail_json(msg="%s is not installed" % PROGRAM, installed=False)


def plan_of(kit, params):
    """The commands to run, each with its standard input."""
    if params["state"] == "absent":
        return [(["uninstall", "--quiet"], None)] if kit.would_change(["uninstall"]) else []
    setup = ["setup", "-"] + (["--browser", params["browser"]] if params["browser"] else [])
    if kit.would_change(setup, params["code"]):
        return [(setup, params["code"])]
    # setup leaves a timer that is there but not enabled alone; repair
    # counts it and puts it right.
    if kit.would_change(["repair"]):
        return [(["repair"], None)]
    return []


def main():
    # Read before AnsibleModule reads the arguments (and records them).
    carried_in = own_arguments_file()
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent"]),
            code=dict(type="str", no_log=True),
            browser=dict(type="str", default="", choices=BROWSERS),
            log=dict(type="path", default="/var/lib/orvanthe-browser/log.txt"),
        ),
        required_if=[("state", "present", ["code"])],
        supports_check_mode=True,
    )
    params = module.params
    if params["state"] == "present":
        for form in code_forms(params["code"]):
            module.no_log_values.add(form)
        if carried_in:
            refuse_file(module, carried_in)

    program = module.get_bin_path(PROGRAM)
    if not program:
        exit_not_installed(module, params["state"])

    kit = Kit(module, program)
    result = dict(changed=False, installed=True, commands=[])
    for words, stdin in plan_of(kit, params):
        result["changed"] = True
        result["commands"].append(" ".join([PROGRAM] + words))
        if not module.check_mode:
            result["stdout"] = kit.apply(words, stdin)
    if kit.whatif and module._diff:
        result["diff"] = dict(prepared="".join(kit.whatif))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
