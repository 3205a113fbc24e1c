/*
 * Keeps idle statements in one stack per SQL text, with count_ as the total over all stacks, so
 * the two must change together.
 */
#include "common/sqlite_statement_cache.h"

#include <utility>

namespace qm::sql {

StatementCache::~StatementCache() {
    for (auto& [key, stmts] : idle_) {
        for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    }
}

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    auto it = idle_.find(sql);
    // A text's entry stays after its last statement is taken, so its list can be empty.
    if (it == idle_.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    --count_;
    return stmt;
}

void StatementCache::give_back(std::string key, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (count_ >= kMaxIdle) {
        sqlite3_finalize(stmt);
        return;
    }
    idle_[std::move(key)].push_back(stmt);
    ++count_;
}

}  // namespace qm::sql
