/*
 * Plays scripted steps through LoginJudge::Handle and compares each reason by name. An empty
 * request stands for the connection closing, which goes to ConnectionClosed. A candidate's seat is
 * held by one address until that address's last connection closes. Logging in as someone else
 * gives up the seat; a failed attempt does not. Ten wrong guesses (a wrong ID-card number or an
 * unknown candidate) block an address for a minute, and during the block even correct requests and
 * junk are Throttled. HeldElsewhere and Malformed are not counted as guesses.
 */
#include "core/LoginJudge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

const SteadyTime kStart = SteadyTime{} + std::chrono::hours(24);

// kZhangWeiWrongId names a candidate on the roster with an ID-card number not on the roster.
// kNobody names no candidate at all.
constexpr std::string_view kZhangWei = "2024001fg11010119900307663X";
constexpr std::string_view kLiNa = "2024002fg110101199003074477";
constexpr std::string_view kZhangWeiWrongId = "2024001fg110101199003076634";
constexpr std::string_view kNobody = "2024999fg110101199003076634";

const Roster& TestRoster() {
  static const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n");
  return roster;
}

struct Step {
  ConnectionId connection;
  std::string_view address;
  std::string_view request;  // empty: the connection closes
  LoginReason expected = LoginReason::Accepted;
  int second = 0;
};

// The empty request is what makes Play call ConnectionClosed; the expected reason is never checked
// for a close.
Step Close(ConnectionId connection) { return {connection, "", "", LoginReason::Accepted}; }

std::vector<Step> Repeat(int times, const Step& step) { return std::vector<Step>(times, step); }

struct Scenario {
  std::string_view label;
  std::vector<Step> steps;
  bool allowSecondLogin = false;
};

// Each scenario gets its own judge, so seats and throttling never carry over between scenarios.
// Comparing with ToString makes a failure print reason names rather than numbers.
void Play(const Scenario& scenario) {
  LoginJudge service(TestRoster(), {.allowSecondLogin = scenario.allowSecondLogin});
  int index = 0;
  for (const Step& step : scenario.steps) {
    ++index;
    if (step.request.empty()) {
      service.ConnectionClosed(step.connection);
      continue;
    }
    const LoginOutcome outcome =
        service.Handle(step.connection, step.address, step.request, kStart + std::chrono::seconds(step.second));
    EXPECT_EQ(ToString(outcome.reason), ToString(step.expected)) << scenario.label << ", step " << index;
  }
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> steps;
  for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
  return steps;
}

using enum LoginReason;

TEST(HeldLogins, OneCandidateLogsInAtOneWorkstationAtATime) {
  const Scenario scenarios[] = {
      {"another address is refused while the first stays connected",
       {{1, "10.0.0.1", kZhangWei}, {2, "10.0.0.2", kZhangWei, HeldElsewhere}, {1, "10.0.0.1", kZhangWei}}},
      {"the same address may log in again on a new connection",
       {{1, "10.0.0.1", kZhangWei}, {2, "10.0.0.1", kZhangWei}, {2, "10.0.0.1", kZhangWei}}},
      {"the seat frees when its connection closes",
       {{1, "10.0.0.1", kZhangWei}, Close(1), {2, "10.0.0.2", kZhangWei}, {3, "10.0.0.1", kZhangWei, HeldElsewhere}}},
      {"the seat is held until the address's last connection closes",
       {{1, "10.0.0.1", kZhangWei},
        {2, "10.0.0.1", kZhangWei},
        Close(1),
        {3, "10.0.0.2", kZhangWei, HeldElsewhere},
        Close(2),
        {3, "10.0.0.2", kZhangWei}}},
      {"logging in as someone else gives up the first seat",
       {{1, "10.0.0.1", kZhangWei}, {1, "10.0.0.1", kLiNa}, {2, "10.0.0.2", kZhangWei},
        {3, "10.0.0.3", kLiNa, HeldElsewhere}}},
      {"a failed attempt keeps the seat one already has",
       {{1, "10.0.0.1", kZhangWei}, {1, "10.0.0.1", kNobody, UnknownCandidate}, {2, "10.0.0.2", kZhangWei, HeldElsewhere}}},
      {"a refused second seat takes nothing",
       {{1, "10.0.0.1", kZhangWei}, {2, "10.0.0.2", kZhangWei, HeldElsewhere}, Close(1), Close(2),
        {3, "10.0.0.3", kZhangWei}}},
      {"closing a connection that never logged in changes nothing",
       {{1, "10.0.0.1", kZhangWei}, Close(2), {3, "10.0.0.2", kZhangWei, HeldElsewhere}}},
      {"allowed second seats are accepted",
       {{1, "10.0.0.1", kZhangWei}, {2, "10.0.0.2", kZhangWei}, {3, "10.0.0.3", kZhangWei}},
       true},
      {"refused second seats are not guesses and do not throttle",
       Join({{{1, "10.0.0.1", kZhangWei}}, Repeat(12, {2, "10.0.0.2", kZhangWei, HeldElsewhere}),
             {{2, "10.0.0.2", kLiNa}}})},
  };
  for (const Scenario& scenario : scenarios) Play(scenario);
}

TEST(LoginJudge, WrongGuessesAreThrottledPerAddress) {
  const Scenario scenarios[] = {
      {"the eleventh attempt is throttled even with the right numbers",
       Join({Repeat(5, {1, "10.0.0.9", kZhangWeiWrongId, WrongIdCardNumber}),
             Repeat(5, {1, "10.0.0.9", kNobody, UnknownCandidate}),
             {{1, "10.0.0.9", kZhangWei, Throttled, 1}, {2, "10.0.0.1", kZhangWei}}})},
      {"the block lasts a minute",
       Join({Repeat(10, {1, "10.0.0.9", kNobody, UnknownCandidate}),
             {{1, "10.0.0.9", kLiNa, Throttled, 59}, {1, "10.0.0.9", kLiNa, Accepted, 60}}})},
      {"junk is not a guess",
       Join({Repeat(30, {1, "10.0.0.9", "\x01\x02 no separator", Malformed}), {{1, "10.0.0.9", kLiNa}}})},
      {"junk from a throttled address is still throttled",
       Join({Repeat(10, {1, "10.0.0.9", kNobody, UnknownCandidate}), {{1, "10.0.0.9", "junk", Throttled}}})},
  };
  for (const Scenario& scenario : scenarios) Play(scenario);
}

TEST(LoginJudge, OutcomeCarriesWhatTheAuditLogNeeds) {
  LoginJudge service(TestRoster(), {});
  const LoginOutcome accepted = service.Handle(1, "10.0.0.1", kZhangWei, kStart);
  // An accepted outcome points at the roster entry, so the audit line can carry the name.
  ASSERT_NE(accepted.candidate, nullptr);
  EXPECT_EQ(accepted.candidate->name, "张伟");
  EXPECT_EQ(accepted.candidateNumber, "2024001");

  // A wrong ID-card number still identifies the candidate whose number was typed.
  const LoginOutcome wrong = service.Handle(2, "10.0.0.2", kZhangWeiWrongId, kStart);
  ASSERT_NE(wrong.candidate, nullptr);
  EXPECT_EQ(wrong.candidate->name, "张伟");

  const LoginOutcome second = service.Handle(2, "10.0.0.2", kZhangWei, kStart);
  EXPECT_EQ(second.reason, HeldElsewhere);
  // A HeldElsewhere detail names the address holding the seat.
  EXPECT_EQ(second.detail, "already logged in from 10.0.0.1");

  const LoginOutcome unknown = service.Handle(3, "10.0.0.3", kNobody, kStart);
  // An unknown candidate has no roster entry, but the typed number is still reported.
  EXPECT_EQ(unknown.candidate, nullptr);
  EXPECT_EQ(unknown.candidateNumber, "2024999");

  // 2000 bytes is over the limit, so the request is Malformed with the size as its detail.
  const LoginOutcome junk = service.Handle(3, "10.0.0.3", std::string(2000, 'f'), kStart);
  EXPECT_EQ(junk.reason, Malformed);
  EXPECT_EQ(junk.detail, "request over 1 KiB");

  for (int i = 0; i < 10; ++i) service.Handle(4, "10.0.0.4", kNobody, kStart);
  const LoginOutcome throttled = service.Handle(4, "10.0.0.4", kLiNa, kStart);
  EXPECT_EQ(throttled.reason, Throttled);
  EXPECT_EQ(throttled.candidate, nullptr) << "the roster must not be consulted";
  // While throttled, the number is still taken from the request for the audit log, but the
  // candidate stays null.
  EXPECT_EQ(throttled.candidateNumber, "2024002");
}

}  // namespace
}  // namespace exam
