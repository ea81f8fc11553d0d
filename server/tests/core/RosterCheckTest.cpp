/*
 * Tests the pre-exam warnings CheckRoster raises for a parsed roster, and IdCardCheckCharacter on
 * its own. Warnings come in line order, and of two equal ID-card numbers only the later line is
 * flagged.
 */
#include "core/RosterCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace exam {
namespace {

TEST(RosterCheck, WarnsOfWhatAnExamOfficeShouldLookAtBeforeTheExam) {
  const Roster roster = Roster::Parse(
      "准考证号,身份证号,姓名\n"
      "2024000001,110101199003076632,张伟\n"     // line 2: fine
      "2024000002,110101199003076632,李娜\n"     // line 3: same ID-card number as line 2
      "2024000003,1.10101E+17,王芳\n"            // line 4: scientific notation
      "2024000004,110101199003076631,刘洋\n"     // line 5: wrong check character
      "20240005,110101199003074477,陈静\n"       // line 6: shorter candidate number
      "2024000006,11010119900307447x,杨磊\n");   // line 7: lower-case x that is wrong anyway
  const auto warnings = CheckRoster(roster);
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(warnings[0].line, 3);
  EXPECT_EQ(warnings[0].reason, "ID-card number 110101199003076632 also on line 2");
  EXPECT_EQ(warnings[1].line, 4);
  EXPECT_NE(warnings[1].reason.find("scientific notation"), std::string::npos);
  EXPECT_EQ(warnings[2].line, 5);
  EXPECT_EQ(warnings[2].reason, "ID-card number 110101199003076631 fails its check character (expected 2)");
  EXPECT_EQ(warnings[3].line, 6);
  EXPECT_EQ(warnings[3].reason, "candidate number 20240005 has 8 characters, most have 10");
  EXPECT_EQ(warnings[4].line, 7);
  EXPECT_EQ(warnings[4].reason, "ID-card number 11010119900307447x fails its check character (expected 7)");
}

TEST(RosterCheck, CheckCharactersFollowGb11643) {
  struct Case {
    std::string_view first17;
    char check;
  };
  // The second case expects X, the character GB 11643 uses for a check value of 10.
  const Case cases[] = {{"11010119900307663", '2'}, {"11010519491231002", 'X'}, {"44052418800101001", '4'},
                        {"11010119900307447", '7'}};
  for (const auto& [first17, check] : cases) EXPECT_EQ(IdCardCheckCharacter(first17), check) << first17;
}

}  // namespace
}  // namespace exam
