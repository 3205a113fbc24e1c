#!/usr/bin/python3
"""The real program under Xvfb with a private session bus and its own home folders.

  program_test.py --build BUILD_DIR --program QUILLMARSH [--probe QUILLMARSH_PROBE]
                  [--screens FOLDER]

The probe is the program's test build: it adds test commands and a control protocol on standard
input, so that the page can be read and driven. Without it, those tests are skipped."""

import argparse
import http.server
import os
import queue
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

import desktop_session as ds  # noqa: E402
import tray_menu_client as tray  # noqa: E402

OPTIONS = None
CLOSED_SERVER = "https://127.0.0.1:9/"
REFUSAL = "此页面不能调用 Quillmarsh 的命令"
MENU = ["打开 Quillmarsh", "扫描提示词", "立即上传", "退出"]


class DesktopTest(unittest.TestCase):
    def setUp(self):
        self.session = ds.Session(OPTIONS.build)
        self.addCleanup(self.session.close)

    def start(self, *args, probe=False, bus=True, watcher=False, **env):
        """Seeds the archive, then starts the program; with `watcher`, also the tray host's
        stand-in, and returns its lines too."""
        lines = None
        if bus:
            self.session.start_bus()
        if watcher:
            lines = self.session.start_watcher()
        self.session.seed("--server", CLOSED_SERVER)
        program = self.session.start(OPTIONS.probe if probe else OPTIONS.program, *args, probe=probe, **env)
        return program, lines

    def registered_item(self, lines, program):
        try:
            line = lines.next(60)
        except queue.Empty:
            line = None
        self.assertIsNotNone(line, f"the tray item never registered (program exit status {program.process.poll()}, "
                                   f"standard error {program.err.seen})")
        _, name, path = line.split(" ")
        bus = tray.connect(self.session.bus)
        return bus, name, path

    def assert_main_window(self):
        wid = ds.wait_for(lambda: ds.mapped_windows(), what="the main window")[0]
        self.assertEqual(ds.window_geometry(wid), (1280, 840))
        hints = ds.window_property(wid, "WM_NORMAL_HINTS")
        self.assertIn("program specified minimum size: 980 by 660", hints)
        self.assertNotIn("maximum size", hints)
        self.assertIn(ds.TITLE, ds.window_property(wid, "_NET_WM_NAME"))
        self.assertIn("Icon (128 x 128)", ds.window_property(wid, "_NET_WM_ICON"))
        return wid

    def screen(self, name):
        if OPTIONS.screens:
            os.makedirs(OPTIONS.screens, exist_ok=True)
            ds.screenshot(os.path.join(OPTIONS.screens, name))

    def assert_no_window_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(ds.mapped_windows(), [])
            time.sleep(0.2)


class ShippedProgramTest(DesktopTest):
    def test_start_shows_the_window_and_the_tray_quits(self):
        program, lines = self.start(watcher=True)
        bus, name, path = self.registered_item(lines, program)
        self.assert_main_window()
        self.assertTrue(os.path.isfile(os.path.join(self.session.data_folder, "quillmarsh.sqlite")))
        time.sleep(1.5)  # let the page paint
        self.screen("main-window.png")

        props = tray.item_properties(bus, name, path)
        self.assertEqual(props["Id"], "io.quillmarsh.desktop")
        self.assertEqual(props["Title"], ds.TITLE)
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["IconName"], "io.quillmarsh.desktop")
        self.assertTrue(os.path.isfile(os.path.join(props["IconThemePath"], "io.quillmarsh.desktop.png")))
        items = tray.menu_items(bus, name, props["Menu"])
        self.assertEqual([p.get("label") for _, p in items], MENU)
        self.assertTrue(all(p.get("enabled", True) for _, p in items))

        tray.click(bus, name, props["Menu"], items[3][0], ends_program=True)  # 退出
        self.assertEqual(program.wait(), 0)
        self.assertEqual(program.err.seen, [])

    def test_background_start_shows_the_window_only_from_the_tray(self):
        program, lines = self.start("--background", watcher=True)
        bus, name, path = self.registered_item(lines, program)
        self.assert_no_window_for(1.5)
        menu = tray.item_properties(bus, name, path)["Menu"]
        items = tray.menu_items(bus, name, menu)
        tray.click(bus, name, menu, items[0][0])  # 打开 Quillmarsh
        self.assert_main_window()
        tray.click(bus, name, menu, items[0][0])  # shown again: still one window
        time.sleep(0.5)
        self.assertEqual(len(ds.mapped_windows()), 1)
        tray.click(bus, name, menu, items[3][0], ends_program=True)
        self.assertEqual(program.wait(), 0)

    def test_without_a_display_the_start_fails_with_one_line(self):
        program, _ = self.start(bus=False, DISPLAY=None)
        self.assertEqual(program.wait(), 101)
        time.sleep(0.2)
        self.assertEqual(len(program.err.seen), 1)
        self.assertTrue(program.err.seen[0].startswith("Quillmarsh 无法启动"), program.err.seen)

    def test_unreadable_settings_stop_the_start(self):
        self.session.seed("--server", CLOSED_SERVER)
        self.session.seed("--config-text", "{not json")
        program = self.session.start(OPTIONS.program)
        self.assertEqual(program.wait(), 101)
        time.sleep(0.2)
        self.assertEqual(len(program.err.seen), 1, program.err.seen)
        self.assertTrue(program.err.seen[0].startswith("Failed to setup app: "), program.err.seen)
        self.assertIn("本地配置格式无效", program.err.seen[0])

    def test_without_a_session_bus_the_window_still_shows(self):
        missing = "unix:path=" + os.path.join(self.session.root, "no-bus")
        program, _ = self.start(bus=False, DBUS_SESSION_BUS_ADDRESS=missing)
        self.assert_main_window()
        self.assertIsNone(program.process.poll())


class SecondLaunchTest(DesktopTest):
    def test_a_second_launch_shows_the_first_window_and_ends(self):
        first, lines = self.start("--background", watcher=True)
        self.registered_item(lines, first)
        self.assert_no_window_for(1.0)
        for args in ([], ["--background"]):
            second = self.session.start(OPTIONS.program, *args)
            self.assertEqual(second.wait(), 0)
            self.assert_main_window()
        self.assertIsNone(first.process.poll())

    def test_collection_ready_writes_the_autostart_entry(self):
        self.session.start_bus()
        self.session.seed("--server", CLOSED_SERVER, "--ready", self.session.home)
        self.session.start(OPTIONS.program, "--background")
        entry = os.path.join(self.session.config_home, "autostart", "io.quillmarsh.desktop.desktop")
        text = ds.wait_for(lambda: os.path.isfile(entry) and open(entry, encoding="utf-8").read(),
                           what="the autostart entry")
        exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
        self.assertIn(os.path.realpath(OPTIONS.program), exec_line)
        self.assertTrue(exec_line.endswith(" --background"), exec_line)


class LocalPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>local</title><p>a page of another local process</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class PageTest(DesktopTest):
    def setUp(self):
        if not OPTIONS.probe:
            self.skipTest("needs the program's test build (QM_TEST_HOOKS)")
        super().setUp()
        self.program, _ = self.start(probe=True)
        ds.wait_for(lambda: self.program.state()["address"] == "quillmarsh://localhost/index.html",
                    what="the page")

    def test_the_page_comes_from_the_asset_scheme_under_the_policy(self):
        page = self.program.eval("""
            await new Promise(r => document.readyState === 'complete' ? r() : addEventListener('load', r));
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective.replace('-elem', '')));
            const inline = document.createElement('script');
            inline.textContent = 'window.inlineRan = true';
            document.head.appendChild(inline);
            const loads = (tag, attrs) => new Promise(resolve => {
                const el = Object.assign(document.createElement(tag), attrs);
                el.onload = () => resolve('loaded');
                el.onerror = () => resolve('refused');
                document.head.appendChild(el);
            });
            const ownScript = await loads('link', { rel: 'preload', as: 'script', href: 'app.js' });
            const otherScript = await loads('script', { src: 'http://127.0.0.1:9/other.js' });
            const frame = document.createElement('iframe');
            frame.src = 'quillmarsh://localhost/index.html';
            document.body.appendChild(frame);
            let fetched = 'loaded';
            try { await fetch('quillmarsh://localhost/app.js'); } catch (e) { fetched = 'refused'; }
            await new Promise(r => setTimeout(r, 200));
            return { href: location.href, type: document.contentType,
                     rules: document.styleSheets.length === 1 ? document.styleSheets[0].cssRules.length : -1,
                     inlineRan: window.inlineRan === true, ownScript, otherScript, fetched,
                     violations: [...new Set(violations)].sort() };""")
        self.assertEqual(page["href"], "quillmarsh://localhost/index.html")
        self.assertEqual(page["type"], "text/html")
        self.assertGreater(page["rules"], 0)
        self.assertFalse(page["inlineRan"])
        self.assertEqual((page["ownScript"], page["otherScript"], page["fetched"]), ("loaded", "refused", "refused"))
        self.assertEqual(page["violations"], ["connect-src", "frame-src", "script-src"])

    def test_invoke_answers_and_refuses(self):
        calls = """
            const q = window.__QUILLMARSH__;
            const settle = p => p.then(v => ({ ok: v }), e => ({ error: e, type: typeof e }));
            return [await settle(q.invoke('echo', { a: 1, s: '提示词' })),
                    await settle(q.invoke('echo_later', { n: [1, 2] })),
                    await settle(q.invoke('echo')),
                    await settle(q.invoke('echo_error', { text: '出错了' })),
                    await settle(q.invoke('no_such')),
                    await settle(q.invoke('Echo')),
                    await settle(q.autostart.enable()),
                    await settle(q.invoke('plugin:window|title')),
                    await settle(q.invoke('plugin:window|inner_size', { label: 'main' })),
                    await settle(q.invoke('plugin:window|set_title', { label: 'main', value: 'x' })),
                    await settle(q.invoke('plugin:window|set_size', { label: 'main' })),
                    await settle(q.invoke('plugin:window|current_monitor', { label: 'main' })),
                    await settle(q.invoke('plugin:window|available_monitors', { label: 'main' })),
                    await settle(q.invoke('plugin:window|monitor_from_point', { label: 'main', x: 1599, y: 999 })),
                    await settle(q.invoke('plugin:window|monitor_from_point', { label: 'main', x: 1600, y: 0 })),
                    await settle(q.invoke('plugin:window|is_enabled', { label: 'main' })),
                    await settle(q.invoke('plugin:window|is_maximizable', { label: 'main' })),
                    await settle(q.invoke('plugin:window|theme', { label: 'main' })),
                    await settle(q.invoke('plugin:window|cursor_position')),
                    await settle(q.invoke('plugin:webview|get_all_webviews')),
                    await settle(q.invoke('plugin:webview|webview_size', { label: 'main' })),
                    await settle(q.invoke('plugin:window|win32_handle', { label: 'main' })),
                    await settle(q.invoke('plugin:window|set_theme', { label: 'main', value: 'dark' })),
                    await settle(q.invoke('plugin:webview|set_webview_size', { label: 'main' })),
                    await settle(q.invoke('plugin:window|primary_monitor', { label: 'main' }))];"""
        answers = self.program.eval(calls)
        self.assertEqual(answers[0], {"ok": {"a": 1, "s": "提示词"}})
        self.assertEqual(answers[1], {"ok": {"n": [1, 2]}})
        self.assertEqual(answers[2], {"ok": {}})
        self.assertEqual(answers[3], {"error": "出错了", "type": "string"})
        self.assertEqual(answers[4], {"error": "Command no_such not found", "type": "string"})
        self.assertEqual(answers[5], {"error": "Command Echo not found", "type": "string"})
        self.assertEqual(answers[6]["error"], "plugin:autostart|enable not allowed by the access rules")
        self.assertEqual(answers[7], {"ok": ds.TITLE})
        self.assertEqual(answers[8], {"ok": {"width": 1280, "height": 840}})
        self.assertEqual(answers[9]["error"], "plugin:window|set_title not allowed by the access rules")
        self.assertEqual(answers[10]["error"], "plugin:window|set_size not allowed by the access rules")
        screen = answers[11]["ok"]  # Xvfb's one screen
        self.assertEqual((screen["size"], screen["position"], screen["scaleFactor"]),
                         ({"width": 1600, "height": 1000}, {"x": 0, "y": 0}, 1.0))
        self.assertEqual(answers[12], {"ok": [screen]})
        self.assertEqual(answers[13], {"ok": screen})
        self.assertEqual(answers[14], {"ok": None})
        self.assertEqual(answers[15:17], [{"ok": True}, {"ok": True}])
        self.assertIn(answers[17], [{"ok": "light"}, {"ok": "dark"}])
        self.assertEqual(sorted(answers[18]["ok"]), ["x", "y"])
        self.assertEqual(answers[19], {"ok": [{"label": "main", "windowLabel": "main"}]})
        self.assertEqual(answers[20], {"ok": {"width": 1280, "height": 840}})
        self.assertEqual(answers[21]["error"], "plugin:window|win32_handle is not available on Linux")
        self.assertEqual(answers[22]["error"], "plugin:window|set_theme not allowed by the access rules")
        self.assertEqual(answers[23]["error"], "plugin:webview|set_webview_size not allowed by the access rules")
        self.assertEqual(answers[24], {"ok": screen})
        self.assertEqual(self.program.state()["calls"], 4)

    def test_a_local_http_page_gets_neither_the_bridge_nor_an_answer(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), LocalPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        address = f"http://localhost:{server.server_address[1]}/page.html"
        self.program.request("load", address)
        ds.wait_for(lambda: self.program.state()["address"] == address, what="the local page")
        seen = self.program.eval("""
            const channel = window.webkit.messageHandlers.quillmarsh;
            const answer = await channel.postMessage({ command: 'echo', args: {} });
            return { bridge: typeof window.__QUILLMARSH__, answer };""")
        self.assertEqual(seen["bridge"], "undefined")
        self.assertEqual(seen["answer"], {"ok": False, "error": REFUSAL})
        self.assertEqual(self.program.state()["calls"], 0)

    def test_navigation_outside_the_rule_does_not_happen(self):
        for target in ("file:///etc/hostname", "https://example.invalid/", "ws://localhost:9/"):
            self.program.request("load", target)
            self.program.eval("return 1")
            self.assertEqual(self.program.state()["address"], "quillmarsh://localhost/index.html", target)
        opened = self.program.eval("return window.open('quillmarsh://localhost/index.html') === null")
        self.assertTrue(opened)

    def test_before_its_page_paints_the_window_shows_the_page_background(self):
        wid = self.assert_main_window()
        self.program.request("hide-view")
        # The window itself, with nothing of the view over it; GTK's theme would paint #F6F5F4.
        seen = []

        def background():
            seen.append(ds.window_pixel(wid, 640, 420))
            return seen[-1] == "#F7F9FC"

        try:
            ds.wait_for(background, timeout=10, what="the window background")
        except AssertionError:
            self.fail(f"the window shows {seen[-1]}, not #F7F9FC")
        self.screen("window-background.png")

    def test_the_window_title_never_follows_the_document(self):
        wid = self.assert_main_window()
        self.program.eval("document.title = 'another title'; return 1")
        time.sleep(0.3)
        self.assertIn(ds.TITLE, ds.window_property(wid, "_NET_WM_NAME"))

    def test_closing_keeps_running_and_a_second_launch_shows_a_fresh_page(self):
        # An answer still on its way when the window goes is dropped.
        self.program.eval("window.marker = 1; window.__QUILLMARSH__.invoke('echo_later', {}); return 1")
        self.program.request("close")
        ds.wait_for(lambda: not self.program.state()["window"], what="the window to go")
        self.assertEqual(ds.mapped_windows(), [])
        time.sleep(0.3)
        self.assertIsNone(self.program.process.poll())
        self.program.request("second-launch")
        self.assert_main_window()
        ds.wait_for(lambda: self.program.state()["address"] == "quillmarsh://localhost/index.html",
                    what="the page again")
        self.assertEqual(self.program.eval("return typeof window.marker"), "undefined")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--screens")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
