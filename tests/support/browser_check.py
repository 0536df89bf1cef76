"""What the checks against the real browsers (tests/chromium, tests/firefox)
share: skipping with 77, a deadline per case, entering private namespaces,
waiting for the browser's remote-control port and talking to it, stopping a
browser with all its processes, and running `orvanthe-browser verify` with a
kit directory of the check's own.

    browser_check.py --verify-in-private-namespace NAMESPACE KIT PROGRAM COMMAND [ARGS...]

is how run_verify starts verify (and run_kit another command of the kit) in
a further mount namespace.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
KIT_DIR = "/var/lib/orvanthe-browser"
VERIFY_INNER = "--verify-in-private-namespace"


class CheckFailed(Exception):
    pass


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self, what):
        remaining = self.end - time.monotonic()
        if remaining <= 0:
            raise CheckFailed(f"timed out {what}")
        return remaining


def canonical(value):
    # Distinguishes true from 1, unlike ==.
    return json.dumps(value, sort_keys=True)


def run_in_namespaces(what, flags, argv, timeout):
    """Skips without root or unshare, or where `unshare` with the flags
    cannot make the namespaces; otherwise runs argv in them and gives its
    exit code (1 when it does not end within timeout seconds)."""
    if os.geteuid() != 0:
        skip(f"needs root ({what} inside a private mount namespace)")
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("unshare is not available")
    namespace = [unshare] + flags + ["--propagation", "private"]
    probe = subprocess.run(namespace + ["true"], capture_output=True, text=True, timeout=20)
    if probe.returncode != 0:
        skip(f"cannot make the private namespaces ({' '.join(flags)}): {probe.stderr.strip()}")
    try:
        return subprocess.run(namespace + argv, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        print("FAIL: the check in the private namespace did not end in time")
        return 1


def stop_browser(browser):
    """Ends the browser started with start_new_session, and every process
    left in its process group."""
    if browser is None:
        return
    if browser.poll() is None:
        browser.terminate()
        try:
            browser.wait(timeout=10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait(timeout=10)
    try:
        os.killpg(browser.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def active_port(name, browser, path, deadline):
    """The port the browser writes to the first line of the file at path
    once it listens; fails when the browser exits before."""
    while True:
        if browser.poll() is not None:
            raise CheckFailed(f"{name} exited with {browser.returncode} before it wrote {path}")
        try:
            with open(path) as f:
                lines = f.read().splitlines()
            if lines and lines[0].isdigit():
                return int(lines[0])
        except FileNotFoundError:
            pass
        deadline.left(f"waiting for {path}")
        time.sleep(0.1)


class Connection:
    """A connection to a browser's remote-control port on 127.0.0.1, every
    wait bounded by the deadline; buf holds what was read and not yet used."""

    def __init__(self, name, port, deadline):
        self.name = name
        self.deadline = deadline
        self.next_id = 0
        self.buf = b""
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=deadline.left(f"connecting to {name}"))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sock.close()

    def _fill(self, what):
        self.sock.settimeout(self.deadline.left(what))
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            raise CheckFailed(f"timed out {what}") from None
        if not chunk:
            raise CheckFailed(f"{self.name} closed the connection while {what}")
        self.buf += chunk


def print_log_tail(name, log_path, lines=30):
    try:
        with open(log_path, errors="replace") as f:
            tail = f.read().splitlines()[-lines:]
    except OSError:
        return
    if tail:
        print(f"{name}'s output ends with:")
        for line in tail:
            print(f"  | {line}")


def run_verify(program, config, state, args, deadline):
    """`orvanthe-browser verify` with args, in a further mount namespace
    whose /var/lib holds only the kit directory with this state record and
    configuration (bytes); the rest of the namespace (the policy files the
    browser read) stays as it is. Gives the finished process, output
    captured."""
    return run_kit(program, config, state, ["verify"] + args, deadline)


def run_kit(program, config, state, args, deadline):
    """`orvanthe-browser` with args (the command first), the way run_verify
    runs verify: what it writes outside /var/lib (the policy files of this
    namespace) stays for the browser to read."""
    kit = tempfile.mkdtemp(prefix="ovb-kit-")
    try:
        with open(os.path.join(kit, "state.json"), "w") as f:
            json.dump(state, f)
        with open(os.path.join(kit, "config.json"), "wb") as f:
            f.write(config)
        return subprocess.run(
            ["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
             VERIFY_INNER, os.readlink("/proc/self/ns/mnt"), kit, program] + args,
            capture_output=True, timeout=max(1, deadline.left("running verify")))
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"{args[0]} did not end in time") from None
    finally:
        shutil.rmtree(kit, ignore_errors=True)


def kit_state(browser, policy_files):
    """A state record of a set-up kit that chose the browser and wrote the
    policy files."""
    return {"v": 1, "version": "1.0.0", "browser": browser, "client_name": "the test client",
            "shortcut_name": "the test client", "policy_files": policy_files,
            "created_dirs": None, "launchers": None, "units": None, "lifecycle": {}}


def verify_inner(parent_namespace, kit, program, args):
    """In a namespace of its own: the kit directory, then the command
    (verify, or what run_kit gives)."""
    if os.readlink("/proc/self/ns/mnt") == parent_namespace:
        print("not in a private mount namespace", file=sys.stderr)
        return 2
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/lib"], check=True, timeout=20)
    os.makedirs(KIT_DIR, mode=0o755)
    for name in ("state.json", "config.json"):
        shutil.copyfile(os.path.join(kit, name), os.path.join(KIT_DIR, name))
        os.chmod(os.path.join(KIT_DIR, name), 0o644)
    os.execv(program, [program] + args)


if __name__ == "__main__":
    if len(sys.argv) < 5 or sys.argv[1] != VERIFY_INNER:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(verify_inner(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]))
