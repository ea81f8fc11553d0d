#include "support/Wait.h"

#include <gtest/gtest-spi.h>

#include <string>

namespace support {

::testing::AssertionResult WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs,
                                     std::string_view what, DWORD pollMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (condition()) return ::testing::AssertionSuccess();
    if (GetTickCount64() - start >= timeoutMs) break;
    Sleep(pollMs);
  }
  // One last look: the condition may have become true during the final sleep.
  if (condition()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "timed out after " << timeoutMs << " ms waiting for " << what;
}

void ExpectWithin(DWORD timeoutMs, const std::function<void()>& checks, DWORD pollMs) {
  const ULONGLONG start = GetTickCount64();
  // The runs before the last are rehearsals: their failures are caught here
  // (in this thread only) and dropped.
  while (GetTickCount64() - start < timeoutMs) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter rehearsal(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      checks();
    }
    int failed = 0;
    for (int i = 0; i < failures.size(); ++i) failed += failures.GetTestPartResult(i).failed();
    if (failed == 0) return;
    Sleep(pollMs);
  }
  SCOPED_TRACE("the last of the runs in " + std::to_string(timeoutMs) + " ms");
  checks();
}

}  // namespace support
