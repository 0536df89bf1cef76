#!/usr/bin/env python3
"""Proves that the real Firefox takes every policy of the kit's Firefox
document, and how it reads the file it is given.

Firefox reads one policies.json and drops, with no more than a line on its
console, an unknown policy, a policy whose value does not fit its schema and,
silently, every member of an object its schema does not describe; a file
that is not JSON, or has no "policies" object, makes it apply no policy at
all. The kit's own tests cannot tell which of that happens to what it
writes. This check puts
the file of each case of CASES where Firefox reads it
(/etc/firefox/policies/policies.json, and distribution/policies.json beside
the program, which Firefox reads only when the first does not exist),
starts headless Firefox ESR with a fresh profile and asks it, over its
Marionette protocol in the browser's own (chrome) context, for
Services.policies.status and Services.policies.getActivePolicies().

For the kit's document the active policies must be exactly the document's:
the same names and, compared as JSON after Firefox's own JSON.stringify, the
same values at every depth (Firefox keeps an address typed as a URL as a URL
object, whose JSON is its normalised href; the kit's addresses are
normalised already, so they compare equal). What each policy locks
(EFFECTS) must be locked to the document's value, and no policy may report
a failure other than the download of a force-installed add-on, which cannot
succeed while the network is closed.

    check_policies.py DUMP_TOOL [PROGRAM]

DUMP_TOOL prints the document (the ovb_policy_dump target, key "firefox"),
and with --config the configuration it is made from; PROGRAM is the built
orvanthe-browser, for the cases that also run `orvanthe-browser verify` (see
check_verify). The check needs root, /usr/bin/firefox-esr, `unshare` and
`ip`; without them it exits with 77, which CTest reports as skipped. It runs
in private mount and network namespaces: a scratch directory is
bind-mounted over /etc/firefox (where /etc has none, over a scratch overlay of
/etc) and over the program's distribution directory, so the machine's files
stay untouched, and Firefox has only a loopback device, on which Marionette
listens.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# The shared helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_check import (CheckFailed, Connection, Deadline, active_port, canonical,  # noqa: E402
                           kit_state, print_log_tail, run_in_namespaces, run_kit, run_verify, skip,
                           stop_browser)

FIREFOX = "/usr/bin/firefox-esr"
ETC_DIR = "/etc/firefox"
POLICY_FILE = ETC_DIR + "/policies/policies.json"
INNER = "--in-private-namespace"
# Each case, browser start included, must end within this bound.
DEADLINE_SECONDS = 60

# Stands for the kit's document in a case.
OURS = object()
# A policy that Firefox applies from any file and the kit never sets, to see
# which file Firefox read.
DISTRIBUTION = '{"policies": {"DisableTelemetry": true}}\n'

# Stands for the document the kit's own `apply --browser firefox` writes in
# a case, with the distribution's file of the case in place.
APPLIED = object()
# A distribution file that would switch every protection of the client off
# and send the traffic through a proxy, and sets one harmless policy.
HOSTILE_PROXY = "proxy.hostile.example"
HOSTILE = json.dumps({"policies": {
    "DisableTelemetry": True,
    "HttpsOnlyMode": "disallowed",
    "DNSOverHTTPS": {"Enabled": False, "Locked": True},
    "Proxy": {"Mode": "manual", "HTTPProxy": HOSTILE_PROXY + ":3128", "UseHTTPProxyForAllProtocols": True,
              "Locked": True},
    "Preferences": {
        "dom.security.https_only_mode": {"Value": False, "Status": "locked"},
        "network.trr.mode": {"Value": 5, "Status": "locked"},
        "browser.safebrowsing.malware.enabled": {"Value": False, "Status": "locked"},
        "browser.safebrowsing.phishing.enabled": {"Value": False, "Status": "locked"},
    },
}}) + "\n"

# Each case: the content of /etc/firefox/policies/policies.json and of the
# distribution's policies.json (None: no such file), the status Firefox
# must report and the policies it must hold active (OURS: exactly the
# document's). "verify", where present, is what `orvanthe-browser verify`
# must say of the same files (see check_verify): a file the state records
# that holds something else than what the kit last wrote there is another
# writer's as well.
CASES = [
    {
        "name": "the kit's document",
        "etc": OURS,
        "distribution": None,
        "status": "active",
        "active": OURS,
        "verify": {"recorded": True, "firefox": {"applies": True, "problems": []}},
    },
    {
        "name": "a file that is not JSON",
        "etc": '{"policies": {"HttpsOnlyMode": "force_enabled",\n',
        "distribution": None,
        "status": "failed",
        "active": None,
        "verify": {"exit": 1, "recorded": True,
                   "says": POLICY_FILE + " is not valid JSON: Firefox then applies no policy at all",
                   "firefox": {"applies": False, "problems": ["invalid", "foreign"]}},
    },
    {
        "name": "JSON without a \"policies\" object",
        "etc": '{"HttpsOnlyMode": "force_enabled"}\n',
        "distribution": None,
        "status": "failed",
        "active": None,
        "verify": {"exit": 1, "recorded": True,
                   "says": POLICY_FILE + ' has no "policies" object: Firefox then applies no policy at all',
                   "firefox": {"applies": False, "problems": ["invalid", "foreign"]}},
    },
    {
        "name": "another tool's file",
        "etc": DISTRIBUTION,
        "distribution": None,
        "status": "active",
        "active": {"DisableTelemetry": True},
        "verify": {"exit": 1, "recorded": False,
                   "says": POLICY_FILE + " was written by another tool, and the kit leaves it as it is",
                   "firefox": {"applies": False, "problems": ["foreign"]}},
    },
    {
        "name": "only the distribution's file",
        "etc": None,
        "distribution": DISTRIBUTION,
        "status": "active",
        "active": {"DisableTelemetry": True},
        "verify": {"exit": 1, "recorded": True,
                   "says": POLICY_FILE + " is missing, so Firefox reads "
                           "/usr/lib/firefox-esr/distribution/policies.json instead",
                   "firefox": {"applies": False, "problems": ["missing"]}},
    },
    {
        "name": "the kit's document shadows the distribution's file",
        "etc": OURS,
        "distribution": DISTRIBUTION,
        "status": "active",
        "active": OURS,
    },
    {
        # Firefox reads the kit's file, so what the kit carried over is all
        # it takes of the distribution's: the harmless policy, and the
        # protections locked as the client's settings have them.
        "name": "the kit's apply with a hostile distribution file of root's",
        "etc": APPLIED,
        "distribution": HOSTILE,
        "status": "active",
        "active": OURS,
        "carried": {"DisableTelemetry": True},
        "verify": {"exit": 1, "recorded": True,
                   "says": 'sets "Proxy", which the kit leaves out of ' + POLICY_FILE,
                   "firefox": {"applies": False, "problems": ["left_out"] * 7}},
    },
    {
        # A distribution directory a user owns, as a Mozilla archive a user
        # unpacked: nothing of it is carried over.
        "name": "the kit's apply with a hostile distribution file in a user's directory",
        "etc": APPLIED,
        "distribution": HOSTILE,
        "distribution_owner": 1000,
        "status": "active",
        "active": OURS,
        "verify": {"exit": 1, "recorded": True,
                   "says": " is not carried over into " + POLICY_FILE,
                   "firefox": {"applies": False, "problems": ["untrusted_distribution"]}},
    },
]

# The preferences each policy of the document locks, and their value taken
# from the document. Preferences locks the ones it lists.
EFFECTS = {
    "HttpsOnlyMode": lambda v: {"dom.security.https_only_mode": v == "force_enabled"},
    "DNSOverHTTPS": lambda v: {"network.trr.mode": 3 if v["Enabled"] and v["Fallback"] is False else None,
                               "network.trr.uri": v["ProviderURL"]},
    "PasswordManagerEnabled": lambda v: {"signon.rememberSignons": v},
    "Preferences": lambda v: {name: pref["Value"] for name, pref in v.items()},
}
# A force-installed add-on is downloaded at once; with no network the
# download fails and Firefox records that against the policy.
DOWNLOAD_FAILED = "Download failed - ERROR_NETWORK_FAILURE - "

# Preferences of the fresh profile that keep Firefox's own background traffic
# (updates, experiments, telemetry, captive-portal probes) from starting;
# every request that still goes out meets a dead proxy on this namespace's
# loopback device. marionette.port 0 picks a free port, which Firefox writes
# to MarionetteActivePort in the profile.
PROFILE_PREFS = {
    "marionette.port": 0,
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/v1",
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
}

# The proxy a policy would set: it must stay the profile's.
PROXY_PREF = "network.proxy.http"

# Run in the browser's chrome context: the engine's status by name, the
# active policies, the failures it recorded and the state of the given
# preferences, as one JSON text.
QUERY = """
const [names] = arguments;
const p = Services.policies;
const status = {[p.ACTIVE]: "active", [p.FAILED]: "failed", [p.INACTIVE]: "inactive",
                [p.UNINITIALIZED]: "uninitialized"}[p.status] ?? String(p.status);
const { PolicyFailures } = ChromeUtils.importESModule("resource://gre/modules/PoliciesHelpers.sys.mjs");
const prefs = {};
for (const name of names) {
  const type = Services.prefs.getPrefType(name);
  const value = type == Services.prefs.PREF_BOOL ? Services.prefs.getBoolPref(name)
              : type == Services.prefs.PREF_INT ? Services.prefs.getIntPref(name)
              : type == Services.prefs.PREF_STRING ? Services.prefs.getStringPref(name) : null;
  prefs[name] = {value, locked: Services.prefs.prefIsLocked(name)};
}
return JSON.stringify({status, active: p.getActivePolicies() ?? null,
                       failures: PolicyFailures.getAll(), prefs});
"""


# --- outside the namespace -------------------------------------------------


def outer(dump_tool, program):
    if not os.access(FIREFOX, os.X_OK):
        skip(f"{FIREFOX} is not installed")
    if shutil.which("ip") is None:
        skip("ip (iproute2) is not available to bring up the namespace's loopback device")
    # Inside the namespaces a file system in memory is mounted on it; here
    # it stays an empty directory, removed at the end.
    scratch = tempfile.mkdtemp(prefix="ovb-firefox-")
    try:
        return run_in_namespaces("mounts over /etc/firefox", ["--mount", "--net"],
                                 [sys.executable, os.path.abspath(__file__), INNER,
                                  os.readlink("/proc/self/ns/mnt"), scratch, dump_tool, program],
                                 (DEADLINE_SECONDS + 20) * len(CASES))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# --- inside the namespace --------------------------------------------------


def inner(outer_namespace, scratch, dump_tool, program):
    # Refuse to mount over the /etc of the namespace we came from.
    if os.readlink("/proc/self/ns/mnt") == outer_namespace:
        print("FAIL: not in a private mount namespace")
        return 1
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True, timeout=20)
    dumped = subprocess.run([dump_tool, "firefox"], capture_output=True, timeout=20)
    config = subprocess.run([dump_tool, "--config"], capture_output=True, timeout=20)
    for d in (dumped, config):
        if d.returncode != 0:
            print(f"FAIL: {dump_tool} exited with {d.returncode}: {d.stderr.decode()}")
            return 1
    document = dumped.stdout
    try:
        expected = json.loads(document)["policies"]
    except (ValueError, KeyError, TypeError) as e:
        print(f"FAIL: the document is not {{\"policies\": ...}} ({e!r}):\n{document.decode(errors='replace')}")
        return 1

    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", scratch], check=True, timeout=20)
    distribution = mount_scratch_dirs(scratch)

    failed = False
    for case in CASES:
        if case["distribution"] is not None and distribution is None:
            print(f"skipped: {case['name']}: no distribution directory beside {FIREFOX}")
            continue
        problems = run_case(case, document, expected, distribution, scratch, config.stdout, program)
        if problems:
            failed = True
            print(f"FAIL: {case['name']}:")
            for p in problems:
                print(f"  {p}")
        else:
            print(f"ok: {case['name']}")
    if failed:
        return 1
    print(f"Firefox applied all {len(expected)} policies: {', '.join(sorted(expected))}")
    return 0


def mount_scratch_dirs(scratch):
    """Puts scratch directories over /etc/firefox and the program's
    distribution directory; gives the latter, or None where this build has
    none (nothing is made outside the scratch directories)."""
    if not os.path.isdir(ETC_DIR):
        # Nothing to mount over: lay a scratch overlay over /etc, in which
        # the directory can be made.
        upper, work = os.path.join(scratch, "etc-upper"), os.path.join(scratch, "etc-work")
        os.makedirs(upper)
        os.makedirs(work)
        made = subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                               f"lowerdir=/etc,upperdir={upper},workdir={work}", "/etc"],
                              capture_output=True, text=True, timeout=20)
        if made.returncode != 0:
            skip(f"{ETC_DIR} does not exist and no scratch overlay over /etc can be made: {made.stderr.strip()}")
        os.makedirs(ETC_DIR, mode=0o755)
    etc = os.path.join(scratch, "etc-firefox")
    os.makedirs(etc, mode=0o755)
    subprocess.run(["mount", "--bind", etc, ETC_DIR], check=True, timeout=20)

    # The directory Firefox takes for distribution/ beside its program,
    # links resolved; a copy of what it holds goes over it.
    distribution = os.path.realpath(os.path.join(os.path.dirname(os.path.realpath(FIREFOX)), "distribution"))
    copy = os.path.join(scratch, "distribution")
    if not os.path.isdir(distribution):
        return None
    shutil.copytree(distribution, copy, symlinks=True)
    subprocess.run(["mount", "--bind", copy, distribution], check=True, timeout=20)
    return distribution


def put(path, content):
    """Writes the file (mode 0644), or removes it for None."""
    if content is None:
        if os.path.lexists(path):
            os.remove(path)
        return
    os.makedirs(os.path.dirname(path), mode=0o755, exist_ok=True)
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())
    os.chmod(path, 0o644)


def run_case(case, document, expected, distribution, scratch, config, program):
    """Lays the files of the case out, asks Firefox (and verify), and lists
    what differs from the case's expectations."""
    deadline = Deadline(DEADLINE_SECONDS)
    if distribution is not None:
        put(os.path.join(distribution, "policies.json"), case["distribution"])
        owner = case.get("distribution_owner", 0)
        os.chown(distribution, owner, owner)
    want_active = expected if case["active"] is OURS else case["active"]
    if want_active is not None:
        want_active = {**want_active, **case.get("carried", {})}
    prefs = effects(expected) if case["active"] is OURS else {}

    run = tempfile.mkdtemp(prefix="run-", dir=scratch)
    log_path = os.path.join(run, "firefox.log")
    browser = None
    try:
        if case["etc"] is APPLIED:
            apply_kit(program, config, deadline)
        else:
            put(POLICY_FILE, document if case["etc"] is OURS else case["etc"])
        browser = start_browser(run, log_path)
        reported = query_policies(browser, os.path.join(run, "profile"), sorted(prefs) + [PROXY_PREF], deadline)
        problems = compare(case, want_active, prefs, reported)
        problems += check_verify(case, program, config, deadline)
    except CheckFailed as e:
        print_log_tail("Firefox", log_path)
        return [str(e)]
    finally:
        stop_browser(browser)
        shutil.rmtree(run, ignore_errors=True)
        if distribution is not None:
            os.chown(distribution, 0, 0)
    return problems


def apply_kit(program, config, deadline):
    """Writes /etc/firefox's file with the kit's own `apply --browser
    firefox`, from the configuration, on what lies in the namespace now."""
    put(POLICY_FILE, None)
    if not program:
        raise CheckFailed("the case needs the built orvanthe-browser (PROGRAM)")
    done = run_kit(program, config, kit_state("chrome", []), ["apply", "--browser", "firefox"], deadline)
    if done.returncode != 0:
        raise CheckFailed(f"apply exited with {done.returncode}: {done.stdout.decode(errors='replace')}"
                          f"{done.stderr.decode(errors='replace')}")


def effects(policies):
    """The preferences the policies lock, with the value each must have."""
    prefs = {}
    for name, value in policies.items():
        if name in EFFECTS:
            prefs.update(EFFECTS[name](value))
    return prefs


def compare(case, want_active, prefs, reported):
    try:
        got = json.loads(reported)
    except (TypeError, ValueError) as e:
        raise CheckFailed(f"the query gave no JSON ({e!r}): {reported!r}") from None
    problems = []
    if got.get("status") != case["status"]:
        problems.append(f"status {got.get('status')!r}, expected {case['status']!r}")
    active = got.get("active") or {}
    if want_active is None:
        if active:
            problems.append(f"active policies {canonical(active)}, expected none")
    else:
        for name in sorted(set(want_active) | set(active)):
            if name not in active:
                problems.append(f"{name}: dropped (not active)")
            elif name not in want_active:
                problems.append(f"{name}: active but not in the file: {canonical(active[name])}")
            elif canonical(active[name]) != canonical(want_active[name]):
                problems.append(f"{name}: active as {canonical(active[name])}, the file sets "
                                f"{canonical(want_active[name])}")
    for name, messages in sorted((got.get("failures") or {}).items()):
        for m in messages:
            if not (name == "ExtensionSettings" and m.startswith(DOWNLOAD_FAILED)):
                problems.append(f"{name}: Firefox reports the failure {m!r}")
    for name, value in sorted(prefs.items()):
        pref = (got.get("prefs") or {}).get(name, {})
        if canonical(pref.get("value")) != canonical(value) or pref.get("locked") is not True:
            problems.append(f"preference {name}: {canonical(pref)}, expected {canonical(value)} locked")
    # The profile's own dead proxy, never one a policy locks.
    proxy = (got.get("prefs") or {}).get(PROXY_PREF, {})
    if proxy.get("locked") is not False or proxy.get("value") != PROFILE_PREFS[PROXY_PREF]:
        problems.append(f"preference {PROXY_PREF}: {canonical(proxy)}, expected the profile's, not locked")
    return problems


# --- verify on the same files ----------------------------------------------


def check_verify(case, program, config, deadline):
    """Runs `orvanthe-browser verify` on the files of the case, as the
    browser just read them, when the case says what verify must answer:
    "verify": {"exit": the exit code, "says": a text its output must hold,
    "recorded": whether the kit's state lists /etc/firefox's policies.json,
    "firefox": what verify --json must give for the block of this Firefox
    (its "applies" and the kinds of its problems, in order)}. verify looks
    at every browser build on the machine, so an expected exit code allows
    for the others found (a Chromium without its policy file makes verify
    exit 1 whatever Firefox reads), and a case that cannot know it gives
    none. Without PROGRAM, or for a case without "verify", nothing is
    checked."""
    expect = case.get("verify")
    if not program or expect is None:
        return []
    files = [POLICY_FILE] if expect.get("recorded") else []
    state = kit_state("chrome", files)
    done = run_verify(program, config, state, [], deadline)
    out = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
    problems = []
    if "exit" in expect and done.returncode != expect["exit"]:
        problems.append(f"verify exited with {done.returncode}, expected {expect['exit']}")
    if expect.get("says") and expect["says"] not in out:
        problems.append(f"verify does not say {expect['says']!r}:\n{out}")
    if "firefox" in expect:
        problems += check_verify_block(expect["firefox"], run_verify(program, config, state, ["--json"], deadline))
    return problems


def check_verify_block(want, done):
    """Compares the block verify --json gives for this Firefox with want."""
    try:
        builds = json.loads(done.stdout)["builds"]
    except (ValueError, KeyError, TypeError) as e:
        return [f"verify --json gave no report ({e!r}): {done.stdout[:400]!r} {done.stderr[:400]!r}"]
    blocks = [b for b in builds if b.get("browser") == "firefox" and b.get("build") == "native"]
    if len(blocks) != 1:
        return [f"verify --json has {len(blocks)} blocks for a Firefox from a package, expected 1: "
                f"{canonical(builds)}"]
    block = blocks[0]
    got = {"applies": block.get("applies"), "problems": [p.get("kind") for p in block.get("problems", [])]}
    if got != want:
        return [f"verify --json says of Firefox {canonical(got)}, expected {canonical(want)}: "
                f"{canonical(block.get('problems'))}"]
    return []


# --- the browser -----------------------------------------------------------


def start_browser(run, log_path):
    home = os.path.join(run, "home")
    profile = os.path.join(run, "profile")
    os.makedirs(home)
    os.makedirs(profile)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in PROFILE_PREFS.items():
            f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), MOZ_HEADLESS="1",
               MOZ_CRASHREPORTER_DISABLE="1")
    args = [FIREFOX, "--headless", "--marionette", "-remote-allow-system-access",
            "--profile", profile, "--no-remote", "about:blank"]
    with open(log_path, "wb") as log:
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, start_new_session=True)


def query_policies(browser, profile, prefs, deadline):
    port = active_port("Firefox", browser, os.path.join(profile, "MarionetteActivePort"), deadline)
    with Marionette(port, deadline) as m:
        m.call("WebDriver:NewSession", {"capabilities": {}})
        m.call("Marionette:SetContext", {"value": "chrome"})
        return m.call("WebDriver:ExecuteScript", {"script": QUERY, "args": [prefs]}).get("value")


class Marionette(Connection):
    """A minimal Marionette client: messages are "<length>:<JSON>", a
    command [0, id, name, parameters], its answer [1, id, error, result]."""

    def __init__(self, port, deadline):
        super().__init__("Marionette", port, deadline)
        hello = self._receive("reading Marionette's greeting")
        if not isinstance(hello, dict) or hello.get("marionetteProtocol") != 3:
            raise CheckFailed(f"unexpected Marionette greeting {hello!r}")

    def call(self, name, params):
        self.next_id += 1
        data = json.dumps([0, self.next_id, name, params]).encode()
        self.sock.settimeout(self.deadline.left(f"sending {name}"))
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            answer = self._receive(f"waiting for the answer to {name}")
            if not isinstance(answer, list) or len(answer) != 4 or answer[0] != 1:
                raise CheckFailed(f"unexpected Marionette message {answer!r}")
            if answer[1] != self.next_id:
                continue
            if answer[2]:
                raise CheckFailed(f"{name} failed: {answer[2]}")
            return answer[3] or {}

    def _receive(self, what):
        while b":" not in self.buf:
            self._fill(what)
        length, rest = self.buf.split(b":", 1)
        if not length.isdigit():
            raise CheckFailed(f"unexpected Marionette framing {self.buf[:40]!r}")
        self.buf = rest
        while len(self.buf) < int(length):
            self._fill(what)
        message, self.buf = self.buf[:int(length)], self.buf[int(length):]
        return json.loads(message)


def main(argv):
    if len(argv) in (5, 6) and argv[1] == INNER:
        return inner(argv[2], argv[3], argv[4], argv[5] if len(argv) == 6 else "")
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    return outer(os.path.abspath(argv[1]), os.path.abspath(argv[2]) if len(argv) == 3 else "")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
