/*
 * Gives each process test its own temporary directory, named by process id and test name, holding
 * a roster written from generated candidates and an audit log path. StartServer must follow SetUp:
 * it writes the roster, spawns the server on port 0 and reads the chosen port from the server's
 * first output line into `port`. AuditRows reads the log back after checking its 22-column header.
 * TearDown destroys the server before it deletes the directory.
 */
#pragma once

// What the process tests share: fictitious candidates, the real server on
// 127.0.0.1 with a roster and an audit log in a directory of its own, and
// the audit log read back.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "TestClient.h"

namespace exam::testing {

struct TestCandidate {
  std::string number;
  std::string idCard;
  // For example, candidate 5 sends 2024000005fg110101200500000055.
  std::string Login() const { return number + "fg" + idCard; }
};

// Plausible but fictitious: every fourth ID-card number ends in X.
inline std::vector<TestCandidate> MakeCandidates(int count) {
  std::vector<TestCandidate> candidates;
  for (int i = 0; i < count; ++i) {
    char number[16];
    char idCard[24];
    // i = 5 gives 2024000005.
    std::snprintf(number, sizeof number, "2024%06d", i);
    // The ID card is ten fixed digits, seven digits of i and a last character. For example, i = 3
    // gives 11010120050000003X and i = 12 gives 110101200500000122.
    std::snprintf(idCard, sizeof idCard, "1101012005%07d%c", i, i % 4 == 3 ? 'X' : static_cast<char>('0' + i % 10));
    candidates.push_back({number, idCard});
  }
  return candidates;
}

// The audit file's fields, quotes undone; written apart from the server's
// reader so that the two cannot share a mistake.
inline std::vector<std::string> SplitCsvLine(const std::string& line) {
  // Starts with one empty field, so an empty line gives one empty field and a trailing comma gives
  // a trailing empty one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Indexes into a row, in the order of the header that AuditRowsOf checks.
enum AuditColumn {
  kTime, kAddress, kPort, kCandidate, kName, kResult, kReason, kDetail,
  kSeq, kWorkstationRoom, kWorkstationSeat, kAssignedRoom, kAssignedSeat, kTargetRoom, kTargetSeat,
  kActorAddress, kRevokesSeq, kText, kFailedFile, kFailedDurableSeq, kFailedDurableBytes, kDigest
};

class ExamServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RaiseOpenFileLimit(); }

  void SetUp() override {
    directory = std::filesystem::temp_directory_path() /
                ("exam-server-it-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run with the same process id and test name.
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    logPath = directory / "audit.csv";
  }
  void TearDown() override {
    // The server goes first, so a process still running is killed before its directory is removed.
    server.reset();
    std::filesystem::remove_all(directory);
  }

  std::filesystem::path WriteRoster(const std::vector<TestCandidate>& candidates) {
    // Names repeat every eight candidates.
    static const char* const kNames[] = {"张伟", "李娜", "王芳", "刘洋", "陈静", "杨磊", "赵敏", "黄强"};
    std::ofstream roster(directory / "roster.csv", std::ios::binary);
    roster << "准考证号,身份证号,姓名\r\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      roster << candidates[i].number << ',' << candidates[i].idCard << ',' << kNames[i % 8] << "\r\n";
    }
    return directory / "roster.csv";
  }

  // Starts the server on an ephemeral port; the port is in `port`.
  void StartServer(const std::vector<TestCandidate>& candidates, std::vector<std::string> extraArguments = {},
                   const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> arguments{"--roster", WriteRoster(candidates).string(), "--listen", "127.0.0.1:0",
                                       "--log", logPath.string()};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    server = std::make_unique<ServerProcess>(arguments, wrapper);
    port = server->WaitForPort();
    ASSERT_NE(port, 0) << "no \"listening on\" first line; output:\n" << server->Output();
  }

  std::vector<std::vector<std::string>> AuditRows() const { return AuditRowsOf(logPath); }

  static std::vector<std::vector<std::string>> AuditRowsOf(const std::filesystem::path& logPath) {
    std::ifstream log(logPath, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(log, line);
    // Drops a UTF-8 byte-order mark before the header is compared.
    if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    EXPECT_EQ(line + "\n",
              "time,peer_address,peer_port,candidate_number,name,result,reason,detail,"
              "seq,workstation_room,workstation_seat,assigned_room,assigned_seat,target_room,target_seat,"
              "actor_address,revokes_seq,text,failed_file,failed_durable_seq,failed_durable_bytes,digest\n");
    while (std::getline(log, line)) rows.push_back(SplitCsvLine(line));
    return rows;
  }

  std::filesystem::path directory;
  std::filesystem::path logPath;
  std::unique_ptr<ServerProcess> server;
  // Stays 0 until StartServer reads a port.
  std::uint16_t port = 0;
};

}  // namespace exam::testing
