#include "scanner/scan_batch.h"

namespace qm {

Status ScanBatch::ready() {
    // A failure SQLite answers by rolling the whole transaction back (a full disk, an I/O error)
    // leaves nothing to commit.
    if (tx_ && sqlite3_get_autocommit(db_.raw()) != 0) tx_.reset();
    if (tx_ && std::chrono::steady_clock::now() - opened_ >= open_for_) QM_TRY(commit());
    if (!tx_) {
        QM_TRY_ASSIGN(sql::Transaction tx, sql::Transaction::begin(db_));
        tx_.emplace(std::move(tx));
        opened_ = std::chrono::steady_clock::now();
    }
    return ok();
}

Status ScanBatch::atomically(const std::function<Status()>& work) {
    QM_TRY(ready());
    QM_TRY(db_.exec("SAVEPOINT scan_file"));
    Status done = work();
    if (done.ok()) return db_.exec("RELEASE scan_file");
    if (sqlite3_get_autocommit(db_.raw()) == 0) (void)db_.exec("ROLLBACK TO scan_file; RELEASE scan_file");
    return done;
}

Status ScanBatch::commit() {
    if (!tx_) return ok();
    if (sqlite3_get_autocommit(db_.raw()) != 0) {
        tx_.reset();
        return ok();
    }
    const auto start = std::chrono::steady_clock::now();
    QM_TRY(tx_->commit());
    tx_.reset();
    const std::chrono::steady_clock::duration took = std::chrono::steady_clock::now() - start;
    open_for_ = std::clamp<std::chrono::steady_clock::duration>(10 * took, interval_, longest_);
    return ok();
}

}  // namespace qm
