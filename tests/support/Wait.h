// Bounded waiting for conditions that another process makes true.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace support {

// Polls `condition` every pollMs until it holds or timeoutMs have passed; the
// failure names `what`, so ASSERT_TRUE(WaitUntil(...)) explains itself.
::testing::AssertionResult WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs,
                                     std::string_view what, DWORD pollMs = 15);

// Runs `checks`, a block of EXPECT_ and ASSERT_ statements about what another
// process shows, until one run passes them all or timeoutMs have passed. Only
// the last run's failures are reported, so each check stays as strict as it
// is written. Another process finishes a window or a box in steps after it
// first appears: a box is shown before its icon is painted, a modal window
// before the windows it disables are disabled. A test that looks once, as
// soon as the window is there, races those steps; under emulation it loses.
// An ASSERT_ ends only the run it fails in.
void ExpectWithin(DWORD timeoutMs, const std::function<void()>& checks, DWORD pollMs = 50);

}  // namespace support
