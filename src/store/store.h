#pragma once
// The local archive: one SQLite file, created or brought up to the current schema at every open.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// One open connection to the archive with its own temporary tables (allowed_projects,
// allowed_conversations, active_target). Used by one thread; closed when destroyed.
class Store {
public:
    explicit Store(sql::Database db) : db_(std::move(db)) {}

    sql::Database& db() { return db_; }
    const sql::Database& db() const { return db_; }

private:
    sql::Database db_;
};

// Opens (creating the folder and file when missing) and upgrades the archive at `path`.
Result<Store> open_store(const std::filesystem::path& path);

// The value stored under `key`, or none when the key was never written.
Result<std::optional<std::string>> meta_get(Store& store, std::string_view key);
// Inserts `key` or replaces its value.
Status meta_set(Store& store, std::string_view key, std::string_view value);

// Runs one statement to completion; a statement that declares parameters is refused unrun.
Status execute_sql(Store& store, std::string_view sql);

}  // namespace qm
