#pragma once

#include <sodium.h>

namespace qm {

// Initialises libsodium once per process (safe from many threads); false when it cannot start.
inline bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace qm
