/*
 * Tests the system link opener without touching the desktop of the machine. The fixture runs a
 * probe program in a closed environment and keeps its exit status and output; a test first puts
 * handler files into the fixture's folder, then opens an address and looks at what the handler
 * received. The last test calls the opener directly, since it expects a refusal before anything is
 * launched.
 */
#include "platform/link_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/env_var.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

// The opener runs in its own program with nothing but these folders, so GLib finds only the
// handlers a test puts there and no browser of this machine can be started.
class SystemLinkOpener : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string output;

    // The variables are set in this process and inherited by the probe, so the EnvVar objects must
    // live until run_program returns. Handler files have to be in place before the call.
    int open_in_probe(const std::string& url) {
        for (const char* sub : {"data", "config", "system-data", "system-config", "runtime"}) {
            std::filesystem::create_directories(dir / sub);
        }
        test::EnvVar home("HOME", dir.path().c_str());
        test::EnvVar data("XDG_DATA_HOME", (dir / "data").c_str());
        test::EnvVar config("XDG_CONFIG_HOME", (dir / "config").c_str());
        test::EnvVar data_dirs("XDG_DATA_DIRS", (dir / "system-data").c_str());
        test::EnvVar config_dirs("XDG_CONFIG_DIRS", (dir / "system-config").c_str());
        test::EnvVar runtime("XDG_RUNTIME_DIR", (dir / "runtime").c_str());
        // Without a session bus or display, the probe cannot hand the address to a running desktop
        // service.
        test::EnvVar bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        test::EnvVar display("DISPLAY", nullptr);
        test::EnvVar wayland("WAYLAND_DISPLAY", nullptr);
        const int status = test::run_program({QM_LINK_OPENER_PROBE, url}, dir / "probe-output");
        output = test::read_file(dir / "probe-output");
        return status;
    }
};

TEST_F(SystemLinkOpener, AnAddressWithoutAHandlerFailsWithAChineseText) {
    EXPECT_EQ(open_in_probe("https://collector.example/workbench"), 1) << output;
    EXPECT_TRUE(output.starts_with("无法打开浏览器：")) << output;
}

TEST_F(SystemLinkOpener, TheDefaultHandlerGetsTheAddressAsOneArgumentWithoutAShell) {
    const std::filesystem::path record = dir / "record";
    const std::filesystem::path browser = dir / "browser";
    // The script records its argument count and then each argument, all followed by a bar. It
    // writes to a .part file and renames it, so the waiting loop never finds a half-written
    // record.
    test::write_file(browser, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + ".part' && mv '" +
                                  record.string() + ".part' '" + record.string() + "'\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    test::write_file(dir / "data/applications/qm-test-browser.desktop",
                     "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                         " %u\nMimeType=x-scheme-handler/https;\n");
    // Makes the test browser the default for https.
    test::write_file(dir / "config/mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/https=qm-test-browser.desktop\n");

    // A shell would run $(id) and `id` and split at the semicolon and bar, so any shell on the way
    // would change the recorded count or text.
    const std::string url = "https://collector.example/withdraw?a=$(id)&b=`id`;c|d'e\"f";
    ASSERT_EQ(open_in_probe(url), 0) << output;
    EXPECT_EQ(output, "opened\n");
    // The probe may end before the handler has written its record, so its existence is polled for
    // up to 20 seconds.
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         !std::filesystem::exists(record) && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(test::read_file(record), "1|" + url + "|");
}

// The explicit length 28 is 26 characters of address, the zero byte and the x; without it the
// string would end at the zero byte.
TEST(LinkOpenerInProcess, AnAddressWithAZeroByteIsRefusedBeforeGlibSeesIt) {
    // The C call would see only the text before the zero byte: another address.
    const Status opened = make_system_link_opener()->open(std::string("https://collector.example/\0x", 28));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "无法打开浏览器：地址含有空字节");
}

}  // namespace
}  // namespace qm::platform
