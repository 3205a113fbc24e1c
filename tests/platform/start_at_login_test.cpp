#include "platform/start_at_login.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/env_var.h"
#include "support/temp_dir.h"

namespace qm::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program that writes its own path and its arguments, one a line, to `record`.
void write_recording_program(const std::filesystem::path& program, const std::filesystem::path& record) {
    test::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + ".part' && mv '" +
                                  record.string() + ".part' '" + record.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// Starts the entry as a desktop session does (GLib parses its Exec) and returns what the started
// program recorded.
std::vector<std::string> start_entry(const std::filesystem::path& entry, const std::filesystem::path& record) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return {"<the entry does not load>"};
    GError* error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!started) {
        std::string message = error->message;
        g_error_free(error);
        return {"<not started: " + message + ">"};
    }
    for (auto give_up = std::chrono::steady_clock::now() + 20s;
         !std::filesystem::exists(record) && std::chrono::steady_clock::now() < give_up;) {
        std::this_thread::sleep_for(10ms);
    }
    return lines_of(test::read_file(record));
}

class XdgAutostart : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path config = dir / "config";
    std::filesystem::path entry = config / "autostart" / "io.quillmarsh.desktop.desktop";

    std::unique_ptr<StartAtLogin> autostart(const std::filesystem::path& program = "/opt/quillmarsh/quillmarsh") {
        return make_xdg_autostart(program, config);
    }
};

TEST_F(XdgAutostart, TheEntryStartsTheProgramWithBackgroundWhateverItsPath) {
    const std::vector<std::string> names = {
        "plain",
        "with space",
        "say \"hi\"",
        "cost$HOME",
        "back\\slash and \\\" mixed",
        "tick`id`",
        "it's",
        "; & | > < ~ * ? # ( ) [ ]",
        "程序 ünïcode",
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::filesystem::path program = dir / "bin" / names[i] / "quillmarsh";
        const std::filesystem::path record = dir / ("record-" + std::to_string(i));
        write_recording_program(program, record);
        auto entry_writer = autostart(program);
        ASSERT_TRUE(entry_writer->enable().ok());
        EXPECT_TRUE(entry_writer->is_enabled().value());
        EXPECT_EQ(start_entry(entry, record), (std::vector<std::string>{program.string(), "--background"}));
    }
}

TEST_F(XdgAutostart, TheEntryTextQuotesAndEscapesTwice) {
    ASSERT_TRUE(autostart("/opt/a\\b\"$c")->enable().ok());
    EXPECT_EQ(test::read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Quillmarsh\n"
              "Exec=\"/opt/a\\\\\\\\b\\\\\"\\\\$c\" --background\n");
    // A literal '%' is doubled so that it is no field code. (GLib's own loader looks for the
    // program before it undoubles, so it cannot start such a path; the rule is the standard's.)
    ASSERT_TRUE(autostart("/opt/100%u")->enable().ok());
    EXPECT_NE(test::read_file(entry).find("Exec=\"/opt/100%%u\" --background\n"), std::string::npos);
    // Written through a temporary file in the same folder, which is gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);
}

TEST_F(XdgAutostart, EnabledMeansPresentAndNotHidden) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Quillmarsh\nExec=/opt/q --background\n";
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"no Hidden key", head, true},
        {"Hidden=false", head + "Hidden=false\n", true},
        {"Hidden=true", head + "Hidden=true\n", false},
        {"Hidden = true", head + "Hidden = true\n", false},
        {"Hidden=true in another group", head + "[Desktop Action x]\nHidden=true\n", true},
        {"no desktop entry group", "[Something]\nExec=/opt/q\n", false},
        {"not a key file", "this is not an entry\n", false},
    };
    auto entry_writer = autostart();
    EXPECT_FALSE(entry_writer->is_enabled().value());  // missing
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(entry, c.text);
        EXPECT_EQ(entry_writer->is_enabled().value(), c.enabled);
    }
    // Enabling replaces a hidden entry with one that counts.
    test::write_file(entry, head + "Hidden=true\n");
    ASSERT_TRUE(entry_writer->enable().ok());
    EXPECT_TRUE(entry_writer->is_enabled().value());
}

TEST_F(XdgAutostart, DisableRemovesTheEntryAndAMissingOneIsSuccess) {
    auto entry_writer = autostart();
    ASSERT_TRUE(entry_writer->enable().ok());
    ASSERT_TRUE(entry_writer->disable().ok());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(entry_writer->is_enabled().value());
    EXPECT_TRUE(entry_writer->disable().ok());
    // A file where the autostart folder belongs: there is no entry to remove either.
    std::filesystem::remove_all(config / "autostart");
    test::write_file(config / "autostart", "");
    EXPECT_TRUE(entry_writer->disable().ok());
    EXPECT_FALSE(entry_writer->is_enabled().value());
}

TEST_F(XdgAutostart, FailuresCarryAChineseTextAndWriteNothing) {
    auto entry_writer = autostart();
    // A file where the autostart folder belongs (root may write anywhere else).
    test::write_file(config / "autostart", "mine");
    Status enabled = entry_writer->enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_TRUE(enabled.error().message().starts_with("无法写入开机启动项：")) << enabled.error().message();
    EXPECT_EQ(test::read_file(config / "autostart"), "mine");

    // A folder where the entry belongs: it can be neither written nor removed, and starts nothing.
    std::filesystem::remove(config / "autostart");
    std::filesystem::create_directories(entry);
    enabled = entry_writer->enable();
    ASSERT_FALSE(enabled.ok());
    EXPECT_TRUE(enabled.error().message().starts_with("无法写入开机启动项：")) << enabled.error().message();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);
    EXPECT_FALSE(entry_writer->is_enabled().value());
    const Status removed = entry_writer->disable();
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(removed.error().message().starts_with("无法删除开机启动项：")) << removed.error().message();
    std::filesystem::remove(entry);

    // A program path that an entry cannot carry.
    for (const char* path : {"/opt/new\nline/q", "/opt/\xff/q"}) {
        enabled = autostart(path)->enable();
        ASSERT_FALSE(enabled.ok());
        EXPECT_EQ(enabled.error().message(), "无法写入开机启动项：程序路径含有控制字符或不是有效的 UTF-8");
        EXPECT_FALSE(std::filesystem::exists(entry));
    }
}

TEST_F(XdgAutostart, TheConfigHomeComesFromTheEnvironment) {
    {
        test::EnvVar xdg("XDG_CONFIG_HOME", (dir / "xdg").c_str());
        ASSERT_TRUE(make_xdg_autostart("/opt/q")->enable().ok());
        EXPECT_TRUE(std::filesystem::exists(dir / "xdg/autostart/io.quillmarsh.desktop.desktop"));
    }
    test::EnvVar xdg("XDG_CONFIG_HOME", nullptr);
    test::EnvVar home("HOME", (dir / "home").c_str());
    // A relative program path is written as the absolute path it names now.
    ASSERT_TRUE(make_xdg_autostart("q")->enable().ok());
    const std::string text = test::read_file(dir / "home/.config/autostart/io.quillmarsh.desktop.desktop");
    EXPECT_NE(text.find("Exec=\"" + (std::filesystem::current_path() / "q").string() + "\" --background\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace qm::platform
