"""Runs the desktop program the way a user's session would, but private to one test: its own home
and XDG folders, its own session bus, on the X display of the surrounding xvfb-run."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
TITLE = "Quillmarsh · 提示词归档"


def wait_for(condition, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Lines:
    """The lines a child writes on one stream, read on a thread of their own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.seen.append(line)
            self.queue.put(line)
        self.queue.put(None)

    def next(self, timeout=20.0):
        return self.queue.get(timeout=timeout)


class Program:
    def __init__(self, argv, env, probe):
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if probe else subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)
        self.counter = 0

    def request(self, verb, argument="", timeout=20.0):
        """One probe request; the answer's text, or AssertionError with the probe's error."""
        self.counter += 1
        rid = str(self.counter)
        self.process.stdin.write(f"{rid} {verb} {argument}\n".encode())
        self.process.stdin.flush()
        while True:
            line = self.out.next(timeout)
            if line is None:
                raise AssertionError("the program ended during " + verb)
            head, _, rest = line.partition(" ")
            if head != rid:
                continue
            status, _, text = rest.partition(" ")
            if status != "ok":
                raise AssertionError(f"{verb} failed: {text}")
            return text

    def eval(self, body):
        return json.loads(self.request("eval", json.dumps(body)))

    def state(self):
        return json.loads(self.request("state"))

    def wait(self, timeout=20.0):
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)


class Session:
    def __init__(self, build_dir):
        self.build_dir = build_dir
        self.root = tempfile.mkdtemp(prefix="qm-desktop-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        self.codex = os.path.join(self.home, ".codex")
        for folder in (self.home, self.codex):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        self.programs = []
        self.helpers = []
        self.bus = None

    # The folders the program derives from the environment.
    @property
    def config_home(self):
        return os.path.join(self.home, ".config")

    @property
    def data_folder(self):
        return os.path.join(self.home, ".local", "share", "io.quillmarsh.desktop")

    def env(self, **overrides):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "QUILLMARSH_"))}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "CODEX_HOME": self.codex,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
        })
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    def start_bus(self):
        process = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(process)
        self.bus = process.stdout.readline().decode().strip()
        return self.bus

    def start_watcher(self):
        """The stand-in StatusNotifierWatcher; its lines name the items that register."""
        process = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HERE, "sni_watcher.py")], env=self.env(),
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.helpers.append(process)
        lines = Lines(process.stdout)
        assert lines.next() == "ready"
        return lines

    def seed(self, *args):
        """The archive the program starts on; the collection server is a closed loopback port."""
        tool = os.path.join(self.build_dir, "tests", "desktop_program", "seed_archive")
        subprocess.run([tool, *args], env=self.env(), check=True)

    def start(self, program, *args, probe=False, **env):
        p = Program([program, *args], self.env(**env), probe)
        self.programs.append(p)
        return p

    def close(self):
        for p in self.programs:
            p.stop()
        for h in self.helpers:
            if h.stdin:
                h.stdin.close()
            h.terminate()
            h.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)


# The X side: windows of the program on the display, read with xwininfo and xprop.
def mapped_windows(name=TITLE):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x") or f'"{name}"' not in line:
            continue
        wid = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            found.append(wid)
    return found


def window_geometry(wid):
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return int(values["Width"]), int(values["Height"])


def window_property(wid, name):
    return subprocess.run(["xprop", "-id", wid, name], capture_output=True, text=True).stdout


def window_pixel(wid, x, y):
    """The colour at (x, y) of the window's client area, as "#RRGGBB"."""
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    values = dict(line.strip().partition(":")[::2] for line in info.splitlines() if ":" in line)
    left = int(values["Absolute upper-left X"]) + x
    top = int(values["Absolute upper-left Y"]) + y
    script = ("import gi,sys\ngi.require_version('Gdk','3.0')\nfrom gi.repository import Gdk\n"
              "x,y=int(sys.argv[1]),int(sys.argv[2])\n"
              "p=Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(),x,y,1,1).get_pixels()\n"
              "print('#%02X%02X%02X'%(p[0],p[1],p[2]))\n")
    return subprocess.run([SYSTEM_PYTHON, "-c", script, str(left), str(top)], check=True, capture_output=True,
                          text=True, env={**os.environ, "GDK_BACKEND": "x11"}).stdout.strip()


def screenshot(path):
    """The whole screen as a PNG."""
    script = ("import gi,sys\ngi.require_version('Gdk','3.0')\nfrom gi.repository import Gdk\n"
              "w=Gdk.get_default_root_window()\n"
              "Gdk.pixbuf_get_from_window(w,0,0,w.get_width(),w.get_height()).savev(sys.argv[1],'png',[],[])\n")
    subprocess.run([SYSTEM_PYTHON, "-c", script, path], check=True, env={**os.environ, "GDK_BACKEND": "x11"})
