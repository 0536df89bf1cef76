#!/usr/bin/env python3
"""Proves that the real Chromium accepts the kit's policy document, and that
`verify` judges a managed directory the way Chromium reads it.

Chromium skips a managed policy file it cannot parse without a trace on its
policy page, so the kit's own tests cannot tell whether the browser applies
what the kit writes. This check writes the Chromium document of a full
configuration (vault, DNS-over-HTTPS, bookmarks) to the browser's managed
policy directory, starts headless Chromium, asks its chrome://policy page over
the DevTools protocol what it applied, and compares every policy with the
document.

Then, for each scenario of SCENARIOS (the kit's file alone; foreign files
read before and after it, one with comments and trailing commas, one that
does not parse), it runs `orvanthe-browser verify --json` on the same
directory and compares its verdict on each policy (the value the browser
takes, whether that is the client's, how many files conflict) with what the
policy page shows.

    check_policies.py DUMP_TOOL [PROGRAM]

DUMP_TOOL prints the document (the ovb_policy_dump target), and with
--config the configuration it is made from; PROGRAM is the built
orvanthe-browser (without it, verify is not checked). The check needs root,
/usr/bin/chromium, /etc/chromium and a working `unshare`; without them it
exits with 77, which CTest reports as skipped. It runs in a private mount
namespace with a tmpfs over /etc/chromium, so the machine's own /etc stays
untouched, and every request of the browser stays on 127.0.0.1. verify runs
in a further namespace with a tmpfs over /var/lib that holds the kit
directory (state.json and config.json) of the scenario.
"""

import base64
import hashlib
import http.client
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

# The shared helpers, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from browser_check import (CheckFailed, Connection, Deadline, active_port, canonical,  # noqa: E402
                           kit_state, print_log_tail, run_in_namespaces, run_verify, skip, stop_browser)

CHROMIUM = "/usr/bin/chromium"
ETC_DIR = "/etc/chromium"
POLICY_DIR = ETC_DIR + "/policies/managed"
POLICY_FILE = POLICY_DIR + "/orvanthe-browser.json"
INNER = "--in-private-namespace"
# Each scenario, browser start included, must end within this bound.
DEADLINE_SECONDS = 60

# The files beside the kit's own in each scenario, and what verify must say
# about the native Chromium: (kind, policy, file name) of each problem and
# note. Whatever verify says of each policy must agree with the policy page.
SCENARIOS = [
    {
        "name": "the kit's file alone",
        "files": {},
        "problems": set(),
        "notes": set(),
    },
    {
        "name": "a foreign file before ours, one after ours with comments, one that does not parse",
        "files": {
            "aa-before.json": '{"HttpsOnlyMode": "allowed"}\n',
            "zz-after.json": ('{\n  // the lab\'s own settings\n  "SafeBrowsingProtectionLevel": 1, /* standard */\n'
                              '  "ExtensionInstallForcelist": [\n'
                              '    "aaaabbbbccccddddeeeeffffgggghhhh;https://example.invalid/crx",\n  ],\n}\n'),
            "zz-broken.json": '{"PasswordManagerEnabled": true,\n',
        },
        "problems": {("override", "SafeBrowsingProtectionLevel", "zz-after.json"),
                     ("override", "ExtensionInstallForcelist", "zz-after.json")},
        "notes": {("conflict", "HttpsOnlyMode", "aa-before.json"), ("skipped", "", "zz-broken.json")},
    },
]
# Shown only when the client has a matching extension installed.
NOT_CHECKED = {"3rdparty"}

READY = "!!document.querySelector('policy-app')?.policyGroups_?.length"
EXPORT = "import('chrome://policy/browser_proxy.js').then(m => m.BrowserProxy.getPolicies(1))"


# --- outside the namespace -------------------------------------------------


def outer(dump_tool, program):
    if not os.access(CHROMIUM, os.X_OK):
        skip(f"{CHROMIUM} is not installed")
    if not os.path.isdir(ETC_DIR):
        skip(f"{ETC_DIR} does not exist; the check mounts over it and creates nothing in /etc")
    return run_in_namespaces("writes /etc/chromium/policies", ["--mount"],
                             [sys.executable, os.path.abspath(__file__), INNER,
                              os.readlink("/proc/self/ns/mnt"), dump_tool, program],
                             (DEADLINE_SECONDS + 20) * len(SCENARIOS))


# --- inside the namespace --------------------------------------------------


def inner(outer_namespace, dump_tool, program):
    # Refuse to mount over the /etc/chromium of the namespace we came from.
    if os.readlink("/proc/self/ns/mnt") == outer_namespace:
        print("FAIL: not in a private mount namespace")
        return 1
    dumped = subprocess.run([dump_tool], capture_output=True, timeout=20)
    config = subprocess.run([dump_tool, "--config"], capture_output=True, timeout=20)
    for d in (dumped, config):
        if d.returncode != 0:
            print(f"FAIL: {dump_tool} exited with {d.returncode}: {d.stderr.decode()}")
            return 1
    document = dumped.stdout
    try:
        expected = json.loads(document)
    except ValueError as e:
        print(f"FAIL: the document is not JSON ({e}):\n{document.decode(errors='replace')}")
        return 1

    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", ETC_DIR], check=True,
                   timeout=20)
    failed = False
    for scenario in SCENARIOS:
        problems = run_scenario(scenario, document, expected, config.stdout, program)
        if problems:
            failed = True
            print(f"FAIL: {scenario['name']}:")
            for p in problems:
                print(f"  {p}")
        else:
            print(f"ok: {scenario['name']}")
    if failed:
        return 1
    checked = sorted(k for k in expected if k not in NOT_CHECKED)
    print(f"Chromium applied all {len(checked)} policies: {', '.join(checked)}")
    if program:
        print(f"verify agreed with chrome://policy in all {len(SCENARIOS)} scenarios")
    return 0


def run_scenario(scenario, document, expected, config, program):
    """Lays the directory out, asks Chromium and verify, and lists what disagrees."""
    deadline = Deadline(DEADLINE_SECONDS)
    shutil.rmtree(POLICY_DIR, ignore_errors=True)
    os.makedirs(POLICY_DIR, mode=0o755, exist_ok=True)
    with open(POLICY_FILE, "wb") as f:
        f.write(document)
    os.chmod(POLICY_FILE, 0o644)
    for name, text in scenario["files"].items():
        path = os.path.join(POLICY_DIR, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)

    scratch = tempfile.mkdtemp(prefix="ovb-chromium-")
    browser = None
    log_path = os.path.join(scratch, "chromium.log")
    try:
        browser = start_browser(scratch, log_path)
        reported = read_policies(browser, os.path.join(scratch, "profile"), deadline)
        applied = exported_policies(reported)
        problems = [] if scenario["files"] else compare(expected, applied)
        if program:
            problems += compare_verify(scenario, expected, applied, verify_chromium(program, config, deadline))
    except CheckFailed as e:
        print_log_tail("Chromium", log_path)
        return [str(e)]
    finally:
        stop_browser(browser)
        shutil.rmtree(scratch, ignore_errors=True)
    return problems


def verify_chromium(program, config, deadline):
    """verify --json with a kit directory set up for the client of the document."""
    done = run_verify(program, config, kit_state("chromium", [POLICY_FILE]), ["--json"], deadline)
    if done.returncode not in (0, 1):
        raise CheckFailed(f"verify exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    try:
        report = json.loads(done.stdout)
    except ValueError as e:
        raise CheckFailed(f"verify --json printed no JSON ({e}): {done.stdout!r}") from None
    if report.get("ok") != (done.returncode == 0):
        raise CheckFailed(f"verify exited with {done.returncode} but says ok={report.get('ok')!r}")
    for build in report.get("builds", []):
        if build.get("browser") == "chromium" and build.get("build") == "native":
            return build
    raise CheckFailed(f"verify did not report the native Chromium: {done.stdout.decode(errors='replace')}")


def start_browser(scratch, log_path):
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    args = [
        CHROMIUM,
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        # A dead proxy and a resolver that knows no name keep every request
        # of the browser on this machine.
        "--proxy-server=http://127.0.0.1:9",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
        "--user-data-dir=" + os.path.join(scratch, "profile"),
        "--remote-debugging-address=127.0.0.1",
        "--remote-debugging-port=0",
        "about:blank",
    ]
    with open(log_path, "wb") as log:
        return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, start_new_session=True)


def read_policies(browser, profile, deadline):
    port = devtools_port(browser, profile, deadline)
    ws_url = page_websocket(port, deadline)
    with DevTools(ws_url, deadline) as dt:
        dt.call("Page.navigate", {"url": "chrome://policy"})
        while True:
            try:
                ready = dt.evaluate(READY)
            except CheckFailed:
                ready = False  # the page is still being replaced
            if ready is True:
                break
            deadline.left("waiting for chrome://policy to list the policies")
            time.sleep(0.2)
        return dt.evaluate(EXPORT, await_promise=True)


def devtools_port(browser, profile, deadline):
    return active_port("Chromium", browser, os.path.join(profile, "DevToolsActivePort"), deadline)


def page_websocket(port, deadline):
    while True:
        conn = http.client.HTTPConnection("127.0.0.1", port,
                                          timeout=min(5, deadline.left("reading /json/list")))
        try:
            conn.request("GET", "/json/list")
            resp = conn.getresponse()
            targets = json.loads(resp.read()) if resp.status == 200 else []
        except (OSError, ValueError):
            targets = []
        finally:
            conn.close()
        for t in targets:
            if t.get("type") == "page" and t.get("webSocketDebuggerUrl"):
                return t["webSocketDebuggerUrl"]
        deadline.left("waiting for a page in /json/list")
        time.sleep(0.2)


class DevTools(Connection):
    """A minimal DevTools protocol client over one websocket (RFC 6455)."""

    GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, url, deadline):
        u = urllib.parse.urlsplit(url)
        if u.scheme != "ws" or u.hostname != "127.0.0.1" or u.port is None:
            raise CheckFailed(f"unexpected DevTools address {url}")
        super().__init__("DevTools", u.port, deadline)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {u.path} HTTP/1.1\r\nHost: 127.0.0.1:{u.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        while b"\r\n\r\n" not in self.buf:
            self._fill("reading the websocket handshake")
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if " 101 " not in lines[0] + " ":
            raise CheckFailed(f"websocket handshake refused: {lines[0]}")
        accept = base64.b64encode(hashlib.sha1((key + self.GUID).encode()).digest()).decode()
        headers = {k.strip().lower(): v.strip()
                   for k, _, v in (line.partition(":") for line in lines[1:])}
        if headers.get("sec-websocket-accept") != accept:
            raise CheckFailed("websocket handshake gave a wrong Sec-WebSocket-Accept")

    def call(self, method, params):
        self.next_id += 1
        msg_id = self.next_id
        self._send(json.dumps({"id": msg_id, "method": method, "params": params}).encode())
        while True:
            msg = json.loads(self._receive(f"waiting for the answer to {method}"))
            if msg.get("id") != msg_id:
                continue  # an event
            if "error" in msg:
                raise CheckFailed(f"{method} failed: {msg['error']}")
            return msg.get("result", {})

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", {"expression": expression,
                                                "awaitPromise": await_promise,
                                                "returnByValue": True})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise CheckFailed(f"evaluating {expression!r} threw: {text}")
        return result.get("result", {}).get("value")

    def _take(self, n, what):
        while len(self.buf) < n:
            self._fill(what)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def _send(self, payload, opcode=0x1):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.settimeout(self.deadline.left("sending to DevTools"))
        self.sock.sendall(header + mask + masked)

    def _receive(self, what):
        message = b""
        while True:
            b0, b1 = self._take(2, what)
            fin, opcode, n = b0 & 0x80, b0 & 0x0F, b1 & 0x7F
            if n == 126:
                (n,) = struct.unpack("!H", self._take(2, what))
            elif n == 127:
                (n,) = struct.unpack("!Q", self._take(8, what))
            mask = self._take(4, what) if b1 & 0x80 else None
            payload = self._take(n, what)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise CheckFailed(f"DevTools closed the websocket while {what}")
            if opcode == 0x9:
                self._send(payload, opcode=0xA)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if fin:
                return message.decode()


def exported_policies(reported):
    """The Chrome policies of the page's own JSON export, given as text."""
    try:
        export = json.loads(reported)
        applied = export["policyGroups"]["chrome"]["policies"]
    except (TypeError, ValueError, KeyError) as e:
        raise CheckFailed(f"chrome://policy gave no usable export ({e!r}): {reported!r}") from None
    if not isinstance(applied, dict):
        raise CheckFailed(f"the export's Chrome policies are not an object: {reported!r}")
    return applied


def compare(expected, applied):
    """Lists every policy of the document that Chromium did not take as written."""
    problems = []
    for name, value in sorted(expected.items()):
        if name in NOT_CHECKED:
            continue
        entry = applied.get(name)
        if entry is None:
            problems.append(f"{name}: not listed by chrome://policy")
            continue
        wrong = []
        if canonical(entry.get("value")) != canonical(value):
            wrong.append("value " + canonical(entry.get("value")) + ", kit wrote " + canonical(value))
        if entry.get("level") != "mandatory":
            wrong.append(f"level {entry.get('level')!r}")
        if entry.get("scope") != "machine":
            wrong.append(f"scope {entry.get('scope')!r}")
        if entry.get("error"):
            wrong.append(f"error {entry.get('error')!r}")
        if wrong:
            problems.append(f"{name}: " + "; ".join(wrong) + "  (Chromium reported "
                            + canonical(entry) + ")")
    return problems


def compare_verify(scenario, expected, applied, build):
    """Lists where verify's verdict on the native Chromium differs from the policy page."""
    problems = []
    every_applied = True
    for name, value in sorted(expected.items()):
        if name in NOT_CHECKED:
            continue
        entry = applied.get(name)
        said = build.get("policies", {}).get(name)
        if entry is None or said is None:
            problems.append(f"{name}: listed by chrome://policy: {entry is not None}, by verify: {said is not None}")
            continue
        page_applies = canonical(entry.get("value")) == canonical(value)
        every_applied = every_applied and page_applies
        if canonical(entry.get("value")) != canonical(said.get("value")):
            problems.append(f"{name}: the browser applies {canonical(entry.get('value'))} ({said.get('file')} "
                            f"according to verify), verify says {canonical(said.get('value'))}")
        if said.get("applies") != page_applies:
            problems.append(f"{name}: verify says applies={said.get('applies')}, the browser "
                            f"{'takes' if page_applies else 'does not take'} the client's value")
        if len(entry.get("conflicts", [])) != len(said.get("conflicts", [])):
            problems.append(f"{name}: chrome://policy shows {len(entry.get('conflicts', []))} conflict(s), verify "
                            f"names {said.get('conflicts')}")
    if build.get("applies") != every_applied:
        problems.append(f"verify says applies={build.get('applies')}, the browser takes "
                        f"{'every' if every_applied else 'not every'} value of the client")

    def findings(key):
        return {(f.get("kind"), ",".join(f.get("policies") or []), os.path.basename(f.get("path") or ""))
                for f in build.get(key, [])}
    for key in ("problems", "notes"):
        if findings(key) != scenario[key]:
            problems.append(f"verify's {key} are {sorted(findings(key))}, expected {sorted(scenario[key])}")
    return problems


def main(argv):
    if len(argv) in (4, 5) and argv[1] == INNER:
        return inner(argv[2], argv[3], argv[4] if len(argv) == 5 else "")
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    return outer(os.path.abspath(argv[1]), os.path.abspath(argv[2]) if len(argv) == 3 else "")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
