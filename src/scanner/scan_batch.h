#pragma once
// The scan's writes grouped into few transactions: each file's work is a piece of a transaction
// that stays open across files and is committed once it has been open for a while.
// A commit (with its sync and checkpoint) per small file would cost more than reading the file,
// and one transaction for the whole scan would keep the page's own writes waiting.
//
// A piece is not a savepoint: a savepoint copies every page its file touches aside first, and in a
// large archive each new row lands on a page of its own in the indexes on hashed keys. A failing
// piece rolls the whole open transaction back instead, and says whether it took earlier pieces
// with it; the scan then reads those files again, each in a transaction of its own.

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "common/error.h"
#include "common/sqlite.h"

namespace qm {

// How long a transaction of several files stays open before it is committed. A file whose own
// reading takes longer keeps it open that long, as it did in a transaction of its own.
inline constexpr std::chrono::milliseconds scan_commit_interval{100};
// A commit writes every page its transaction changed, and a large archive's indexes on hashed
// keys have new rows on most of their pages: a transaction also stays open ten times as long as
// the last commit took, up to this, so that commits stay a small part of a scan however large the
// archive grows. The page's own writes wait at most about this long (far below their busy timeout).
inline constexpr std::chrono::milliseconds scan_longest_commit_interval{1000};

class ScanBatch {
public:
    explicit ScanBatch(sql::Database& db, std::chrono::milliseconds interval = scan_commit_interval,
                       std::chrono::milliseconds longest = scan_longest_commit_interval)
        : db_(db), interval_(interval), longest_(std::max(interval, longest)), open_for_(interval) {}

    // Makes sure a transaction is open ("BEGIN IMMEDIATE"), committing the open one first when it
    // has been open for the interval. Called before each file.
    Status ready();
    // Runs `work` inside the open transaction (opening one if none is): all of its writes stay, or
    // none do when it fails (its error is returned), and then neither do those of the pieces before
    // it since the last commit.
    Status atomically(const std::function<Status()>& work);
    // Commits what is open. What is not committed when the batch ends is rolled back.
    Status commit();

    // Whether a failing piece rolled back pieces that had succeeded before it.
    bool dropped_earlier_pieces() const { return dropped_earlier_; }
    // Called after each commit, so that the caller can note what the kept pieces did.
    void after_commit(std::function<void()> hook) { after_commit_ = std::move(hook); }

private:
    Status open();
    // Rolls the open transaction back (or forgets one SQLite rolled back itself).
    void drop();

    sql::Database& db_;
    std::chrono::milliseconds interval_, longest_;
    std::chrono::steady_clock::duration open_for_;  // how long the open transaction stays open
    std::optional<sql::Transaction> tx_;
    std::chrono::steady_clock::time_point opened_;
    bool holds_pieces_ = false;  // the open transaction holds a piece that succeeded
    bool dropped_earlier_ = false;
    std::function<void()> after_commit_;
};

}  // namespace qm
