/*
 * Admits one long job at a time by switching the busy flag from false to true in a single atomic
 * step, so of two simultaneous callers only one gets the guard.
 */
#include "service/service.h"

namespace qm {

Result<BusyGuard> Service::try_begin_busy() {
    bool expected = false;
    if (!busy_->compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return Error(kBusyText);
    return BusyGuard(busy_);
}

}  // namespace qm
