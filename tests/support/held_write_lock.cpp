/*
 * A second thread opens its own connection, takes the write lock and sleeps before committing,
 * while the constructor blocks on a future until the lock attempt is over.
 */
#include "support/held_write_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "common/sqlite.h"

namespace qm::test {

HeldWriteLock::HeldWriteLock(const std::filesystem::path& database, std::chrono::milliseconds hold) {
    std::promise<void> held;
    std::future<void> taken = held.get_future();
    holder_ = std::thread([this, database, hold, held = std::move(held)]() mutable {
        auto db = sql::Database::open(database.string(), SQLITE_OPEN_READWRITE);
        // IMMEDIATE takes the write lock now; a plain BEGIN would wait for the first write.
        Status locked = db.ok() ? db->exec("BEGIN IMMEDIATE") : Status(db.error());
        EXPECT_TRUE(locked.ok()) << locked.error().chain();
        // Signalled on failure too, so the constructor returns either way.
        held.set_value();
        if (!locked.ok()) return;
        std::this_thread::sleep_for(hold);
        released_ = true;  // before the commit: whoever gets the lock next sees it set
        Status committed = db->exec("COMMIT");
        EXPECT_TRUE(committed.ok()) << committed.error().chain();
    });
    taken.wait();
}

HeldWriteLock::~HeldWriteLock() { holder_.join(); }

}  // namespace qm::test
