#!/usr/bin/python3
"""The roads a user walks, in the real program: the real page in the real window of the
program's end-to-end build, driven by WebKit's own WebDriver, against the test collection server
on loopback. Each journey starts from a fresh data folder.

  journeys.py --build BUILD --program QUILLMARSH_E2E --version V --next QUILLMARSH_E2E_NEXT --next-version W
              --shipped QUILLMARSH --server E2E_COLLECTION_SERVER --codex-tool E2E_CODEX_FOLDER
              --trust TRUST_FOLDER --driver WEBKITWEBDRIVER [--shots FOLDER] [JourneyName ...]"""

import argparse
import base64
import glob
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))

import desktop_session as ds  # noqa: E402
import e2e_session  # noqa: E402
import tray_menu_client as tray  # noqa: E402
import webdriver  # noqa: E402
from x11_close import close_window  # noqa: E402

OPTIONS = None
COLLECTOR_KEY = "qmk_test_key"  # the one key the test collection server accepts
PROJECT = "lantern"
BACKSPACE = "\ue003"
LAST_SCAN_AT_START = r"^(尚未扫描|上次扫描 今天 \d\d:\d\d)$"


class Journey(unittest.TestCase):
    def setUp(self):
        self.world = e2e_session.World(OPTIONS, self.id().split(".")[-2])
        self.addCleanup(self.world.close)

    @property
    def page(self):
        return self.world.page

    def open_program(self, *args):
        self.world.start(*args)
        return self.world.connect()

    def row_open(self, text):
        """The open button of the list row whose preview contains `text`."""
        page = self.page
        found = page.wait(lambda: page.execute(
            "const row = [...document.querySelectorAll('#prompt-list .prompt-row')]"
            ".find(r => r.querySelector('.row-preview').textContent.includes(arguments[0]));"
            "return row ? row.querySelector('.row-open') : null;", text), what=f"the row {text!r}")
        return webdriver.Element(page, found[webdriver.ELEMENT])

    def rows(self):
        return self.page.execute(
            "return [...document.querySelectorAll('#prompt-list .prompt-row')].map(r => ({"
            " preview: r.querySelector('.row-preview').textContent,"
            " status: r.querySelector('.row-foot .status-label').textContent }));")

    def wait_idle(self):
        """Until no background job holds the program's busy flag."""
        self.page.wait(lambda: not self.page.invoke("runtime_status")["ok"]["busy"], timeout=60,
                       what="the background job to end")

    def wait_count(self, css, value):
        self.page.wait(lambda: self.page.text(css) == str(value), what=f"{css} to read {value}")

    def set_up(self):
        """Sets up from the settings dialog, as a new user does, on a Codex folder of three prompts:
        the project found by discovery, the test server's address and the collector key."""
        self.world.write_codex("first")
        page = self.open_program()
        page.click("#setup-action")
        page.wait(lambda: page.find("#settings-dialog").prop("open"), what="the settings dialog")
        self.assertEqual(page.find("#codex-home").prop("value"), self.world.session.codex)
        page.click("#discover-projects")
        page.wait_text("#project-hint", "发现 1 个项目。")
        page.click(f'#project-picker input[aria-label="追踪项目：{PROJECT}"]')
        page.type_into("#server-url", self.world.server.base_url)
        page.type_into("#collector-token", COLLECTOR_KEY)
        self.assertEqual(page.text("#project-tab-count"), "1")
        self.world.shot("settings")
        page.click("#settings-save")
        self.world.wait_toast("设置已保存，历史补扫完成，发现 3 条新提示词。")
        page.wait(lambda: not page.find("#settings-dialog").prop("open"), what="the dialog to close")
        self.wait_count("#count-all", 3)
        return page


class FirstStartJourney(Journey):
    def test_first_start_shows_the_window_the_page_and_the_setup_banner(self):
        page = self.open_program()
        wid = ds.mapped_windows()[0]
        self.assertIn(ds.TITLE, ds.window_property(wid, "_NET_WM_NAME"))
        self.assertEqual(ds.window_geometry(wid), (1280, 840))
        self.assertEqual(page.url(), "quillmarsh://localhost/index.html")
        self.assertEqual(page.title(), "Quillmarsh · 提示词同步")
        # Until the first scan. The scheduler's first pass scans at once, tracking nothing yet but
        # recording the time, so the page's first poll usually finds that scan already.
        self.assertRegex(page.text("#last-scan"), LAST_SCAN_AT_START)
        self.assertTrue(page.visible("#setup-banner"))
        self.assertEqual(page.text("#setup-message"), "选择要追踪的项目，或只选择一个对话。每项可独立设置时间范围。")
        self.assertEqual(page.text("#schedule-state"), "等待完成采集配置")
        self.assertIn("从一个项目或对话开始", page.text("#prompt-list"))
        page.wait_text("#update-nav-version", "当前 v" + OPTIONS.version)
        self.assertFalse(page.visible("#error-banner"), page.text("#error-message"))
        # Nothing is collected yet, so the program does not start at login.
        self.assertFalse(os.path.exists(os.path.join(self.world.session.config_home, "autostart")))
        self.world.shot("first-start")


class SetupJourney(Journey):
    def test_setting_up_from_the_dialog_makes_collection_ready(self):
        page = self.set_up()
        self.assertFalse(page.visible("#setup-banner"))
        self.assertEqual(page.text("#schedule-state"), "每小时自动增量同步")
        nav = page.execute("return document.getElementById('project-nav').textContent")
        self.assertIn("项目 1", nav)
        self.assertIn(PROJECT, nav)
        self.world.shot("set-up")

        entry = os.path.join(self.world.session.config_home, "autostart", "io.quillmarsh.desktop.desktop")
        text = ds.wait_for(lambda: os.path.isfile(entry) and open(entry, encoding="utf-8").read(),
                           what="the start-at-login entry")
        exec_line = next(line for line in text.splitlines() if line.startswith("Exec="))
        self.assertIn(self.world.program_path, exec_line)
        self.assertTrue(exec_line.endswith(" --background"), exec_line)

        # The key went to the server and is kept, but never in the clear and never shown again.
        self.assertGreater(self.world.server.request("count POST api/collector/catalog"), 0)
        for name in glob.glob(os.path.join(self.world.session.data_folder, "quillmarsh.sqlite*")):
            with open(name, "rb") as f:
                self.assertNotIn(COLLECTOR_KEY.encode(), f.read(), name)
        page.click("#open-settings")
        page.wait(lambda: page.find("#settings-dialog").prop("open"), what="the settings dialog")
        self.assertEqual(page.find("#collector-token").prop("value"), "")
        self.assertEqual(page.find("#collector-token").attr("placeholder"), "已保存，留空保持不变")
        self.assertEqual(page.find("#server-url").prop("value"), self.world.server.base_url)
        page.click("#settings-cancel")


class ReviewJourney(Journey):
    def test_scan_review_upload_and_a_withdrawal_from_the_server(self):
        world, page, server = self.world, self.set_up(), self.world.server
        # Collection is ready: the scheduler's next pass uploads what the first scan found.
        try:
            ds.wait_for(lambda: len(server.stored()) == 3, timeout=90, what="the background upload")
        except AssertionError as e:
            raise AssertionError(f"{e}; the program says {page.invoke('runtime_status')}") from None
        self.wait_idle()

        # Codex goes on writing: a later conversation with a long prompt and two short ones.
        more = world.write_codex("more")
        page.wait(lambda: page.find("#scan-button").enabled, what="the scan button")
        page.click("#scan-button")
        world.wait_toast("扫描完成，发现 3 条新提示词。")
        self.wait_count("#count-all", 6)
        self.wait_count("#count-pending", 3)
        self.assertEqual(page.text("#summary-uploaded"), "3")
        self.assertEqual(page.text("#list-count"), "6 条提示词")
        page.wait(lambda: len(self.rows()) == 6, what="six rows")
        world.shot("list")

        # Search.
        page.type_into("#search-input", "蓝鲸")
        page.wait(lambda: page.text("#list-count") == "1 条提示词", what="the search")
        self.assertIn("蓝鲸", self.rows()[0]["preview"])
        world.shot("search")
        page.find("#search-input").type(BACKSPACE * 2)
        page.wait(lambda: page.text("#list-count") == "6 条提示词", what="the search to clear")

        # A long prompt, page by page.
        long_chars = more["long_chars"]
        self.row_open("请通读下面的长日志").click()
        pager = ".detail-pager .num"
        page.wait_text(pager, "第 1 / 3 页")
        self.assertIn(f"全文 {long_chars:,} 字符", page.text(".detail-meta"))
        self.assertIn("第 00001 行", page.text(".detail-content"))
        page.click("#detail-next")
        page.wait_text(pager, "第 2 / 3 页")
        second = page.text(".detail-content")
        self.assertNotIn("第 00001 行", second)
        world.shot("long-prompt-page-2")
        page.click("#detail-next")
        page.wait_text(pager, "第 3 / 3 页")
        self.assertIn("第 05000 行", page.text(".detail-content"))
        self.assertFalse(page.find("#detail-next").enabled)
        page.click("#detail-prev")
        page.wait_text(pager, "第 2 / 3 页")
        self.assertEqual(page.text(".detail-content"), second)

        # Exclude it and restore it.
        page.click(".detail-foot button")
        world.wait_toast("已排除 1 条提示词，后续扫描会记住这个决定。")
        self.wait_count("#count-excluded", 1)
        page.click('#status-tabs [data-status="excluded"]')
        page.wait(lambda: page.text("#list-count") == "1 条提示词", what="the excluded tab")
        page.wait_text(".detail-foot button", "恢复待上传")
        self.assertIn("已永久排除", page.text(".detail-body"))
        world.shot("excluded")
        page.click(".detail-foot button")
        world.wait_toast("已恢复，上传前会重新查重。")
        self.wait_count("#count-excluded", 0)
        self.wait_count("#count-pending", 3)

        # Exclude another by the bulk action: it stays here.
        page.click('#status-tabs [data-status="pending"]')
        page.wait(lambda: page.text("#list-count") == "3 条提示词", what="the pending tab")
        page.click('#prompt-list input[aria-label^="选择提示词：整理一下发布说明"]')
        page.wait_text("#selected-count", "已选 1 条")
        page.click("#exclude-selected")
        self.wait_count("#count-excluded", 1)
        self.wait_count("#count-pending", 2)

        # Upload: the two pending ones, not the excluded one.
        page.click('#status-tabs [data-status=""]')
        page.wait_text("#upload-label", "上传 2 条")
        page.click("#upload-button")
        world.wait_toast("已上传 2 条提示词到共享归档。")
        stored = server.stored()
        self.assertEqual(len(stored), 5)
        self.assertEqual(len({p["id"] for p in stored}), 5)
        self.assertFalse(any(p["head"].startswith("整理一下发布说明") for p in stored))
        self.wait_count("#summary-uploaded", 5)

        # The history: this upload's row above the background one.
        page.click("#nav-history")
        page.wait(lambda: len(page.find_all("#history-list .history-row")) == 2, what="two history rows")
        first, second = [r.text for r in page.find_all("#history-list .history-row")]
        self.assertIn("已上传", first)
        self.assertIn("2 条", first)
        self.assertIn("3 条", second)
        self.assertIn("已同步 2 条提示词到服务端", first)
        self.assertIn("批次 ", first)
        world.shot("history")

        # The long prompt is withdrawn on the server's website; the next scan brings it here.
        withdrawn = next(p for p in stored if p["head"].startswith("请通读下面的长日志"))
        self.assertEqual(withdrawn["chars"], long_chars)  # the whole text, not the page on screen
        server.request(f"withdraw {withdrawn['id']} {withdrawn['fingerprint']}")
        page.click("#nav-queue")
        page.wait(lambda: page.find("#scan-button").enabled, what="the scan button")
        page.click("#scan-button")
        world.wait_toast("扫描完成，发现 0 条新提示词。")
        self.wait_count("#count-withdrawn", 1)
        page.click('#status-tabs [data-status="withdrawn"]')
        page.wait(lambda: page.text("#list-count") == "1 条提示词", what="the withdrawn tab")
        row = self.rows()[0]
        self.assertTrue(row["preview"].startswith("请通读下面的长日志"), row)
        self.assertEqual(row["status"], "已撤回")
        page.wait_text(".detail-body", "这条提示词已从网站撤回，本机仍保留原文。")
        page.wait_text(".detail-foot button", "打开我的归档")
        world.shot("withdrawn")


class TrayJourney(Journey):
    def test_close_to_the_tray_open_through_a_second_launch_and_quit(self):
        world = self.world
        lines = world.session.start_watcher()
        page = self.open_program()
        _, name, path = lines.next(30).split(" ")
        old = page.handles()
        page.execute("window.marker = 1")

        close_window(ds.mapped_windows()[0])
        ds.wait_for(lambda: not ds.mapped_windows(), what="the window to close")
        time.sleep(0.5)
        self.assertIsNone(world.program.process.poll(), "closing the window ended the program")

        second = world.start(inspector=False)
        self.assertEqual(second.wait(), 0)
        wid = ds.wait_for(lambda: ds.mapped_windows(), what="the window again")[0]
        self.assertEqual(ds.window_geometry(wid), (1280, 840))
        handle = page.wait(lambda: next((h for h in page.handles() if h not in old), None), what="the new page")
        page.switch_to(handle)
        world.wait_for_page()
        self.assertIsNone(page.execute("return window.marker === undefined ? null : 1"), "the page is not fresh")
        self.assertRegex(page.text("#last-scan"), LAST_SCAN_AT_START)
        world.shot("shown-again")

        bus = tray.connect(world.session.bus)
        menu = tray.item_properties(bus, name, path)["Menu"]
        items = tray.menu_items(bus, name, menu)
        self.assertEqual(items[3][1].get("label"), "退出")
        tray.click(bus, name, menu, items[3][0], ends_program=True)
        self.assertEqual(world.program.wait(), 0)


class UpdateJourney(Journey):
    def signed_package(self, version):
        """The higher-version build as the server offers it, signed with the test key."""
        folder = os.path.join(self.world.session.root, "package")
        os.makedirs(folder)
        package = os.path.join(folder, f"quillmarsh-{version}")
        shutil.copy2(OPTIONS.next, package)
        subprocess.run(["minisign", "-S", "-s", os.path.join(OPTIONS.trust, "update.key"), "-m", package,
                        "-x", package + ".minisig", "-t", f"version:{version}"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(package + ".minisig", "rb") as f:
            return package, base64.b64encode(f.read()).decode()

    def test_install_from_the_update_dialog_restarts_as_the_new_version(self):
        world, server, version = self.world, self.world.server, OPTIONS.next_version
        page = self.set_up()
        ids_before = sorted(p["id"] for p in page.invoke("list_prompts", {"query": {}})["ok"]["items"])

        page.click("#open-updates")
        page.wait(lambda: page.find("#update-dialog").prop("open"), what="the update dialog")
        page.wait_text("#update-current", "v" + OPTIONS.version)
        # Installing is the user's choice here, not the daily driver's.
        page.click("#update-auto-install")
        world.wait_toast("已关闭自动安装，仍会每天检查更新")

        package, signature = self.signed_package(version)
        server.request(f"package downloads/updates/quillmarsh-{version} {package}")
        server.request("release " + ('{"version":"%s","notes":"修正扫描进度的显示。","pub_date":null,'
                                     '"url":"%sdownloads/updates/quillmarsh-%s","signature":"%s"}'
                                     % (version, server.base_url, version, signature)))
        page.click("#check-updates")
        page.wait_text("#update-heading", "发现新版本")
        self.assertEqual(page.text("#update-latest"), "v" + version)
        self.assertEqual(page.text("#update-notes"), "修正扫描进度的显示。")
        page.wait(lambda: page.find("#install-update").enabled, what="the install button")
        world.shot("update-available")

        pid = world.program.process.pid
        page.click("#install-update")
        # The page goes with the old image; the same process then runs the new one.
        page.wait(lambda: self.gone(page), timeout=120, what="the restart")
        page = world.connect()
        self.assertEqual(world.program.process.pid, pid)
        self.assertIsNone(world.program.process.poll())
        page.wait_text("#update-nav-version", "当前 v" + version)
        page.click("#open-updates")
        page.wait(lambda: page.find("#update-dialog").prop("open"), what="the update dialog")
        page.wait_text("#update-current", "v" + version)
        world.shot("updated")

        # The archive is intact: the same prompts, a sound database, and the new program on disk.
        ids_after = sorted(p["id"] for p in page.invoke("list_prompts", {"query": {}})["ok"]["items"])
        self.assertEqual(ids_after, ids_before)
        self.assertEqual(page.text("#count-all"), "3")
        database = os.path.join(world.session.data_folder, "quillmarsh.sqlite")
        with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
            self.assertEqual(db.execute("PRAGMA integrity_check").fetchone()[0], "ok")
            self.assertEqual(db.execute("SELECT count(*) FROM prompts").fetchone()[0], 3)
        self.assertEqual(self.digest(world.program_path), self.digest(OPTIONS.next))

    @staticmethod
    def gone(page):
        try:
            page.execute("return 1")
            return False
        except (webdriver.WebDriverError, OSError):
            return True

    @staticmethod
    def digest(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()


class ShippedProgramJourney(Journey):
    @staticmethod
    def imports(program):
        out = subprocess.run(["nm", "-D", "--undefined-only", program], check=True, capture_output=True, text=True)
        return {line.split()[-1] for line in out.stdout.splitlines() if line.strip()}

    def test_only_the_test_build_can_allow_automation(self):
        self.assertIn("webkit_web_context_set_automation_allowed", self.imports(OPTIONS.program))
        self.assertFalse({s for s in self.imports(OPTIONS.shipped) if "automation" in s})

    def listening_after_start(self, program, **inspector):
        """The ports the program listens on once its window shows."""
        started = self.world.session.start(program, **e2e_session.NO_NETWORK, **inspector)
        ds.wait_for(lambda: ds.mapped_windows(), what="the main window")
        time.sleep(1.5)
        return e2e_session.listening_ports(started.process.pid)

    def test_the_shipped_program_opens_no_inspector_or_automation_port(self):
        # Either address would open WebKit's remote inspector, and with it the automation port.
        ports = self.listening_after_start(
            OPTIONS.shipped, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{e2e_session.free_port()}",
            WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{e2e_session.free_port()}")
        self.assertEqual(ports, set())

    def test_the_test_build_opens_the_automation_port(self):
        port = e2e_session.free_port()
        self.assertEqual(self.listening_after_start(OPTIONS.program, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}"),
                         {port})


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    for flag in ("build", "program", "version", "next", "next-version", "shipped", "server", "codex-tool", "trust", "driver"):
        parser.add_argument("--" + flag, required=True)
    parser.add_argument("--shots")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
