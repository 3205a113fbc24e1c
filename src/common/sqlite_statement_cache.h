#pragma once
// Idle prepared statements of one connection, by SQL text. Statements taken from it come back when
// their Statement ends; the connection finalises what is left when it closes.

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::sql {

class StatementCache {
public:
    StatementCache() = default;
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;
    ~StatementCache();

    // An idle statement prepared from `sql`, or null when there is none.
    sqlite3_stmt* take(std::string_view sql);
    // Resets `stmt`, clears its bindings and keeps it for reuse (finalises it when the cache is full).
    void give_back(std::string key, sqlite3_stmt* stmt);

private:
    static constexpr std::size_t kMaxIdle = 64;

    std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
    std::size_t count_ = 0;
};

}  // namespace qm::sql
