// The room plan and the roster's room and seat columns: what loads, what is
// refused with its line, and what --check warns about.
#include "core/RoomPlan.h"
#include "io/SpreadsheetFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "CsvFileTestSupport.h"
#include "common/FileProblem.h"

namespace exam {
namespace {

TEST(RoomPlanParse, EveryErrorNamesItsLineAndReason) {
  const csv_test::RejectedFile cases[] = {
      {"address in two seats", "考场,座位号,IP地址\n1,01,10.0.0.1\n1,02,10.0.0.2\n2,01,10.0.0.1\n", 4,
       "address 10.0.0.1 is also 1 seat 01 (line 2)"},
      {"seat twice in a room", "room,seat,address\nA,01,10.0.0.1\nA,01,10.0.0.2\n", 3, "A seat 01 is also on line 2"},
      {"two seats in one place", "room,seat,address,row,column\nA,01,10.0.0.1,1,1\nA,02,10.0.0.2,1,1\n", 3,
       "row 1 column 1 of room A is also on line 2"},
      {"no address column", "考场,座位号,行,列\nA,01,1,1\n", 1, "the header has no address (IP地址) column"},
      {"no header at all", "A,01,10.0.0.1\n", 1, "the header has no room (考场) column"},
      {"column named twice", "room,考场,seat,address\n", 1, "column '考场' given twice"},
      {"row without column in the header", "room,seat,address,row\n", 1, "row column without a column column"},
      {"row without column in a line", "room,seat,address,row,column\nA,01,10.0.0.1,2,\n", 2,
       "has a row or a column but not both"},
      {"row not a number", "room,seat,address,row,column\nA,01,10.0.0.1,二,1\n", 2,
       "row '二' is not a number from 1 to 999"},
      {"host name instead of an address", "room,seat,address\nA,01,pc-01\n", 2,
       "address 'pc-01' is not an IP address as the server sees it"},
      {"leading zero the peer address never has", "room,seat,address\nA,01,10.0.0.01\n", 2, "is not an IP address"},
      {"empty seat", "room,seat,address\nA,,10.0.0.1\n", 2, "empty seat"},
      {"empty room", "room,seat,address\n,01,10.0.0.1\n", 2, "empty room"},
      {"broken quote", "room,seat,address\n\"A,01,10.0.0.1\n", 2, "quoted field is not closed"},
      {"header only", "room,seat,address\n", 0, "the plan has no seats"},
      {"UTF-16", "\xFF\xFE" "r\x00", 1, "file is UTF-16"},
  };
  // The lambda discards what Parse returns, since every case here is expected to throw FileError.
  csv_test::ExpectEachRejected<FileError>(cases, [](std::string_view bytes) { RoomPlan::Parse(bytes); });
}

// All four cases spell the same two-seat plan, so one set of expectations covers several things:
// header names in Chinese or English, header case and surrounding spaces, column order, a BOM with
// CRLF line ends, and GBK bytes. It also checks the encoding Parse reports for each. The second
// case trims the seat cell ' 02 ' and lets a line end before its row and column cells.
TEST(RoomPlanParse, FindsColumnsByTheirNamesInAnyOrderAndEncoding) {
  struct Case {
    std::string_view label;
    std::string_view bytes;
    RosterEncoding encoding;
  };
  // The same two seats each time: room 第1考场, seats 01 (placed) and 02 (not).
  const Case cases[] = {
      {"Chinese names", "考场,座位号,IP地址,行,列\n第1考场,01,127.0.1.1,1,2\n第1考场,02,127.0.1.2,,\n",
       RosterEncoding::Utf8},
      {"English in any case, spaces, other order, BOM",
       "\xEF\xBB\xBF Address ,SEAT,Room,Column,row\r\n127.0.1.1,01,第1考场,2,1\r\n127.0.1.2, 02 ,第1考场\r\n",
       RosterEncoding::Utf8WithBom},
      {"the other Chinese names", "考场号,座号,地址\n第1考场,01,127.0.1.1\n第1考场,02,127.0.1.2\n",
       RosterEncoding::Utf8},
      {"GBK as a spreadsheet saves it",
       "\xBF\xBC\xB3\xA1,\xD7\xF9\xCE\xBB\xBA\xC5,IP\xB5\xD8\xD6\xB7\n"
       "\xB5\xDA" "1\xBF\xBC\xB3\xA1,01,127.0.1.1\n\xB5\xDA" "1\xBF\xBC\xB3\xA1,02,127.0.1.2\n",
       RosterEncoding::Gbk},
  };
  for (const auto& [label, bytes, encoding] : cases) {
    const RoomPlan plan = RoomPlan::Parse(bytes);
    EXPECT_EQ(plan.Encoding(), encoding) << label;
    // ASSERT rather than EXPECT, so a case with the wrong seat count stops before Seats()[1] is
    // read.
    ASSERT_EQ(plan.Seats().size(), 2U) << label;
    EXPECT_EQ(plan.Rooms(), std::vector<std::string>{"第1考场"}) << label;
    const PlanSeat* first = plan.AtAddress("127.0.1.1");
    ASSERT_NE(first, nullptr) << label;
    EXPECT_EQ(first->room, "第1考场") << label;
    EXPECT_EQ(first->seat, "01") << label;
    // Find returns a pointer into Seats(), and seat 02 is the second line in every case. This
    // shows both the lookup by room and seat text and that Seats() keeps file order.
    EXPECT_EQ(plan.Find("第1考场", "02"), &plan.Seats()[1]) << label;
    EXPECT_EQ(plan.Find("第1考场", "2"), nullptr) << label << ": seats are compared as text";
    // Empty or missing row and column cells leave row unset rather than zero.
    EXPECT_FALSE(plan.Seats()[1].row.has_value()) << label;
    EXPECT_TRUE(plan.Warnings().empty()) << label;
  }
  // In the first case the 行 and 列 cells are 1 and 2, so the seat is row 1, column 2.
  EXPECT_EQ(RoomPlan::Parse(cases[0].bytes).Seats()[0].column, 2);
}

TEST(RoomPlanParse, UnknownColumnsAreIgnoredWithAWarning) {
  const RoomPlan plan = RoomPlan::Parse("room,seat,address,备注\nA,01,10.0.0.1,靠窗\n");
  ASSERT_EQ(plan.Warnings().size(), 1U);
  EXPECT_EQ(plan.Warnings()[0].line, 1);
  EXPECT_EQ(plan.Warnings()[0].reason, "column '备注' is not one the plan uses; ignored");
  EXPECT_NE(plan.AtAddress("10.0.0.1"), nullptr);
}

// Room and seat are optional columns after the three the roster needs. An unknown header such as
// 性别 goes to IgnoredColumns, a candidate line may end after the name, and seat cells are trimmed.
// In the GBK case the first three header cells are arbitrary text, yet the room and seat columns
// are still found by their names and the name is converted to UTF-8.
TEST(RosterSeats, RoomAndSeatColumnsFollowTheThree) {
  const Roster roster = Roster::Parse(
      "准考证号,身份证号,姓名,性别,考场,座位号\n"
      "2024001,1,张伟,男,第1考场, 01 \n"
      "2024002,2,李娜,女\n"
      "2024003,3,王芳,女,第2考场,01\n");
  ASSERT_EQ(roster.Candidates().size(), 3U);
  EXPECT_EQ(roster.Candidates()[0].room, "第1考场");
  EXPECT_EQ(roster.Candidates()[0].seat, "01") << "trimmed";
  EXPECT_EQ(roster.Candidates()[1].seat, "") << "a row may leave its seat out";
  EXPECT_EQ(roster.Candidates()[2].room, "第2考场");
  EXPECT_EQ(roster.IgnoredColumns(), std::vector<std::string>{"性别"});
  EXPECT_EQ(roster.HeaderLine(), 1);

  const Roster english = Roster::Parse("number,id,name,Room,SEAT\n2024001,1,a,A,7\n");
  EXPECT_EQ(english.Candidates()[0].room, "A");
  EXPECT_EQ(english.Candidates()[0].seat, "7");
  EXPECT_TRUE(english.IgnoredColumns().empty());

  const Roster gbk = Roster::Parse("a,b,c,\xBF\xBC\xB3\xA1,\xD7\xF9\xBA\xC5\n2024001,1,\xD5\xC5,\xB5\xDA" "1\xBF\xBC\xB3\xA1,01\n");
  EXPECT_EQ(gbk.Candidates()[0].room, "第1考场");
  EXPECT_EQ(gbk.Candidates()[0].name, "张");
}

TEST(RosterSeats, ThreeColumnRostersAreUnchanged) {
  // The first file has no header, so its one line is a candidate; the second has a header of
  // arbitrary text. Neither gains room values or ignored columns.
  for (const std::string_view bytes : {"2024001,1,a\n", "h,i,n\n2024001,1,a\n"}) {
    const Roster roster = Roster::Parse(bytes);
    EXPECT_EQ(roster.Candidates()[0].room, "") << bytes;
    EXPECT_TRUE(roster.IgnoredColumns().empty()) << bytes;
  }
}

TEST(RosterSeats, BadSeatsNameTheirLine) {
  const csv_test::RejectedFile cases[] = {
      {"extra columns need a header", "2024001,1,a,第1考场,01\n", 1, "found 5"},
      {"more cells than the header", "h,i,n,考场\n2024001,1,a,A,01\n", 2, "expected 3 to 4 fields"},
      {"seat twice", "h,i,n,room,seat\n2024001,1,a,A,01\n2024002,2,b,B,01\n2024003,3,c,A,01\n", 4,
       "seat 01 of room A is also assigned on line 2"},
      {"seat without a room", "h,i,n,room,seat\n2024001,1,a,,01\n", 2, "seat 01 without a room"},
  };
  for (const auto& [label, bytes, line, reason] : cases) {
    try {
      Roster::Parse(bytes);
      ADD_FAILURE() << label << ": accepted";
    } catch (const FileError& error) {
      EXPECT_EQ(error.Line(), line) << label;
      // Only a substring of the reason is required, and the full reason is printed on failure.
      EXPECT_NE(error.Reason().find(reason), std::string::npos) << label << ": " << error.Reason();
    }
  }
}

// The roster places candidates in rooms A and C, the plan has seats in A and B, and each file has
// one column it ignores. Room A's summary counts 3 plan seats, 2 candidates on them (01 and 02), 1
// spare (03), and candidate 2024003, whose seat 09 is not in the plan. Room C exists only in the
// roster, so it has 0 seats. Candidate 2024005 has no seat and gets no warning.
TEST(CheckSeating, WarnsAboutSeatsOnEitherSideAndSummarisesEachRoom) {
  const Roster roster = Roster::Parse(
      "准考证号,身份证号,姓名,考场,座位号,性别\n"
      "2024001,1,张伟,A,01,男\n"
      "2024002,2,李娜,A,02,女\n"
      "2024003,3,王芳,A,09,女\n"
      "2024004,4,刘洋,C,01,男\n"
      "2024005,5,陈静,,,女\n");
  const RoomPlan plan = RoomPlan::Parse(
      "room,seat,address,note\n"
      "A,01,10.0.1.1,\n"
      "A,02,10.0.1.2,\n"
      "A,03,10.0.1.3,spare\n"
      "B,01,10.0.2.1,\n");
  const SeatingCheck check = CheckSeating(roster, &plan);
  std::vector<std::string> rosterWarnings;
  // Each warning is folded into 'line: reason', so one vector comparison checks both their order
  // and their text.
  for (const FileWarning& warning : check.rosterWarnings) {
    rosterWarnings.push_back(std::to_string(warning.line) + ": " + warning.reason);
  }
  EXPECT_EQ(rosterWarnings, (std::vector<std::string>{
                                "1: column '性别' is not one the roster uses; ignored",
                                "4: candidate 2024003's A seat 09 is not in the room plan",
                                "5: candidate 2024004's C seat 01 is not in the room plan",
                            }));
  std::vector<std::string> planWarnings;
  for (const FileWarning& warning : check.planWarnings) {
    planWarnings.push_back(std::to_string(warning.line) + ": " + warning.reason);
  }
  EXPECT_EQ(planWarnings, (std::vector<std::string>{
                              "1: column 'note' is not one the plan uses; ignored",
                              "4: A seat 03 (10.0.1.3) has nobody assigned",
                              "5: B seat 01 (10.0.2.1) has nobody assigned",
                          }));
  EXPECT_EQ(check.roomSummaries, (std::vector<std::string>{
                                     "room A: 3 seats, 2 candidates assigned, 1 spare, 1 candidates with seats not in the plan",
                                     "room B: 1 seats, 0 candidates assigned, 1 spare",
                                     "room C: 0 seats, 0 candidates assigned, 0 spare, 1 candidates with seats not in the plan",
                                 }));
  // With a null plan, only the ignored 性别 column is left to warn about.
  EXPECT_EQ(CheckSeating(roster, nullptr).rosterWarnings.size(), 1U) << "without a plan only the columns";
}

using RoomPlanFile = csv_test::FileFixture;

TEST_F(RoomPlanFile, ErrorsStartWithFileNameAndLineAndTheSampleLoads) {
  const auto path = Write("rooms.csv", "room,seat,address\nA,01,10.0.0.1\nA,02,10.0.0.1\n");
  try {
    ReadRoomPlanFile(path);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), path.string() + ":3: address 10.0.0.1 is also A seat 01 (line 2)");
  }

  const Roster roster = ReadRosterFile(EXAM_SERVER_SAMPLE_ROSTER_WITH_ROOMS);
  const RoomPlan plan = ReadRoomPlanFile(EXAM_SERVER_SAMPLE_ROOMS);
  EXPECT_EQ(roster.Candidates().size(), 60U);
  EXPECT_EQ(plan.Rooms().size(), 2U);
  const SeatingCheck check = CheckSeating(roster, &plan);
  EXPECT_TRUE(check.rosterWarnings.empty()) << "every candidate's seat is in the plan";
  for (const PlanSeat& seat : plan.Seats()) {
    // Every sample address must begin with 127.0., inside the loopback range.
    EXPECT_TRUE(seat.address.starts_with("127.0.")) << seat.address << ": the demo plays workstations from loopback";
  }
}

}  // namespace
}  // namespace exam
