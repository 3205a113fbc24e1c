#include "scanner/scan_batch.h"

namespace qm {

Status ScanBatch::open() {
    // A failure SQLite answers by rolling the whole transaction back (a full disk, an I/O error)
    // leaves nothing to commit.
    if (tx_ && sqlite3_get_autocommit(db_.raw()) != 0) drop();
    if (tx_) return ok();
    QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db_));
    tx_.emplace(std::move(tx));
    opened_ = std::chrono::steady_clock::now();
    return ok();
}

Status ScanBatch::ready() {
    if (tx_ && std::chrono::steady_clock::now() - opened_ >= open_for_) QM_TRY(commit());
    return open();
}

Status ScanBatch::atomically(const std::function<Status()>& work) {
    QM_TRY(open());
    Status done = work();
    if (done.ok()) {
        holds_pieces_ = true;
        return done;
    }
    drop();
    return done;
}

Status ScanBatch::commit() {
    if (!tx_) return ok();
    if (sqlite3_get_autocommit(db_.raw()) != 0) {
        drop();
        return ok();
    }
    const auto start = std::chrono::steady_clock::now();
    QM_TRY(tx_->commit());
    tx_.reset();
    const std::chrono::steady_clock::duration took = std::chrono::steady_clock::now() - start;
    open_for_ = std::clamp<std::chrono::steady_clock::duration>(10 * took, interval_, longest_);
    holds_pieces_ = false;
    if (after_commit_) after_commit_();
    return ok();
}

void ScanBatch::drop() {
    if (holds_pieces_) dropped_earlier_ = true;
    tx_.reset();
    holds_pieces_ = false;
}

}  // namespace qm
