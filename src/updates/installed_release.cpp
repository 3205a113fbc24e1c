/*
 * Keeps the version text of the last installed release in the archive's meta table, opening the
 * store anew for each read or write, and compares it with an offered release and the running
 * program.
 */
#include "updates/installed_release.h"

#include "common/version.h"
#include "store/store.h"

namespace qm {
namespace {

// By version order (build metadata counts), or byte for byte when either does not parse.
bool same_version(std::string_view a, std::string_view b) {
    const auto left = parse_server_version(a);
    const auto right = parse_server_version(b);
    if (!left.ok() || !right.ok()) return a == b;
    return *left == *right;
}

}  // namespace

Status remember_installed_release(const std::filesystem::path& database, std::string_view version) {
    QM_TRY_ASSIGN(Store store, open_store(database));
    return meta_set(store, kInstalledReleaseKey, version);
}

Result<std::optional<std::string>> installed_release(const std::filesystem::path& database) {
    QM_TRY_ASSIGN(Store store, open_store(database));
    return meta_get(store, kInstalledReleaseKey);
}

bool repeats_installation(const std::optional<std::string>& installed, std::string_view offered) {
    return installed && same_version(*installed, offered) && !same_version(*installed, program_version_text());
}

}  // namespace qm
