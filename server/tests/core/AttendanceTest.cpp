#include "core/Attendance.h"

#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <string>

namespace exam {
namespace {

TEST(Attendance, ListsWhoCameInRosterOrderWithTheirFirstLogin) {
  const ScopedTimeZone beijing("CST-8");
  const Roster roster = Roster::Parse(
      "2024001,1,张伟\n"
      "2024002,2,李娜\n"
      "2024003,3,王芳\n");
  Attendance attendance;
  const WallTime nine = WallTime{} + std::chrono::seconds(1717203600);  // 09:00 in +08:00
  attendance.Record(roster.Candidates()[2], "10.0.0.3", nine);
  attendance.Record(roster.Candidates()[0], "10.0.0.1", nine + std::chrono::minutes(1));
  attendance.Record(roster.Candidates()[0], "10.0.0.9", nine + std::chrono::minutes(5));

  EXPECT_TRUE(attendance.HasLoggedIn("2024001"));
  EXPECT_FALSE(attendance.HasLoggedIn("2024002"));
  EXPECT_EQ(attendance.Report(roster),
            "attendance: 2 of 3 candidates logged in\n"
            "logged in (2):\n"
            "  2024001  张伟  2024-06-01 09:01:00  10.0.0.1\n"
            "  2024003  王芳  2024-06-01 09:00:00  10.0.0.3\n"
            "not logged in (1):\n"
            "  2024002  李娜\n");
}

// The attendance file as an exam office opens it: bytes pinned, since
// spreadsheets and the office's own scripts read it. A name with a comma or a
// quote stays one cell; the audit mark, when given, ends it.
TEST(Attendance, CsvBytesForASpreadsheet) {
  const ScopedTimeZone beijing("CST-8");
  const Roster roster = Roster::Parse(
      "2024001,1,\"张,伟\"\n"
      "2024002,2,\"李\"\"娜\"\"\"\n"
      "2024003,3,王芳\n");
  Attendance attendance;
  const WallTime nine = WallTime{} + std::chrono::seconds(1717203600);  // 09:00 in +08:00
  attendance.Record(roster.Candidates()[0], "fe80::1", nine);
  attendance.Record(roster.Candidates()[2], "10.0.0.3", nine + std::chrono::minutes(2));
  const std::string rows =
      "\xEF\xBB\xBF准考证号,姓名,出勤,首次登录时间,工作站地址\r\n"
      "2024001,\"张,伟\",已登录,2024-06-01 09:00:00,fe80::1\r\n"
      "2024002,\"李\"\"娜\"\"\",缺考,,\r\n"
      "2024003,王芳,已登录,2024-06-01 09:02:00,10.0.0.3\r\n";
  EXPECT_EQ(attendance.Csv(roster), rows);
  EXPECT_EQ(attendance.Csv(roster, AuditMark{42, "ab12"}), rows + "\r\n审计日志,截至第 42 行,摘要 ab12,,\r\n");
}

}  // namespace
}  // namespace exam
