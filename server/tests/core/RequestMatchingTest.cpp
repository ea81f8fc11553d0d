/*
 * Tests how a raw request is parsed and matched. SplitRequest lists a split at every place the
 * lower-case separator "fg" starts, in order. IdCardNumbersMatch compares exactly, except for the
 * case of a final X. MatchRequest judges those splits against the roster. A request with no split,
 * or one over kMaxRequestBytes, is Malformed. FoldFullWidth turns full-width digits and X into
 * ASCII, moving through the bytes in lead-and-trail pairs.
 */
#include "core/RequestMatching.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace exam {
namespace {

using namespace std::string_view_literals;

TEST(SplitRequest, OffersEveryOccurrenceOfTheSeparator) {
  struct Case {
    std::string_view request;
    std::vector<RequestSplit> splits;
  };
  // The separator is looked for at every byte, so occurrences may overlap. "7fgfg1fg2" has fg at
  // offsets 1, 3 and 6, giving three splits. An upper-case FG gives none, and spaces around the
  // separator stay in the parts.
  const Case cases[] = {
      {"2024001fg110101", {{"2024001", "110101"}}},
      {"7fgfg1fg2", {{"7", "fg1fg2"}, {"7fg", "1fg2"}, {"7fgfg1", "2"}}},
      {"fg", {{"", ""}}},
      {"fgg", {{"", "g"}}},
      {"ffgg", {{"f", "g"}}},
      {"2024001FG110101", {}},
      {"2024001 fg 110101", {{"2024001 ", " 110101"}}},
      {"", {}},
  };
  for (const auto& [request, splits] : cases) {
    EXPECT_EQ(SplitRequest(request), splits) << request;
  }
}

TEST(IdCardNumbersMatch, OnlyTheFinalXIgnoresCase) {
  struct Case {
    std::string_view onRoster;
    std::string_view typed;
    bool match;
  };
  // Only the final character may differ in case, and only as X/x. An x in the middle, or a
  // different leading letter, fails. A trailing space or a missing digit also fails, so nothing is
  // trimmed.
  const Case cases[] = {
      {"11010119900307663X", "11010119900307663X", true},
      {"11010119900307663X", "11010119900307663x", true},
      {"11010119900307663x", "11010119900307663X", true},
      {"110101199003076634", "110101199003076634", true},
      {"11010119900307663X", "11010119900307663Y", false},
      {"11010119900307663X", "110101199003076634", false},
      {"1101011990030766X3", "1101011990030766x3", false},
      {"A01X", "a01x", false},
      {"11010119900307663X", "11010119900307663X ", false},
      {"11010119900307663X", "1101011990030766X", false},
      {"11010119900307663X", "", false},
  };
  for (const auto& [onRoster, typed, match] : cases) {
    EXPECT_EQ(IdCardNumbersMatch(onRoster, typed), match) << onRoster << " vs " << typed;
  }
}

TEST(MatchRequest, JudgesEverySplitAgainstTheRoster) {
  // The third and fourth rows put the separator inside a roster field, to show how splits that
  // fall within a field are judged.
  const Roster roster = Roster::Parse(
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n"
      "7fg,1fg2,王芳\n"
      "9,fgfg,刘洋\n");
  struct Case {
    std::string label;
    std::string request;
    MatchKind kind;
    std::string_view candidateNumber;
  };
  // Worked cases. "7fgfgX" splits as 7|fgX and 7fg|X. "7" is not on the roster, "7fg" is, and its
  // ID-card number is not X, so the result is WrongIdCardNumber for 7fg. "9fgfgfg" first splits as
  // 9|fgfg, which matches row 9 exactly. Leading spaces and a trailing CRLF stay in the parts.
  const Case cases[] = {
      {"exact", "2024001fg11010119900307663X", MatchKind::Matched, "2024001"},
      {"lower-case final x", "2024001fg11010119900307663x", MatchKind::Matched, "2024001"},
      {"wrong ID-card number", "2024001fg110101199003076634", MatchKind::WrongIdCardNumber, "2024001"},
      {"another candidate's ID-card number", "2024001fg110101199003074477", MatchKind::WrongIdCardNumber,
       "2024001"},
      {"unknown candidate", "2024999fg110101199003074477", MatchKind::UnknownCandidate, "2024999"},
      {"not trimmed", " 2024002fg110101199003074477", MatchKind::UnknownCandidate, " 2024002"},
      {"trailing line end is part of the ID", "2024002fg110101199003074477\r\n", MatchKind::WrongIdCardNumber,
       "2024002"},
      {"separator inside the candidate number", "7fgfg1fg2", MatchKind::Matched, "7fg"},
      {"separator inside the ID-card number", "9fgfgfg", MatchKind::Matched, "9"},
      {"known number found on a later split", "7fgfgX", MatchKind::WrongIdCardNumber, "7fg"},
      {"upper-case separator", "2024001FG11010119900307663X", MatchKind::Malformed, ""},
      {"no separator", "\x01\x02\xFF junk", MatchKind::Malformed, ""},
      {"empty", "", MatchKind::Malformed, ""},
      {"over 1 KiB", "2024001fg11010119900307663X" + std::string(kMaxRequestBytes, 'X'), MatchKind::Malformed,
       ""},
  };
  for (const auto& [label, request, kind, candidateNumber] : cases) {
    const MatchResult result = MatchRequest(roster, request);
    EXPECT_EQ(result.kind, kind) << label;
    EXPECT_EQ(result.candidateNumber, candidateNumber) << label;
    // The candidate pointer is set exactly when the number was found on the roster: Matched or
    // WrongIdCardNumber.
    const bool candidateExpected = kind == MatchKind::Matched || kind == MatchKind::WrongIdCardNumber;
    ASSERT_EQ(result.candidate != nullptr, candidateExpected) << label;
    if (candidateExpected) {
      EXPECT_EQ(result.candidate->candidateNumber, candidateNumber) << label;
    }
  }
}

TEST(MatchRequest, AcceptsARequestOfExactlyTheLimit) {
  // "Afg" adds 3 bytes to kMaxRequestBytes-3, so the first request is exactly at the limit and
  // matches. The second is one byte over and is Malformed.
  const std::string idCard(kMaxRequestBytes - 3, '1');
  const Roster roster = Roster::Parse("A,\"" + idCard + "\",a\n");
  EXPECT_EQ(MatchRequest(roster, "Afg" + idCard).kind, MatchKind::Matched);
  EXPECT_EQ(MatchRequest(roster, "Afg" + idCard + "1").kind, MatchKind::Malformed);
}

}  // namespace
}  // namespace exam

namespace exam {
namespace {

// Per the labels, full-width digits and X/x become ASCII, and any other two-byte character is left
// as it was. A byte that follows a lead byte is taken as that character's trail, not as a new
// lead. A lead byte with nothing after it is kept unchanged.
TEST(FoldFullWidth, TurnsFullWidthDigitsAndXIntoAscii) {
  struct Case {
    std::string_view label;
    std::string_view typed;
    std::string_view folded;
  };
  const Case cases[] = {
      {"ASCII stays", "2024001fg11010119900307663X", "2024001fg11010119900307663X"},
      {"full-width digits", "\xA3\xB2\xA3\xB0\xA3\xB2\xA3\xB4" "fg1", "2024fg1"},
      {"full-width X and x", "1fg1\xA3\xD8", "1fg1X"},
      {"full-width lower x", "1fg1\xA3\xF8", "1fg1x"},
      {"other GBK stays", "\xD5\xC5" "fg1", "\xD5\xC5" "fg1"},
      // 0xA3 as the trail byte of another character is not a lead byte.
      {"a trail byte is not a lead", "\x81\xA3\xB0", "\x81\xA3\xB0"},
      {"a lone lead byte at the end stays", "1fg1\xA3", "1fg1\xA3"},
  };
  for (const auto& [label, typed, folded] : cases) {
    EXPECT_EQ(FoldFullWidth(typed), folded) << label;
  }
}

}  // namespace
}  // namespace exam
