"""The world of one end-to-end journey: a private desktop session (its own home and XDG folders,
session bus and, when asked, the tray host's stand-in) on the display of the surrounding
xvfb-run; a copy of the program's end-to-end build that the journey may replace; the test
collection server; and WebKitWebDriver attached to the program's inspector address."""

import json
import os
import shutil
import socket
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import desktop_session as ds  # noqa: E402
import webdriver  # noqa: E402

# Every HTTPS request that is not for loopback goes to a closed loopback port instead: a new
# archive's default server address is not on this machine, and nothing may leave it.
NO_NETWORK = {"https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
              "no_proxy": "127.0.0.1,localhost", "NO_PROXY": "127.0.0.1,localhost"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def driver_listens(driver, port):
    """True once the driver listens on `port`; false while it starts or once it has ended."""
    try:
        return port in listening_ports(driver.pid)
    except OSError:
        return False


def listening_ports(pid):
    """The TCP ports a process listens on: its socket descriptors found in the listening rows of
    the system's socket tables."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: listening
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


class CollectionServer:
    """tests/e2e/e2e_collection_server.cpp, one request a line."""

    def __init__(self, tool, trust):
        self.process = subprocess.Popen([tool, "--trust", trust], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        head, _, self.base_url = self.process.stdout.readline().strip().partition(" ")
        assert head == "ready", "the test collection server did not start"

    def request(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        status, _, text = self.process.stdout.readline().strip().partition(" ")
        assert status == "ok", f"{line}: {text}"
        return json.loads(text)

    def stored(self):
        return self.request("stored")

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


class World:
    def __init__(self, options, name):
        self.options = options
        self.name = name
        self.session = ds.Session(options.build)
        self.session.start_bus()
        self.bin = os.path.join(self.session.root, "bin")
        os.makedirs(self.bin)
        # The copy that runs: an update replaces it, never the build's own file.
        self.program_path = os.path.join(self.bin, "quillmarsh")
        shutil.copy2(options.program, self.program_path)
        self.project = os.path.join(self.session.home, "work", "lantern")
        os.makedirs(self.project)
        self.server = CollectionServer(options.server, options.trust)
        self.inspector_port = free_port()
        self.program = None
        self.drivers = []
        self.page = None
        self.shots = 0

    # --- the program ---
    def start(self, *args, program=None, inspector=True):
        env = dict(NO_NETWORK)
        if inspector:
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        p = self.session.start(program or self.program_path, *args, **env)
        if self.program is None:
            self.program = p
        return p

    def connect(self):
        """A WebDriver session on the program's window; the page has started when it returns."""
        ds.wait_for(lambda: self.inspector_port in listening_ports(self.program.process.pid), timeout=30,
                    what="the program's inspector address")
        # A free port may be taken by someone else before the driver binds it: the driver then
        # ends, and another port is tried.
        for _ in range(3):
            port = free_port()
            log = open(os.path.join(self.session.root, f"webdriver-{len(self.drivers)}.log"), "wb")
            driver = subprocess.Popen([self.options.driver, f"--port={port}",
                                       f"--target=127.0.0.1:{self.inspector_port}"],
                                      stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            log.close()
            self.drivers.append(driver)
            ds.wait_for(lambda: driver.poll() is not None or driver_listens(driver, port), timeout=30,
                        what="WebKitWebDriver")
            if driver.poll() is None:
                break
        else:
            raise AssertionError("WebKitWebDriver ended three times; see the webdriver-*.log files")
        self.page = webdriver.Session.new(port)
        self.wait_for_page()
        return self.page

    def wait_for_page(self):
        page = self.page
        page.wait(lambda: page.execute("return document.readyState") == "complete", what="the page to load")
        page.wait(lambda: page.text("#list-count") not in ("", "正在读取…"), what="the first list answer")
        # Every toast the page shows, for the journey to read after the toast has gone.
        page.execute("""
            if (window.__toasts) return;
            window.__toasts = [];
            const el = document.getElementById('toast-message');
            new MutationObserver(() => window.__toasts.push(el.textContent))
                .observe(el, { childList: true, characterData: true, subtree: true });""")

    def toasts(self):
        return self.page.execute("return window.__toasts || []")

    def wait_toast(self, text, timeout=30.0):
        return self.page.wait(lambda: next((t for t in self.toasts() if text in t), None), timeout,
                              f"the toast {text!r}")

    def shot(self, name):
        folder = self.options.shots
        if folder and self.page:
            os.makedirs(folder, exist_ok=True)
            self.shots += 1
            # WebKit's snapshot is the last frame painted: let the page paint its current state.
            self.page.execute_async("const done = arguments[0];"
                                    "requestAnimationFrame(() => requestAnimationFrame(() => done(null)));")
            self.page.screenshot(os.path.join(folder, f"{self.name}-{self.shots:02d}-{name}.png"))

    # --- the Codex data folder ---
    def write_codex(self, what):
        out = subprocess.run([self.options.codex_tool, what, self.session.codex, self.project],
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)

    def close(self):
        # What the program wrote on standard error (nothing, normally) is kept in the test's log.
        for p in self.session.programs:
            for line in p.err.seen:
                print(f"program {p.process.pid}: {line}", file=sys.stderr)
        if self.page:
            self.page.delete()
        for d in self.drivers:
            if d.poll() is None:
                d.terminate()
                d.wait(10)
        self.server.close()
        self.session.close()
