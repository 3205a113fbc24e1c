#include "scanner/scan_connection.h"

#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

// A page cache of 32 MiB, and a checkpoint every 16 MiB of log (at 4 KiB pages).
constexpr std::string_view kScanSettings =
    "PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-32768; PRAGMA wal_autocheckpoint=4096;";

Result<std::int64_t> pragma_value(sql::Database& db, const char* name) {
    QM_TRY_ASSIGN(sql::Statement q, db.prepare(std::string("PRAGMA ") + name));
    QM_TRY_ASSIGN(const bool row, q.step());
    if (!row) return Error(std::string("无法读取数据库设置 ") + name);
    return q.column_int64(0);
}

struct TempObject {
    std::string type, name, sql;
};

// Every temporary table, index, trigger and view with the text that made it; tables first.
Result<std::vector<TempObject>> temp_objects(sql::Database& db) {
    QM_TRY_ASSIGN(sql::Statement q, db.prepare("SELECT type,name,sql FROM temp.sqlite_master WHERE sql IS NOT NULL "
                                               "ORDER BY type<>'table',rowid"));
    std::vector<TempObject> objects;
    for (;;) {
        QM_TRY_ASSIGN(const bool row, q.step());
        if (!row) return objects;
        objects.push_back({q.column_text(0), q.column_text(1), q.column_text(2)});
    }
}

std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The text that makes the object again among the temporary ones: SQLite keeps it as "CREATE TABLE
// name...", "CREATE INDEX name..." and so on.
std::string temp_sql(const TempObject& o) {
    const std::string_view text = o.sql;
    for (const std::string_view kind : {"CREATE INDEX ", "CREATE UNIQUE INDEX "}) {
        if (text.starts_with(kind)) return std::string(kind) + "temp." + std::string(text.substr(kind.size()));
    }
    constexpr std::string_view create = "CREATE ";
    if (!text.starts_with(create)) return o.sql;
    return "CREATE TEMP " + std::string(text.substr(create.size()));
}

// Changes temp_store by `settings`, and makes the temporary objects again, with their rows, which
// wait meanwhile in a database of their own.
Status switch_temp_store(sql::Database& db, const std::string& settings) {
    QM_TRY_ASSIGN(const std::vector<TempObject> objects, temp_objects(db));
    QM_TRY(db.exec("ATTACH ':memory:' AS scan_kept"));
    Status moved = [&]() -> Status {
        for (const TempObject& o : objects) {
            if (o.type == "table") {
                QM_TRY(db.exec("CREATE TABLE scan_kept." + sql_name(o.name) + " AS SELECT * FROM temp." + sql_name(o.name)));
            }
        }
        QM_TRY(db.exec(settings));
        for (const TempObject& o : objects) {
            QM_TRY(db.exec(temp_sql(o)));
            if (o.type == "table") {
                QM_TRY(db.exec("INSERT INTO temp." + sql_name(o.name) + " SELECT * FROM scan_kept." + sql_name(o.name)));
            }
        }
        return ok();
    }();
    const Status detached = db.exec("DETACH scan_kept");
    QM_TRY(moved);
    return detached;
}

}  // namespace

Result<ScanConnection> ScanConnection::begin(Store& store) {
    auto& db = store.db();
    Usual usual;
    QM_TRY_ASSIGN(usual.synchronous, pragma_value(db, "synchronous"));
    QM_TRY_ASSIGN(usual.temp_store, pragma_value(db, "temp_store"));
    QM_TRY_ASSIGN(usual.cache_size, pragma_value(db, "cache_size"));
    QM_TRY_ASSIGN(usual.wal_autocheckpoint, pragma_value(db, "wal_autocheckpoint"));
    ScanConnection scan(store, usual);
    QM_TRY(switch_temp_store(db, std::string(kScanSettings)));
    return scan;
}

ScanConnection::ScanConnection(ScanConnection&& other) noexcept
    : store_(other.store_), usual_(std::exchange(other.usual_, std::nullopt)) {}

ScanConnection::~ScanConnection() { (void)end(); }

Status ScanConnection::end() {
    if (!usual_) return ok();
    const Usual usual = *usual_;
    usual_.reset();
    auto& db = store_->db();
    return switch_temp_store(db, "PRAGMA synchronous=" + std::to_string(usual.synchronous) + "; PRAGMA temp_store=" +
                                     std::to_string(usual.temp_store) + "; PRAGMA cache_size=" +
                                     std::to_string(usual.cache_size) + "; PRAGMA wal_autocheckpoint=" +
                                     std::to_string(usual.wal_autocheckpoint) + ";");
}

}  // namespace qm
