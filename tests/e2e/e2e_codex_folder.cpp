// Writes the Codex data folder of the end-to-end journeys the way Codex writes it (through the
// Codex fixture builder), with prompt times a little before now so that they lie inside a new
// project's 48-hour look-back. It prints what it wrote as one JSON object.
//   e2e_codex_folder first CODEX_HOME PROJECT   a conversation of three prompts, named by the index
//   e2e_codex_folder more CODEX_HOME PROJECT    a later conversation (only on disk, not yet in the
//                                               index) with a long prompt and two short ones
// Output: {"prompts": [{"head": first 20 characters, "chars": length}...], "long_chars": N}

#include <cstdint>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/instant.h"
#include "common/time_text.h"
#include "support/codex_fixture.h"

namespace {

using qm::test::CodexHome;
using qm::test::SessionMeta;

constexpr const char* kFirstSession = "0199f0e2-0000-7000-8000-000000000001";
constexpr const char* kLaterSession = "0199f0e2-0000-7000-8000-000000000002";

std::string minutes_ago(int minutes) {
    return qm::rfc3339_millis(*qm::now().minus_ms(std::int64_t{minutes} * 60'000));
}

// "YYYY-MM-DDTHH:MM:SS", the form of a session file's start.
std::string started(int minutes) { return minutes_ago(minutes).substr(0, 19); }

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string head(const std::string& text) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < 20; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

// Numbered lines, so that each content page begins somewhere else: about 145 000 characters,
// three pages of the detail panel.
std::string long_prompt() {
    std::string text = "请通读下面的长日志，找出扫描变慢的原因：\n";
    for (int i = 1; i <= 5000; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "第 %05d 行：扫描器读取会话文件，记录游标与指纹。\n", i);
        text += line;
    }
    return text;
}

// One conversation: a header, then each prompt with the agent's turn and answer around it. Adds
// what it wrote to `written`; answers the file's path.
std::string write_session(CodexHome& codex, const std::string& uuid, int start_minutes, const std::string& project,
                          const std::vector<std::string>& prompts, nlohmann::json& written) {
    auto session = codex.session(started(start_minutes), false, uuid);
    SessionMeta meta;
    meta.cwd = project;
    session.header(meta);
    int minute = start_minutes - 1;
    for (const std::string& prompt : prompts) {
        session.turn_context(project, minutes_ago(minute));
        session.user_response({prompt}, minutes_ago(minute));
        session.assistant_response("好的，我来处理。", minutes_ago(minute - 1));
        written.push_back({{"head", head(prompt)}, {"chars", code_points(prompt)}});
        minute -= 2;
    }
    return session.path().string();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e_codex_folder first|more CODEX_HOME PROJECT\n");
        return 2;
    }
    const std::string what = argv[1];
    const std::string project = argv[3];
    try {
        CodexHome codex(argv[2]);
        nlohmann::json out = {{"prompts", nlohmann::json::array()}};
        if (what == "first") {
            qm::test::ThreadRow row;
            row.id = std::string(kFirstSession);
            row.rollout_path = write_session(codex, kFirstSession, 60, project,
                                             {"请帮我为扫描器写一个单元测试，覆盖空的会话文件。",
                                              "把设置对话框里的服务地址校验改成只接受 HTTPS。",
                                              "解释一下 WAL 模式下检查点是怎么工作的。"},
                                             out["prompts"]);
            row.title = std::string("扫描器测试");
            row.cwd = project;
            row.source = std::string("cli");
            row.updated_at_ms = qm::now().ms();
            codex.index(1).add(row);
        } else if (what == "more") {
            const std::string long_text = long_prompt();
            write_session(codex, kLaterSession, 30, project,
                          {long_text, "给上传记录加一个按批次筛选的功能，蓝鲸项目先用。",
                           "整理一下发布说明，列出这一版修过的问题。"},
                          out["prompts"]);
            out["long_chars"] = code_points(long_text);
        } else {
            std::fprintf(stderr, "first or more\n");
            return 2;
        }
        std::printf("%s\n", out.dump().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
