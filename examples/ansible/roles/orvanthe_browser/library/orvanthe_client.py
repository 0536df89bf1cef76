#!/usr/bin/python3
# The client's settings on one machine through the kit's own commands, with
# an honest "changed": the kit's what-if run with --detailed-exitcode
# decides (0: nothing would change, 4: something would), never a guess.

DOCUMENTATION = r"""
module: orvanthe_client
short_description: Sets the Orvanthe Browser kit up for a client, or removes it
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
  - In check mode only the what-if runs happen; with --diff the kit's own
    C(--diff) output is the task's diff.
  - Any other exit code fails the task with that code and the kit's message.
options:
  state:
    choices: [present, absent]
    default: present
  code:
    description: The client's setup code (state=present).
  browser:
    description: The browser the launchers open (chrome, chromium, edge, brave); empty for the kit's choice.
    default: ""
"""

import re

from ansible.module_utils.basic import AnsibleModule

PROGRAM = "orvanthe-browser"
WOULD_CHANGE = 4


def code_forms(code):
    """The setup code as the kit may print or read it: as given, in its
    canonical 12 characters and in XXXX-XXXX-XXXX, in both cases."""
    canonical = re.sub(r"[\s-]+", "", code).upper()
    forms = {code, canonical}
    if len(canonical) == 12:
        forms.add("-".join((canonical[0:4], canonical[4:8], canonical[8:12])))
    return {f for form in forms for f in (form, form.lower()) if f}


class Kit:
    def __init__(self, module, program):
        self.module = module
        self.program = program
        self.whatif = []  # the what-if outputs, for --diff

    def run(self, words, stdin=None):
        rc, out, err = self.module.run_command([self.program] + words, data=stdin)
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


def main():
    module = AnsibleModule(
        argument_spec=dict(
            state=dict(type="str", default="present", choices=["present", "absent"]),
            code=dict(type="str", no_log=True),
            browser=dict(type="str", default=""),
        ),
        required_if=[("state", "present", ["code"])],
        supports_check_mode=True,
    )
    state = module.params["state"]
    if state == "present":
        for form in code_forms(module.params["code"]):
            module.no_log_values.add(form)

    program = module.get_bin_path(PROGRAM)
    if not program:
        if state == "absent":
            module.exit_json(changed=False, installed=False, msg="%s is not installed" % PROGRAM)
        if module.check_mode:
            # The package is not installed yet (check mode installs nothing):
            # setup would run once it is.
            module.exit_json(changed=True, installed=False,
                             msg="%s is not installed yet; setup would run after installing it" % PROGRAM)
        module.fail_json(msg="%s is not installed" % PROGRAM, installed=False)

    kit = Kit(module, program)
    result = dict(changed=False, installed=True, commands=[])
    if state == "present":
        setup = ["setup", "-"] + (["--browser", module.params["browser"]] if module.params["browser"] else [])
        stdin = module.params["code"]
        if kit.would_change(setup, stdin):
            plan = [(setup, stdin)]
        # setup leaves a timer that is there but not enabled alone; repair
        # counts it and puts it right.
        elif kit.would_change(["repair"]):
            plan = [(["repair"], None)]
        else:
            plan = []
    else:
        plan = [(["uninstall", "--quiet"], None)] if kit.would_change(["uninstall"]) else []

    for words, stdin in plan:
        result["changed"] = True
        result["commands"].append(" ".join([PROGRAM] + words))
        if not module.check_mode:
            result["stdout"] = kit.apply(words, stdin)
    if kit.whatif and module._diff:
        result["diff"] = dict(prepared="".join(kit.whatif))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
