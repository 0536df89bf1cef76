"""The fleet example's module orvanthe_client, run as Ansible runs it
pipelined (one process, its arguments on standard input) against a stand-in
orvanthe-browser that answers each command line as a table says and records
what it was given: which commands run for each answer of the kit's what-if
runs, in check and diff mode, that the kit's warnings become the task's,
that the setup code reaches the kit on standard input only and leaves the
module in no form, and that a module whose code came in a file (Ansible's
wrapper run from its temporary file, or an arguments file) refuses to run.

    check_module.py MODULE

Run with the Python that has Ansible's module_utils (the interpreter of
ansible-playbook); exit 77 (skipped) without them.
"""

import json
import os
import subprocess
import sys
import tempfile

CODE = "wxyz-2345-6789"  # as an administrator might type it
FORMS = ["wxyz-2345-6789", "WXYZ-2345-6789", "WXYZ23456789", "wxyz23456789"]

SETUP_PROBE = "setup - --what-if --detailed-exitcode"
SETUP_DIFF = "setup - --diff --detailed-exitcode"
REPAIR_PROBE = "repair --what-if --detailed-exitcode"
UNINSTALL_PROBE = "uninstall --what-if --detailed-exitcode"

# The stand-in kit: answers from answers.json by its command line (exit code
# 99 for one not in the table) with an exit code, its output and, if given,
# lines for its log (log.txt), which it first rotates to log.txt.1 when the
# answer says so; appends each call with its standard input to calls.json.
FAKE = r'''#!{python}
import json, os, sys
here = {here!r}
words = " ".join(sys.argv[1:])
with open(here + "/calls.json", "a") as f:
    f.write(json.dumps({{"words": words, "stdin": sys.stdin.read()}}) + "\n")
answers = json.load(open(here + "/answers.json"))
rc, out, err, *more = answers.get(words, [99, "", "unexpected: " + words])
log, rotate = more + [[], False][len(more):]
if rotate:
    os.replace(here + "/log.txt", here + "/log.txt.1")
with open(here + "/log.txt", "a") as f:
    f.writelines(line + "\n" for line in log)
sys.stdout.write(out)
sys.stderr.write(err)
sys.exit(rc)
'''

# A stand-in for Ansible's wrapper (AnsiballZ): it holds the arguments and
# runs the module in its own process, as Ansible's does.
WRAPPER = r'''
import runpy
from ansible.module_utils import basic
basic._ANSIBLE_ARGS = {args!r}
runpy.run_path({module!r}, run_name="__main__")
'''

NOT_PIPELINED = "the setup code came to this machine in the file "

CASES = [
    # name, module arguments, the kit's answers, the commands run after the
    # probes, whether changed, the message of a failure
    {"name": "nothing would change",
     "args": {"code": CODE},
     "answers": {SETUP_PROBE: [0, "nothing to change\n", ""], REPAIR_PROBE: [0, "", ""]},
     "calls": [SETUP_PROBE, REPAIR_PROBE], "changed": False},
    {"name": "setup would change something: it runs",
     "args": {"code": CODE, "browser": "brave"},
     "answers": {"setup - --browser brave --what-if --detailed-exitcode": [4, "SET x\n", ""],
                 "setup - --browser brave": [0, "set up\n", ""]},
     "calls": ["setup - --browser brave --what-if --detailed-exitcode", "setup - --browser brave"],
     "changed": True},
    {"name": "only repair finds something (a timer not enabled)",
     "args": {"code": CODE},
     "answers": {SETUP_PROBE: [0, "", ""], REPAIR_PROBE: [4, "ENABLE  orvanthe-browser.timer\n", ""],
                 "repair": [0, "", ""]},
     "calls": [SETUP_PROBE, REPAIR_PROBE, "repair"], "changed": True},
    {"name": "check mode runs the what-if runs only",
     "args": {"code": CODE, "_ansible_check_mode": True},
     "answers": {SETUP_PROBE: [4, "SET x\n", ""]},
     "calls": [SETUP_PROBE], "changed": True},
    {"name": "diff mode: the kit's diff is the task's",
     "args": {"code": CODE, "_ansible_check_mode": True, "_ansible_diff": True},
     "answers": {SETUP_DIFF: [4, "SET     /etc/x\n--- /etc/x\n+++ /etc/x\n", ""]},
     "calls": [SETUP_DIFF], "changed": True,
     "diff": "SET     /etc/x\n--- /etc/x\n+++ /etc/x\n"},
    {"name": "the server does not know the code",
     "args": {"code": CODE},
     "answers": {SETUP_PROBE: [11, "setup: asking for WXYZ-****-****\n",
                               "no code WXYZ23456789 (wxyz-2345-6789, WXYZ-2345-6789) on the server\n"]},
     "calls": [SETUP_PROBE], "changed": False,
     "failed": "orvanthe-browser " + SETUP_PROBE + " exited with 11: no code ********"},
    {"name": "setup itself fails after the what-if run",
     "args": {"code": CODE},
     "answers": {SETUP_PROBE: [4, "", ""], "setup -": [16, "", "the daily refresh is not scheduled\n"]},
     "calls": [SETUP_PROBE, "setup -"], "changed": False,
     "failed": "orvanthe-browser setup - exited with 16: the daily refresh is not scheduled"},
    {"name": "removal: uninstall runs when its what-if run finds something",
     "args": {"state": "absent"},
     "answers": {UNINSTALL_PROBE: [4, "REMOVE  /etc/x\n", ""], "uninstall --quiet": [0, "", ""]},
     "calls": [UNINSTALL_PROBE, "uninstall --quiet"], "changed": True},
    {"name": "removal: nothing left",
     "args": {"state": "absent"},
     "answers": {UNINSTALL_PROBE: [0, "nothing to change\n", ""]},
     "calls": [UNINSTALL_PROBE], "changed": False},
    {"name": "removal without the kit",
     "args": {"state": "absent"}, "installed": False,
     "answers": {}, "calls": [], "changed": False},
    {"name": "setup without the kit fails",
     "args": {"code": CODE}, "installed": False,
     "answers": {}, "calls": [], "changed": False, "failed": "orvanthe-browser is not installed"},
    {"name": "check mode without the kit: setup would run once it is installed",
     "args": {"code": CODE, "_ansible_check_mode": True}, "installed": False,
     "answers": {}, "calls": [], "changed": True},
    {"name": "firefox is a launcher browser",
     "args": {"code": CODE, "browser": "firefox"},
     "answers": {"setup - --browser firefox --what-if --detailed-exitcode": [0, "", ""], REPAIR_PROBE: [0, "", ""]},
     "calls": ["setup - --browser firefox --what-if --detailed-exitcode", REPAIR_PROBE], "changed": False},
    # The kit's warnings: its warning: and WARN lines, and the WARN lines its
    # command adds to the log (not those there before it ran).
    {"name": "the kit's warnings become the task's",
     "args": {"code": CODE}, "log": "2025-01-01T00:00:00Z [WARN] refresh: an old warning\n",
     "answers": {SETUP_PROBE: [4, "", ""],
                 "setup -": [0, "set up\n  warning:    Brave will not apply the client's settings (snap)\n", "",
                             ["2026-01-01T00:00:00Z [INFO] setup: done",
                              "2026-01-01T00:00:00Z [WARN] policies: left /etc/x as it is: another tool wrote it"]]},
     "calls": [SETUP_PROBE, "setup -"], "changed": True,
     "warnings": ["warning:    Brave will not apply the client's settings (snap)",
                  "policies: left /etc/x as it is: another tool wrote it"]},
    {"name": "a warning the kit logs after rotating its log",
     "args": {"code": CODE}, "log": "2025-01-01T00:00:00Z [INFO] refresh: an old line\n" * 20,
     "answers": {SETUP_PROBE: [0, "", ""],
                 REPAIR_PROBE: [4, "WARN repair: state.json is damaged\n", ""],
                 "repair": [0, "", "", ["2026-01-01T00:00:00Z [WARN] repair: rebuilt state.json"], True]},
     "calls": [SETUP_PROBE, REPAIR_PROBE, "repair"], "changed": True,
     "warnings": ["WARN repair: state.json is damaged", "repair: rebuilt state.json"]},
    # Pipelined, the arguments reach the module on standard input; otherwise
    # they lie in a file on the machine, and a module with the code refuses.
    {"name": "arguments in a file: refused",
     "args": {"code": CODE}, "how": "arguments file",
     "answers": {}, "calls": [], "changed": False, "failed": NOT_PIPELINED},
    {"name": "Ansible's wrapper run from its temporary file: refused, and the file removed",
     "args": {"code": CODE}, "how": "wrapper file",
     "answers": {}, "calls": [], "changed": False, "failed": NOT_PIPELINED},
    {"name": "Ansible's wrapper pipelined: runs",
     "args": {"code": CODE}, "how": "wrapper on standard input",
     "answers": {SETUP_PROBE: [0, "", ""], REPAIR_PROBE: [0, "", ""]},
     "calls": [SETUP_PROBE, REPAIR_PROBE], "changed": False},
    {"name": "removal carries no code: runs from a file",
     "args": {"state": "absent"}, "how": "wrapper file",
     "answers": {UNINSTALL_PROBE: [0, "nothing to change\n", ""]},
     "calls": [UNINSTALL_PROBE], "changed": False},
]


def module_command(module, how, here, args):
    """The command line that runs the module, and its standard input."""
    args = json.dumps({"ANSIBLE_MODULE_ARGS": args})
    if how == "arguments file":
        with open(os.path.join(here, "args.json"), "w") as f:
            f.write(args)
        return [sys.executable, module, os.path.join(here, "args.json")], b""
    wrapper = WRAPPER.format(args=args.encode(), module=module)
    if how == "wrapper file":
        with open(os.path.join(here, "AnsiballZ_orvanthe_client.py"), "w") as f:
            f.write(wrapper)
        return [sys.executable, os.path.join(here, "AnsiballZ_orvanthe_client.py")], b""
    if how == "wrapper on standard input":
        return [sys.executable], wrapper.encode()
    return [sys.executable, module], args.encode()


def run_case(module, case):
    with tempfile.TemporaryDirectory() as here:
        bindir = os.path.join(here, "bin")
        os.mkdir(bindir)
        if case.get("installed", True):
            fake = os.path.join(bindir, "orvanthe-browser")
            with open(fake, "w") as f:
                f.write(FAKE.format(python=sys.executable, here=here))
            os.chmod(fake, 0o755)
        with open(os.path.join(here, "answers.json"), "w") as f:
            json.dump(case["answers"], f)
        args = dict(case["args"])
        if "log" in case:  # the kit's log as it is before the module runs
            with open(os.path.join(here, "log.txt"), "w") as f:
                f.write(case["log"])
            args["log"] = os.path.join(here, "log.txt")
        how = case.get("how", "standard input")
        command, stdin = module_command(module, how, here, args)
        env = {"PATH": bindir, "LANG": "C.UTF-8", "HOME": here}
        done = subprocess.run(command, input=stdin, env=env, cwd=here,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        calls = []
        if os.path.exists(os.path.join(here, "calls.json")):
            with open(os.path.join(here, "calls.json")) as f:
                calls = [json.loads(line) for line in f]
        wrapper_left = os.path.exists(os.path.join(here, "AnsiballZ_orvanthe_client.py"))
    problems = []
    if how == "wrapper file" and case.get("failed") and wrapper_left:
        problems.append("the wrapper's file holding the code was left on the machine")
    out = done.stdout.decode(errors="replace")
    try:
        result = json.loads(out)
    except ValueError:
        return [f"the module printed no JSON: {out!r} {done.stderr!r}"]
    words = [c["words"] for c in calls]
    if words != case["calls"]:
        problems.append(f"the kit was run with {words}, not {case['calls']}")
    for c in calls:
        want = CODE + "\n" if c["words"].startswith("setup") else ""
        if c["stdin"] != want:
            problems.append(f"{c['words']!r} got {c['stdin']!r} on standard input, not {want!r}")
    if any(form in c["words"] for c in calls for form in FORMS):
        problems.append("the code was on a command line")
    if bool(result.get("changed")) != case["changed"]:
        problems.append(f"changed={result.get('changed')}, not {case['changed']}")
    failed = case.get("failed")
    if bool(result.get("failed")) != bool(failed):
        problems.append(f"failed={result.get('failed')}: {result.get('msg')}")
    if failed and not str(result.get("msg", "")).startswith(failed):
        problems.append(f"the message is {result.get('msg')!r}, not {failed!r}...")
    if "diff" in case and result.get("diff", {}).get("prepared") != case["diff"]:
        problems.append(f"the diff is {result.get('diff')!r}")
    if "diff" not in case and "diff" in result:
        problems.append(f"a diff outside diff mode: {result['diff']!r}")
    if result.get("warnings", []) != case.get("warnings", []):
        problems.append(f"the warnings are {result.get('warnings')}, not {case.get('warnings', [])}")
    leaked = [form for form in FORMS if form in out]
    if leaked:
        problems.append(f"the module's result holds the code as {leaked}: {out}")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import ansible.module_utils.basic  # noqa: F401  (the module needs it)
    except ImportError:
        print("module test: skipped: no Ansible module_utils for " + sys.executable)
        return 77
    failures = 0
    for case in CASES:
        for problem in run_case(os.path.abspath(argv[1]), case):
            print(f"FAIL: {case['name']}: {problem}")
            failures += 1
    if failures:
        print(f"module test: {failures} check(s) failed")
        return 1
    print("module test: all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
