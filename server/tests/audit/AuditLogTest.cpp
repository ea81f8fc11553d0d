/*
 * Tests the audit trail's line formats and the append-only file that holds them. Timestamps depend
 * on the local zone, so the fixtures pin it through a ScopedTimeZone that starts at CST-8. Entries
 * built by Entry are formatted as the legacy eight-column CSV, as the typed CSV line with seq and
 * digest, and as a console line. The typed line is then parsed back and compared field by field
 * through Fields. The AuditLog tests write to a temp file and read it through a separate stream,
 * to show that a line is in the file when AppendLine returns, that a torn tail is cut back, and
 * that an unopenable path throws.
 */
#include "audit/AuditLog.h"
#include "core/AuditLine.h"
#include "core/LoginJudge.h"
#include "common/TextEncoding.h"

#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace exam {
namespace {

// Builds a time as WallTime's zero point plus whole seconds and milliseconds, so expected strings
// can be written in UTC.
WallTime UtcSeconds(long long seconds, int milliseconds = 0) {
  return WallTime{} + std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds);
}

// The ScopedTimeZone member lives as long as the test, and UseTimeZone switches the zone partway
// through it.
class FixedTimeZone : public ::testing::Test {
 protected:
  void UseTimeZone(const char* zone) { timeZone.Use(zone); }

  ScopedTimeZone timeZone{"CST-8"};
};

using Timestamps = FixedTimeZone;

// The offset follows the POSIX TZ sign convention, so "CST-8" prints +08:00 and "<-0330>3:30"
// prints -03:30. The EST5EDT rule gives -04:00 in its daylight period. Milliseconds print as three
// digits even when zero.
TEST_F(Timestamps, CarryTheLocalOffset) {
  struct Case {
    const char* zone;
    WallTime time;
    std::string expected;
  };
  const Case cases[] = {
      {"UTC0", UtcSeconds(1717203601, 123), "2024-06-01T01:00:01.123+00:00"},
      {"CST-8", UtcSeconds(1717203601, 123), "2024-06-01T09:00:01.123+08:00"},
      {"CST-8", UtcSeconds(1704052800), "2024-01-01T04:00:00.000+08:00"},
      {"<-0330>3:30", UtcSeconds(1704074400), "2023-12-31T22:30:00.000-03:30"},
      {"EST5EDT,M3.2.0,M11.1.0", UtcSeconds(1719835200, 999), "2024-07-01T08:00:00.999-04:00"},
      {"<+1345>-13:45", UtcSeconds(1709251200), "2024-03-01T13:45:00.000+13:45"},
  };
  for (const auto& [zone, time, expected] : cases) {
    UseTimeZone(zone);
    EXPECT_EQ(FormatIsoTimestamp(time), expected) << zone;
  }
}

// Time, peer, seq 7 and a 64-character digest are fixed, so only the candidate, name, result,
// reason and detail vary between cases. The reason text comes from ToString.
AuditEntry Entry(std::string candidateNumber, std::string name, bool accepted, LoginReason reason,
                 std::string detail = {}) {
  AuditEntry entry;
  entry.time = UtcSeconds(1717203601, 5);
  entry.peerAddress = "192.168.1.23";
  entry.peerPort = 50211;
  entry.candidateNumber = std::move(candidateNumber);
  entry.name = std::move(name);
  entry.result = accepted ? "accepted" : "rejected";
  entry.reason = std::string(ToString(reason));
  entry.detail = std::move(detail);
  entry.seq = 7;
  entry.digest = std::string(64, 'a');
  return entry;
}

// Every field as the line holds it, for comparing what was written with
// what is read back.
std::string Fields(const AuditEntry& e) {
  // An absent optional prints as "-", so an absent value and a 0 compare as different.
  const auto number = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "-"; };
  return FormatIsoTimestamp(e.time) + "|" + e.peerAddress + "|" + std::to_string(e.peerPort) + "|" +
         e.candidateNumber + "|" + e.name + "|" + e.result + "|" + e.reason + "|" + e.detail + "|" +
         std::to_string(e.seq) + "|" + e.workstationSeat.room + "|" + e.workstationSeat.seat + "|" +
         e.assignedSeat.room + "|" + e.assignedSeat.seat + "|" + e.targetSeat.room + "|" + e.targetSeat.seat + "|" +
         e.actorAddress + "|" + number(e.revokesSeq) + "|" + e.text + "|" + e.failedFile + "|" +
         number(e.failedDurableSeq) + "|" + number(e.failedDurableBytes) + "|" + e.digest;
}

using AuditLines = FixedTimeZone;

// Each case checks the legacy line exactly and checks that the typed line starts with the same
// columns followed by ",7," for seq. It also checks that the typed line holds one newline and
// parses back to identical fields, and checks the console line. CR, LF and non-UTF-8 bytes become
// \xNN, commas and quotes are CSV-quoted with doubled quotes, and a leading '=' gets an
// apostrophe. The console shows an empty candidate as "-" and prefixes a HeldElsewhere line with
// WARNING.
TEST_F(AuditLines, StayOneSafeCsvLineWhateverThePeerSent) {
  struct Case {
    std::string_view label;
    AuditEntry entry;
    std::string csv;
    std::string console;
  };
  const Case cases[] = {
      {"accepted", Entry("2024001", "张伟", true, LoginReason::Accepted),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,2024001,张伟,accepted,accepted,\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  2024001 张伟  accepted"},
      {"wrong ID-card number", Entry("2024001", "张伟", false, LoginReason::WrongIdCardNumber),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,2024001,张伟,rejected,wrong ID-card number,\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  2024001 张伟  rejected: wrong ID-card number"},
      {"line breaks and GBK bytes are escaped", Entry("20\r\n24\xD5\xC5", "", false, LoginReason::UnknownCandidate),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,20\\x0D\\x0A24\\xD5\\xC5,,rejected,unknown candidate,\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  20\\x0D\\x0A24\\xD5\\xC5  rejected: unknown candidate"},
      {"commas and quotes are quoted", Entry("1,\"2\"", "Zhang, Wei", false, LoginReason::UnknownCandidate),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,\"1,\"\"2\"\"\",\"Zhang, Wei\",rejected,unknown "
       "candidate,\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  1,\"2\" Zhang, Wei  rejected: unknown candidate"},
      {"a typed formula stays text", Entry("=HYPERLINK(1)", "", false, LoginReason::UnknownCandidate),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,'=HYPERLINK(1),,rejected,unknown candidate,\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  =HYPERLINK(1)  rejected: unknown candidate"},
      {"second seat is a warning with the other address",
       Entry("2024001", "张伟", false, LoginReason::HeldElsewhere, "already logged in from 192.168.1.7"),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,2024001,张伟,rejected,second seat,already logged in from "
       "192.168.1.7\n",
       "WARNING 2024-06-01 09:00:01  192.168.1.23:50211  2024001 张伟  rejected: second seat (already logged in "
       "from 192.168.1.7)"},
      {"malformed", Entry("", "", false, LoginReason::Malformed, "no \"fg\" separator"),
       "2024-06-01T09:00:01.005+08:00,192.168.1.23,50211,,,rejected,malformed,\"no \"\"fg\"\" separator\"\n",
       "2024-06-01 09:00:01  192.168.1.23:50211  -  rejected: malformed (no \"fg\" separator)"},
  };
  for (const auto& [label, entry, csv, console] : cases) {
    // The first eight columns are those of the files before the typed ones.
    EXPECT_EQ(FormatLegacyAuditCsvLine(entry), csv) << label;
    const std::string line = FormatAuditCsvLine(entry);
    // csv.size() - 1 drops the legacy line's newline, so ",7," must follow column eight directly.
    EXPECT_TRUE(line.starts_with(csv.substr(0, csv.size() - 1) + ",7,")) << label << ": " << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << label;
    const auto read = ParseAuditCsvLine(line);
    ASSERT_TRUE(read.has_value()) << label;
    EXPECT_EQ(Fields(*read), Fields(entry)) << label;
    EXPECT_EQ(FormatConsoleLine(entry), console) << label;
  }
  // On the console an IPv6 peer is bracketed so its port is not read as part of the address; the
  // CSV keeps the address bare in its own column.
  AuditEntry ipv6 = Entry("2024001", "张伟", true, LoginReason::Accepted);
  ipv6.peerAddress = "fe80::1";
  EXPECT_NE(FormatConsoleLine(ipv6).find("[fe80::1]:50211"), std::string::npos);
  EXPECT_NE(FormatAuditCsvLine(ipv6).find(",fe80::1,50211,"), std::string::npos);
}

class AuditLogFile : public FixedTimeZone {
 protected:
  // The file is removed first so that a leftover from an earlier run cannot pass as content the
  // log wrote.
  void SetUp() override {
    path = std::filesystem::temp_directory_path() /
           ("exam-audit-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".csv");
    std::filesystem::remove(path);
  }
  void TearDown() override {
    std::filesystem::remove(path);
  }

  // Binary mode compares the BOM and line ends byte for byte.
  std::string Contents() const {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path path;
};

// Seats, actor address, invigilator text with CR, LF, DEL and a backslash, revokesSeq and the
// failed-file fields must all round-trip exactly. The "=1+1" and "-2" seat cells test formula
// guarding on typed columns too.
TEST_F(AuditLines, TypedColumnsAndInvigilatorsWordsReadBackExactly) {
  AuditEntry move = Entry("2024001", "张伟", false, LoginReason::Accepted, "to A/B 楼 seat 3, from 第1考场 seat 01");
  move.result = "moved";
  move.reason = "seat moved";
  move.assignedSeat = {"第1考场", "01"};
  move.targetSeat = {"A/B 楼, \"东\"", "3"};
  move.workstationSeat = {"=1+1", "-2"};
  move.actorAddress = "192.168.9.7";
  move.text = "=HYPERLINK(\"x\") 机器\\死机\r\n第二行\x7F";
  move.revokesSeq = 12;
  AuditEntry continued = Entry("", "", false, LoginReason::Accepted, "C:\\exam\\exam-audit-x.csv: sync failed");
  continued.result = "continued";
  continued.failedFile = "exam-audit-x.csv";
  // A zero sequence is set on purpose; through Fields it stays distinct from an absent one.
  continued.failedDurableSeq = 0;
  continued.failedDurableBytes = 245;
  for (const AuditEntry& entry : {move, continued}) {
    const std::string line = FormatAuditCsvLine(entry);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const auto read = ParseAuditCsvLine(line);
    ASSERT_TRUE(read.has_value()) << line;
    EXPECT_EQ(Fields(*read), Fields(entry));
  }
  // No cell a spreadsheet would take for a formula.
  for (const std::string_view cell : {",=", ",-2", ",+", ",@"}) {
    EXPECT_EQ(FormatAuditCsvLine(move).find(cell), std::string::npos) << cell;
  }
  // What the chain covers is the line without its digest.
  std::string body;
  // Given kAuditColumns and a body pointer, parsing also returns the text the digest chain covers,
  // which is the line without its digest.
  ASSERT_TRUE(ParseAuditCsvLine(FormatAuditCsvLine(move), kAuditColumns, &body));
  EXPECT_EQ(body, FormatAuditCsvBody(move));
  EXPECT_FALSE(ParseAuditCsvLine(FormatLegacyAuditCsvLine(move))) << "eight columns are not the typed format";
  EXPECT_TRUE(ParseAuditCsvLine(FormatLegacyAuditCsvLine(move), kLegacyAuditColumns));
}

// A new file gets the BOM and header before its first line, and reopening an existing file appends
// without writing a second header.
TEST_F(AuditLogFile, EachLineIsInTheFileBeforeAppendReturns) {
  const std::string first = FormatAuditCsvLine(Entry("2024001", "张伟", true, LoginReason::Accepted));
  const std::string second = FormatAuditCsvLine(Entry("2024002", "李娜", false, LoginReason::WrongIdCardNumber));
  {
    AuditLog log(path);
    ASSERT_TRUE(log.AppendLine(first));
    // Read through a separate handle while the log is still open.
    EXPECT_EQ(Contents(), std::string(kUtf8Bom) + std::string(kAuditCsvHeader) + first);
    // An empty string from SyncFromAnyThread is success.
    EXPECT_EQ(log.SyncFromAnyThread(), "");
  }
  {
    AuditLog reopened(path);
    ASSERT_TRUE(reopened.AppendLine(second));
  }
  EXPECT_EQ(Contents(), std::string(kUtf8Bom) + std::string(kAuditCsvHeader) + first + second);
}

// The file holds a whole log plus the first 20 bytes of another line. The constructor's second
// argument is the length known to be good, so everything past it is cut before any append, and an
// empty CutBackError means the cut succeeded.
TEST_F(AuditLogFile, ATornLastLineIsCutBackBeforeTheFirstAppend) {
  const std::string first = FormatAuditCsvLine(Entry("2024001", "张伟", true, LoginReason::Accepted));
  const std::string whole = std::string(kUtf8Bom) + std::string(kAuditCsvHeader) + first;
  std::ofstream(path, std::ios::binary) << whole << first.substr(0, 20);
  {
    AuditLog log(path, whole.size());
    EXPECT_EQ(log.CutBackError(), "");
    EXPECT_EQ(Contents(), whole);
    ASSERT_TRUE(log.AppendLine(first));
  }
  EXPECT_EQ(Contents(), whole + first);
}

// The constructor throws std::runtime_error rather than returning an unusable log. rfind(prefix,
// 0) == 0 tests that the message starts with the path and the reason.
TEST_F(AuditLogFile, UnwritablePathStopsTheStartWithItsName) {
  const auto missingDirectory = path.parent_path() / "exam-no-such-directory" / "audit.csv";
  try {
    AuditLog log(missingDirectory);
    FAIL() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind(missingDirectory.string() + ": cannot open for appending", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace exam
