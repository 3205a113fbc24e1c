/*
 * Checks a settings record and rewrites it in place into its normal form. Disabled entries are
 * dropped first, so they neither count towards a limit nor fail a check; the automatic flags are
 * set last, because they depend on the cleaned address, key and lists. The first failed check
 * returns its message and leaves the earlier rewrites in the record, so use the record only after
 * success.
 */
#include "store/settings_validation.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/server_address.h"
#include "common/utf8.h"
#include "platform/canonical_path.h"
#include "store/normalize_path.h"

namespace qm {
namespace {

// Covers the control characters below the space, DEL and the block after it; tab and line break
// count too.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Bytes that are not well-formed UTF-8 are judged by the replacement character, which is no control.
bool has_control_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        // A failed decode moves on by one byte, so the loop ends on any input. A stray byte 0x85
        // is skipped here, while the pair C2 85 decodes to U+0085 and is reported.
        if (!decode_utf8(text, pos, c)) {
            ++pos;
            continue;
        }
        if (is_control(c)) return true;
    }
    return false;
}

bool is_valid_collector_key(std::string_view key) {
    if (key.size() > kMaxCollectorKeyBytes) return false;
    // An empty key passes, since all_of holds for an empty range; it means that no key is set. The
    // range leaves out the space, and bytes above 0x7E fail whether char is signed or not.
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// Letters outside ASCII stay as they are, so keywords that differ only in the case of such letters
// count as different.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string display_name(std::string_view name) {
    std::string out;
    append_truncated(out, trim_white_space(name), kMaxDisplayNameChars);
    // The cut can end on a space, which the next validation would trim.
    return trimmed(out);
}

bool is_absolute(const std::string& path) { return std::filesystem::path(path).is_absolute(); }

bool is_folder(const std::string& path) {
    std::error_code ec;
    // With the error code given, a path that is missing or cannot be queried answers false instead
    // of throwing.
    return std::filesystem::is_directory(path, ec);
}

// The last named component: none for a root, or when the path ends by going up a level.
std::string last_component(const std::string& path) {
    const std::filesystem::path p(path);
    std::string last;
    // The root is left out and a trailing separator yields an empty part, which is skipped. So
    // `/work/app/` gives `app`, `/work/../app` also gives `app`, and `/work/app/..` gives nothing.
    for (const auto& part : p.relative_path()) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        last = text == ".." ? std::string() : text;
    }
    return utf8_lossy(last);
}

Status rebuild_keywords(Settings& settings) {
    // The limit applies to the list as entered, before blanks and duplicates are dropped.
    if (settings.excluded_keywords.size() > kMaxExcludedKeywords) return Error("最多设置 200 个排除关键词");
    std::vector<std::string> kept;
    std::set<std::string, std::less<>> seen;
    for (const std::string& entry : settings.excluded_keywords) {
        std::string keyword = trimmed(entry);
        if (keyword.empty()) continue;
        // The first spelling wins: of `Draft` and `draft`, entered in that order, `Draft` is kept.
        if (!seen.insert(ascii_lower(keyword)).second) continue;
        kept.push_back(std::move(keyword));
    }
    for (const std::string& keyword : kept) {
        if (char_count(keyword) > kMaxKeywordChars || has_control_character(keyword)) {
            return Error("排除关键词最长 128 字，且不能包含控制字符");
        }
    }
    settings.excluded_keywords = std::move(kept);
    return ok();
}

Status validate_projects(std::vector<Project>& projects) {
    std::set<std::string, std::less<>> keys;
    for (Project& project : projects) {
        // An absent look-back means all history and does not compare equal to zero, so only an
        // explicit 0 is refused.
        if (project.lookback_hours == 0u) return Error("项目的回溯时长必须大于 0，或选择全部历史");
        project.path = trimmed(project.path);
        if (!is_absolute(project.path)) return Error("项目请填写绝对路径：" + project.path);
        // Without a canonical form the trimmed path stays, so this step refuses nothing.
        if (auto canonical = platform::canonical_path(project.path)) project.path = utf8_lossy(*canonical);
        // Duplicates are judged by the normalized key, after the canonical form is known, so two
        // spellings that lead to one key collide. The key is only compared; the project keeps its
        // canonical path.
        if (!keys.insert(normalize_path(project.path)).second) return Error("项目白名单有重复路径");
        // A name taken from the path is a display name too: cut and trimmed alike, or the next
        // validation would change it.
        project.name = display_name(project.name);
        if (project.name.empty()) project.name = display_name(last_component(project.path));
        // Reached when the path has no last component either, as for a root.
        if (project.name.empty()) project.name = "项目";
    }
    return ok();
}

Status validate_conversations(std::vector<Conversation>& conversations) {
    std::set<std::string, std::less<>> ids;
    for (Conversation& conversation : conversations) {
        conversation.session_id = trimmed(conversation.session_id);
        const std::string& id = conversation.session_id;
        // The length limit here is in bytes, unlike those for keywords and names, which are in
        // characters.
        if (id.empty() || id.size() > kMaxSessionIdBytes || has_control_character(id)) return Error("对话 ID 无效");
        if (!ids.insert(id).second) return Error("对话追踪列表有重复 ID");
        if (conversation.lookback_hours == 0u) return Error("对话的回溯时长必须大于 0，或选择全部历史");
        conversation.title = display_name(conversation.title);
        if (conversation.title.empty()) conversation.title = display_name(id);
    }
    return ok();
}

}  // namespace

Status validate_settings(Settings& settings) {
    std::erase_if(settings.projects, [](const Project& p) { return !p.enabled; });
    std::erase_if(settings.conversations, [](const Conversation& c) { return !c.enabled; });
    if (settings.projects.size() > kMaxEnabledProjects) return Error("白名单最多 500 个项目");

    settings.codex_home = trimmed(settings.codex_home);
    if (!is_absolute(settings.codex_home)) return Error("Codex 数据目录请填写绝对路径");
    // The absolute check has to come first, since a relative path would be looked up from the
    // current directory.
    if (!is_folder(settings.codex_home)) return Error("Codex 数据目录不存在");

    QM_TRY_ASSIGN(const Url server, normalize_server_url(settings.server_url));
    settings.server_url = server.href();

    // The key is a credential: it is checked as typed, never trimmed.
    if (!is_valid_collector_key(settings.collector_token)) return Error("个人采集密钥格式无效");

    QM_TRY(rebuild_keywords(settings));
    QM_TRY(validate_projects(settings.projects));
    QM_TRY(validate_conversations(settings.conversations));

    // Both flags are overwritten whatever the caller set: they are on together or off together.
    settings.auto_upload = settings.start_at_login = is_collection_ready(settings);
    return ok();
}

bool is_collection_ready(const Settings& settings) {
    // Enabled entries and a blank address are tested here again, so the answer also holds for a
    // record that has not been through validate_settings.
    const auto enabled = [](const auto& entry) { return entry.enabled; };
    return !settings.collector_token.empty() && !trim_white_space(settings.server_url).empty() &&
           (std::any_of(settings.projects.begin(), settings.projects.end(), enabled) ||
            std::any_of(settings.conversations.begin(), settings.conversations.end(), enabled));
}

}  // namespace qm
