/*
 * Turns the JSON text of a release into a ReleaseInfo for one platform. The top level is read
 * first and its version and date are checked; only then is the package chosen, from the platform
 * map when there is one, otherwise from the top-level fields. Format errors are wrapped by
 * invalid(), while a missing package has its own category.
 */
#include "updates/release_info.h"

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/time_text.h"
#include "common/version.h"
#include "updates/updater_failure.h"

namespace qm {
namespace {

constexpr const char* kInvalid = "更新信息格式无效";
constexpr const char* kNoPackage = "更新信息中没有当前平台的更新包";

Error invalid(const Error& cause) { return updater_error(UpdaterFailure::kFormat, kInvalid, cause); }

struct Package {
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Reads into plain strings because both fields are required here, so a successful read leaves both
// optionals of `out` filled.
Status read_package(const json::Value& v, Package& out) {
    std::string url;
    std::string signature;
    QM_TRY(json::read_struct(v, "struct Package", {json::required("url", url), json::required("signature", signature)}));
    out = {std::move(url), std::move(signature)};
    return ok();
}

Result<Package> platform_package(const json::Value& platforms, std::string_view platform_key) {
    if (platforms.kind() != json::Kind::object) return invalid(json::invalid_type(platforms, "a map"));
    const json::Value* entry = nullptr;
    // The scan goes on after a match so that a second entry with the same key is refused. Entries
    // for other platforms are skipped unread, so a malformed one does not fail the description.
    for (const auto& member : platforms.as_object()) {
        if (member.key != platform_key) continue;
        if (entry != nullptr) return invalid(json::error_at(member.value, "duplicate platform `" + member.key + "`"));
        entry = &member.value;
    }
    if (entry == nullptr) return updater_error(UpdaterFailure::kPlatform, kNoPackage);
    Package package;
    if (Status read = read_package(*entry, package); !read.ok()) return invalid(read.error());
    return package;
}

}  // namespace

Result<ReleaseInfo> parse_release_description(std::string_view text, std::string_view platform_key) {
    auto parsed = json::parse(text);
    if (!parsed.ok()) return invalid(parsed.error());
    const json::Value& root = *parsed;
    if (root.kind() != json::Kind::object) return invalid(json::invalid_type(root, "struct Release"));

    ReleaseInfo release;
    // Points into `parsed`, which lives until the function returns.
    const json::Value* platforms = nullptr;
    Package top;
    Status read = json::read_struct(
        root, "struct Release",
        {json::required("version", release.version), json::nullable("notes", release.notes),
         json::nullable("pub_date", release.pub_date),
         {"platforms", json::Presence::nullable,
          [&](const json::Value& v) {
              // Only remembers the value; the lookup waits until the version and date have passed,
              // so their errors are reported first.
              platforms = &v;
              return ok();
          }},
         json::nullable("url", top.url), json::nullable("signature", top.signature)});
    if (!read.ok()) return invalid(read.error());
    if (auto version = parse_server_version(release.version); !version.ok()) return invalid(version.error());
    if (release.pub_date) {
        if (auto date = parse_rfc3339(*release.pub_date); !date.ok()) return invalid(date.error());
    }

    Package package;
    // A platform map takes precedence: top-level `url` and `signature` are then ignored, even when
    // the map has no entry for this platform.
    if (platforms != nullptr) {
        QM_TRY_ASSIGN(package, platform_package(*platforms, platform_key));
    } else if (!top.url && !top.signature) {
        return updater_error(UpdaterFailure::kPlatform, kNoPackage);
    } else if (!top.url || !top.signature) {
        // Exactly one of the two is present here, and the message names the other: with only `url`
        // given it is `signature` that is missing.
        return invalid(Error(top.url ? "missing field `signature`" : "missing field `url`"));
    } else {
        package = std::move(top);
    }
    // Both optionals hold a value on every path that gets here, so they can be dereferenced
    // unchecked.
    release.url = std::move(*package.url);
    release.signature = std::move(*package.signature);
    return release;
}

}  // namespace qm
