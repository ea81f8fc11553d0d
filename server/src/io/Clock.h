#pragma once

// The clocks, read by the adapters and handed to the session, which owns none.

#include <chrono>

#include "core/SessionEvents.h"

namespace exam {

inline Instant InstantNow() { return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }

}  // namespace exam
