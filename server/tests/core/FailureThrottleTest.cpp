/*
 * Exercises FailureThrottle with scripted steps, each recording a failure or checking IsBlocked
 * for an address at a given second after kStart. The scenarios pin the rules. Ten failures within
 * the last 60 s block an address until 60 s after the tenth. A failure exactly 60 s old no longer
 * counts. Failures while blocked do not extend the block, and counting starts afresh after it.
 * Addresses are never pooled. A check also forgets addresses whose failures have aged out, keeping
 * blocked ones, and maxFailures 0 disables blocking.
 */
#include "core/FailureThrottle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

// Every time used lies at least a day after SteadyTime{}, so looking a minute back from any step
// never reaches before the clock's zero.
const SteadyTime kStart = SteadyTime{} + std::chrono::hours(24);

SteadyTime At(int second) { return kStart + std::chrono::seconds(second); }

struct Step {
  enum class Action { Fail, ExpectBlocked, ExpectOpen };
  Action action;
  int second;
  // The default address lets most steps leave it out.
  std::string_view address = "10.0.0.1";
};

// Failures at from, from+every and so on, count times. FailEvery(0, 6, 10), for example, fails at
// 0, 6, …, 54.
std::vector<Step> FailEvery(int from, int every, int count) {
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) steps.push_back({Step::Action::Fail, from + i * every});
  return steps;
}

// Takes the first list by value and appends the second to that copy.
std::vector<Step> Join(std::vector<Step> first, const std::vector<Step>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<Step> Then(std::vector<Step> steps, std::initializer_list<Step> more) {
  steps.insert(steps.end(), more);
  return steps;
}

TEST(FailureThrottle, TenFailuresWithinAMinuteBlockTheNextMinute) {
  using enum Step::Action;
  struct Scenario {
    std::string_view label;
    std::vector<Step> steps;
  };
  // Worked numbers. With failures every 6 s from 0 to 54, the tenth (at 54) blocks until 54+60 =
  // 114: still blocked at 113, open at 114. Every 7 s, the tenth falls at 63, when the one at 0 is
  // 63 s old, leaving nine in the window. With nine at 0–8 and one at 60, the one at 0 is exactly
  // 60 s old and drops out, so a second failure at 60 is needed to reach ten.
  const Scenario scenarios[] = {
      {"ten failures spread over 54 s block until a minute after the tenth",
       Then(FailEvery(0, 6, 10), {{ExpectBlocked, 54}, {ExpectBlocked, 113}, {ExpectOpen, 114}})},
      {"nine failures do not block", Then(FailEvery(0, 1, 9), {{ExpectOpen, 9}, {ExpectOpen, 30}})},
      {"a failure a minute old no longer counts",
       Then(Join(FailEvery(0, 1, 1), FailEvery(60, 1, 9)), {{ExpectOpen, 68}, {Fail, 69}, {ExpectBlocked, 69}})},
      {"a failure exactly a minute old no longer counts",
       Then(FailEvery(0, 1, 9), {{Fail, 60}, {ExpectOpen, 60}, {Fail, 60}, {ExpectBlocked, 60}})},
      {"ten failures over 63 s do not block", Then(FailEvery(0, 7, 10), {{ExpectOpen, 63}})},
      {"failures while blocked do not extend the block",
       Then(FailEvery(0, 1, 10), {{Fail, 30}, {Fail, 68}, {ExpectBlocked, 68}, {ExpectOpen, 69}})},
      {"the count starts afresh after a block",
       Then(Join(FailEvery(0, 1, 10), FailEvery(70, 1, 9)), {{ExpectOpen, 78}, {Fail, 79}, {ExpectBlocked, 79}})},
      {"other addresses are not affected",
       Then(FailEvery(0, 1, 10), {{ExpectBlocked, 10}, {ExpectOpen, 10, "10.0.0.2"}, {ExpectOpen, 10, "::1"}})},
      {"failures from different addresses are not pooled",
       {{Fail, 0, "10.0.0.2"}, {Fail, 0, "10.0.0.3"}, {Fail, 0, "10.0.0.4"}, {Fail, 0, "10.0.0.5"},
        {Fail, 0, "10.0.0.6"}, {Fail, 0, "10.0.0.7"}, {Fail, 0, "10.0.0.8"}, {Fail, 0, "10.0.0.9"},
        {Fail, 0, "10.0.0.10"}, {Fail, 0, "10.0.0.11"}, {ExpectOpen, 1, "10.0.0.11"}, {ExpectOpen, 1}}},
  };
  for (const auto& [label, steps] : scenarios) {
    // A fresh throttle for each scenario, so no scenario sees another's failures.
    FailureThrottle throttle;
    for (const Step& step : steps) {
      switch (step.action) {
        case Fail:
          throttle.RecordFailure(step.address, At(step.second));
          break;
        case ExpectBlocked:
          EXPECT_TRUE(throttle.IsBlocked(step.address, At(step.second))) << label << " at " << step.second << " s";
          break;
        case ExpectOpen:
          EXPECT_FALSE(throttle.IsBlocked(step.address, At(step.second))) << label << " at " << step.second << " s";
          break;
      }
    }
  }
}

TEST(FailureThrottle, ForgetsQuietAddressesButNotBlockedOnes) {
  FailureThrottle throttle;
  for (int i = 0; i < 1000; ++i) {
    throttle.RecordFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), At(0));
  }
  for (int i = 0; i < 10; ++i) throttle.RecordFailure("10.9.9.9", At(30));
  EXPECT_EQ(throttle.TrackedAddressCount(), 1001u);

  EXPECT_FALSE(throttle.IsBlocked("10.2.0.1", At(61)));
  EXPECT_EQ(throttle.TrackedAddressCount(), 1u);
  EXPECT_TRUE(throttle.IsBlocked("10.9.9.9", At(61)));
}

TEST(FailureThrottle, ZeroMaximumTurnsItOff) {
  // With maxFailures 0, even 100 failures at one instant never block.
  FailureThrottle throttle({.maxFailures = 0});
  for (int i = 0; i < 100; ++i) throttle.RecordFailure("10.0.0.1", At(0));
  EXPECT_FALSE(throttle.IsBlocked("10.0.0.1", At(0)));
}

}  // namespace
}  // namespace exam
