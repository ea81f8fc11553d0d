// The command line's rooms and seats options.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/RoomSetup.h"

namespace exam {
namespace {

// An empty error means Run is expected. Otherwise Fail is expected, and the given text need only
// appear inside the error, so the message may say more. Late entry accepts a one-digit hour such
// as 9:05 but refuses 24:00 and 0915.
TEST(RoomOptions, ParseOrFailWithOneLine) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {{"--roster", "r.csv", "--rooms", "rooms.csv", "--seat-policy", "refuse", "--late-entry-until", "9:05"}, ""},
      {{"--roster", "r.csv", "--seat-policy=warn"}, ""},
      {{"--roster", "r.csv", "--seat-policy", "strict"}, "--seat-policy is warn or refuse"},
      {{"--roster", "r.csv", "--rooms"}, "--rooms needs a value"},
      {{"--roster", "r.csv", "--rooms", "a.csv", "--rooms", "b.csv"}, "--rooms given more than once"},
      {{"--roster", "r.csv", "--late-entry-until", "24:00"}, "--late-entry-until needs a time as HH:MM"},
      {{"--roster", "r.csv", "--late-entry-until", "0915"}, "--late-entry-until needs a time as HH:MM"},
  };
  for (const auto& [arguments, error] : cases) {
    const CommandLine parsed = ParseCommandLine(arguments);
    if (error.empty()) {
      EXPECT_EQ(parsed.action, CommandLine::Action::Run) << parsed.error;
    } else {
      EXPECT_EQ(parsed.action, CommandLine::Action::Fail) << error;
      EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
    }
  }
  const ServerOptions options =
      ParseCommandLine({"--roster", "r.csv", "--rooms", "rooms.csv", "--seat-policy", "refuse"}).options;
  EXPECT_EQ(options.roomsPath, "rooms.csv");
  EXPECT_EQ(options.seatPolicy, SeatPolicy::Refuse);
  // Warn is what the seat policy is when --seat-policy is absent.
  EXPECT_EQ(ParseCommandLine({"--roster", "r.csv"}).options.seatPolicy, SeatPolicy::Warn) << "the default";
}

// SeatingPolicyFor places the HH:MM cutoff on the calendar day of the start time, as
// FormatReadableTime renders both.
TEST(RoomOptions, LateEntryIsThatTimeOnTheDayTheServerStarts) {
  const WallTime started = *ParseIsoTimestamp("2026-12-12T07:40:10.250+00:00");
  ServerOptions options;
  options.lateEntryUntil = "9:05";
  const auto after = SeatingPolicyFor(options, started).lateEntryAfter;
  ASSERT_TRUE(after.has_value());
  // substr(11) keeps the time of day after the date and its separator, and substr(0, 10) keeps the
  // date alone.
  EXPECT_EQ(FormatReadableTime(*after).substr(11), "09:05:00");
  EXPECT_EQ(FormatReadableTime(*after).substr(0, 10), FormatReadableTime(started).substr(0, 10));
  // With no --late-entry-until there is no cutoff at all.
  EXPECT_FALSE(SeatingPolicyFor(ServerOptions{}, started).lateEntryAfter.has_value());
}

}  // namespace
}  // namespace exam
