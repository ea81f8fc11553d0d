// The exam server as a process, forwarding to a private PostgreSQL 15
// through a relay that the test cuts: workstations are answered `1` while
// the link is down and after the server was killed and started again, and
// the central rows end equal to the durable lines of the audit log.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CuttableRelay.h"
#include "PgTestCluster.h"
#include "ServerFixture.h"
#include "audit/AuditHistory.h"
#include "central/PgConnection.h"

namespace exam::testing {
namespace {

using central::FirstValue;
using central::PgConnection;
using central::PgResult;
using central::testing::CuttableRelay;
using central::testing::PgTestCluster;
using central::testing::ProgramRun;
using central::testing::RunProgram;

constexpr const char* kSession = "20260612-am";

class ForwardingProcessTest : public ExamServerTest {
 protected:
  static void SetUpTestSuite() {
    ExamServerTest::SetUpTestSuite();
    cluster_ = new PgTestCluster;
    std::string error;
    if (!cluster_->Start(error)) {
      startError_ = new std::string(error);
      return;
    }
    const ProgramRun init = RunProgram(EXAM_CENTRAL_BINARY, {"init", "--db", cluster_->SuperuserConninfo()});
    if (init.exitCode != 0) startError_ = new std::string(init.output);
  }

  static void TearDownTestSuite() {
    cluster_->Stop();
    delete cluster_;
    delete startError_;
    cluster_ = nullptr;
    startError_ = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(startError_, nullptr) << *startError_;
    ExamServerTest::SetUp();
  }

  static std::uint16_t ClusterPort() {
    const std::string conninfo = cluster_->CertificateConninfo("x", "/");
    const auto port = conninfo.find(" port=") + 6;
    return static_cast<std::uint16_t>(std::stoi(conninfo.substr(port, conninfo.find(' ', port) - port)));
  }

  // Registers the centre; the conninfo of its role through the relay.
  std::string AddCentre(const std::string& code, const std::string& role, std::uint16_t relayPort) {
    const std::filesystem::path certs = directory / "certs";
    const ProgramRun run = RunProgram(EXAM_CENTRAL_BINARY, {"add-centre", "--db", cluster_->SuperuserConninfo(), code,
                                                            "--name", "考点", "--ca-cert", cluster_->CaCert(),
                                                            "--ca-key", cluster_->CaKey(), "--out", certs.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string conninfo = cluster_->CertificateConninfo(role, certs);
    const auto port = conninfo.find(" port=") + 6;
    conninfo.replace(port, conninfo.find(' ', port) - port, std::to_string(relayPort));
    return conninfo;
  }

  static std::string Query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {}) {
    std::string error;
    auto connection = PgConnection::Open(cluster_->SuperuserConninfo(), error);
    if (!connection) return "ERROR: " + error;
    const PgResult result = connection->Run(sql, parameters, error);
    return result ? FirstValue(result) : "ERROR: " + error;
  }

  // Every durable line of the session as seq, digest and the line's text
  // before its digest; the same of the central rows.
  std::string LocalLines() const {
    const SessionReplay replay = ReplaySessionFiles(logPath, kSession);
    EXPECT_TRUE(replay.Consistent());
    std::string text;
    for (const ReplayedLine& line : replay.lines) {
      text += std::to_string(line.entry.seq) + " " + line.entry.digest + " " + line.entry.result + "\n";
    }
    return text;
  }
  static std::string CentralLines(const std::string& code) {
    return Query("SELECT coalesce(string_agg(seq || ' ' || digest || ' ' || result || E'\\n', '' ORDER BY seq), '') "
                 "FROM exam.audit_line WHERE centre = $1 AND session = $2",
                 {code, kSession});
  }

  // `count` candidates from `first` log in, each from a workstation of its own.
  void LogIn(const std::vector<TestCandidate>& candidates, int first, int count) {
    for (int i = first; i < first + count; ++i) {
      TestClient workstation = TestClient::Connect(port, WorkstationAddress(i));
      EXPECT_EQ(workstation.Request(candidates[i].Login(), 5s), "1") << candidates[i].number;
    }
  }

  static inline PgTestCluster* cluster_ = nullptr;
  static inline std::string* startError_ = nullptr;
};

TEST_F(ForwardingProcessTest, LoginsAnsweredWhileTheLinkIsDownAndAfterAKill) {
  CuttableRelay relay(ClusterPort());
  const std::string conninfo = AddCentre("PROC-01", "centre_proc_01", relay.Port());
  const std::vector<TestCandidate> candidates = MakeCandidates(400);
  const std::vector<std::string> forwarding = {"--session", kSession, "--central", conninfo, "--centre", "proc-01"};

  StartServer(candidates, forwarding);
  ASSERT_TRUE(server->WaitForOutput("central record: link up", 30s)) << server->Output();
  LogIn(candidates, 0, 100);

  // The link goes; the exam does not wait for it.
  relay.Block(true);
  LogIn(candidates, 100, 100);
  ASSERT_TRUE(server->WaitForOutput("central record unreachable", 30s)) << server->Output();
  LogIn(candidates, 200, 100);

  // Killed with a backlog; started again, it resumes from the central cursor.
  server->Signal(SIGKILL);
  ASSERT_TRUE(server->WaitForExit());
  const std::string before = CentralLines("PROC-01");
  relay.Block(false);
  StartServer(candidates, forwarding);
  LogIn(candidates, 300, 100);

  const auto until = std::chrono::steady_clock::now() + 60s;
  while (CentralLines("PROC-01") != LocalLines() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  const std::string local = LocalLines();
  EXPECT_EQ(std::count(local.begin(), local.end(), '\n'), 400);
  EXPECT_EQ(CentralLines("PROC-01"), local) << server->Output();
  EXPECT_LT(before.size(), local.size()) << "the backlog had arrived before the kill";
  EXPECT_EQ(Query("SELECT count(*) FROM exam.attendance WHERE centre = 'PROC-01'"), "400");
  EXPECT_EQ(Query("SELECT head_seq FROM exam.heartbeat WHERE centre = 'PROC-01'"), "400");
}

}  // namespace
}  // namespace exam::testing
