// The forwarder against a real PostgreSQL 15 started for this program, over
// a real audit log written by the real recorder in a folder of its own.
// Every fault ends the same way: the central rows are the centre's durable
// lines, none missing, none twice, their chain intact. The link runs through
// a small TCP relay on 127.0.0.1 that a test can cut.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CuttableRelay.h"
#include "PgTestCluster.h"
#include "audit/AuditHistory.h"
#include "audit/AuditRecorder.h"
#include "audit/Sha256.h"
#include "central/PgConnection.h"
#include "forward/AuditForwarder.h"

namespace exam::forward {
namespace {

namespace asio = boost::asio;
using central::testing::CuttableRelay;
using central::FirstValue;
using central::PgConnection;
using central::PgResult;
using central::testing::PgTestCluster;
using central::testing::ProgramRun;
using central::testing::RunProgram;
using namespace std::chrono_literals;

// Polls until `done` holds or the time is up; the test then checks `done` itself.
template <typename Condition>
bool WaitFor(Condition done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The centre's audit log as the exam server writes it: the real recorder,
// a login line per call, synced in groups as the group commit does.
class CentreLog {
 public:
  CentreLog(const std::filesystem::path& folder, std::string session)
      : session_(std::move(session)), first_(folder / ("exam-audit-" + session_ + ".csv")) {
    std::filesystem::create_directories(folder);
    recorder_ = std::make_unique<AuditRecorder>(io_, AuditOptions{first_, session_},
                                                ReplaySessionFiles(first_, session_), [](std::string) {});
  }

  // `count` lines, synced every `group`; the forwarder is told each group's head.
  void Write(int count, AuditForwarder* forwarder = nullptr, int group = 50) {
    for (int i = 0; i < count; ++i) {
      const int n = written_++;
      SessionEvent event;
      event.kind = SessionEventKind::LoginJudged;
      event.time = std::chrono::system_clock::now();
      event.connection = static_cast<ConnectionId>(n + 1);
      event.workstationAddress = "10.1." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1);
      event.workstationPort = static_cast<std::uint16_t>(50000 + n % 1000);
      // Now and then what was typed holds bytes that are not UTF-8, or a backslash.
      event.candidateNumber = n % 97 == 5 ? "20260\xff\\1" : "2026" + std::to_string(100000 + n);
      event.name = n % 3 == 0 ? "张伟" : "";
      event.accepted = n % 3 == 0;
      event.reason = event.accepted ? LoginReason::Accepted : LoginReason::UnknownCandidate;
      event.detail = n % 7 == 0 ? "a detail, with a comma and \"quotes\"" : "";
      event.workstationSeat = {"第1考场", std::to_string(n % 30 + 1)};
      event.assignedSeat = event.workstationSeat;
      recorder_->OnSessionEvent(event);
      if ((i + 1) % group == 0 || i + 1 == count) {
        recorder_->Flush();
        if (forwarder) forwarder->TellDurableHead(Head());
      }
    }
  }

  std::uint64_t Head() const { return recorder_->LastDurable().seq; }
  const std::string& Session() const { return session_; }
  SessionFiles Files() const {
    return [first = first_] { return SessionAuditFiles(first); };
  }
  // What counts in the files: seq, digest and body of each line.
  std::vector<std::string> DurableRows() const {
    std::vector<std::string> rows;
    for (const ForwardLine& line :
         ReadLocalLines(Files(), session_, Sha256Hex, 0, Head(), std::size_t(-1)).lines) {
      rows.push_back(std::to_string(line.entry.seq) + " " + line.entry.digest + " " + line.body);
    }
    return rows;
  }

 private:
  asio::io_context io_;
  std::string session_;
  std::filesystem::path first_;
  std::unique_ptr<AuditRecorder> recorder_;
  int written_ = 0;
};

// The status changes a forwarder reported, kept for the test's thread.
class StatusLog {
 public:
  AuditForwarder::StatusChanged Callback() {
    return [this](const ForwardStatus& status) {
      std::lock_guard lock(mutex_);
      seen_.push_back(status);
    };
  }
  int Count(ForwardState state) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(),
                                          [&](const ForwardStatus& status) { return status.state == state; }));
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const ForwardStatus& status : seen_) text += StatusText(status) + "\n";
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ForwardStatus> seen_;
};

class AuditForwarderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PgTestCluster;
    std::string error;
    if (!cluster_->Start(error)) {
      startError_ = new std::string(error);
      return;
    }
    const ProgramRun init = Central({"init", "--db", cluster_->SuperuserConninfo()});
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
    folder_ = std::filesystem::temp_directory_path() /
              ("exam-forward-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }

  void TearDown() override {
    if (!ServerRunning()) PgCtl("start");
    std::filesystem::remove_all(folder_);
  }

  static ProgramRun Central(const std::vector<std::string>& arguments) {
    return RunProgram(EXAM_CENTRAL_BINARY, arguments);
  }

  static std::filesystem::path ClusterDir() {
    return std::filesystem::path(cluster_->CaCert()).parent_path().parent_path();
  }

  // pg_ctl on the test cluster, as the user that owns it.
  static ProgramRun PgCtl(const std::string& action, const std::string& mode = "fast") {
    std::vector<std::string> arguments = {"--pgdata=" + (ClusterDir() / "data").string(), "--wait", "--timeout=60"};
    if (action == "stop") arguments.push_back("--mode=" + mode);
    if (action == "start") arguments.push_back("--log=" + (ClusterDir() / "server.log").string());
    arguments.push_back(action);
    const std::string pgCtl = "/usr/lib/postgresql/15/bin/pg_ctl";
    if (::getuid() != 0) return RunProgram(pgCtl, arguments);
    arguments.insert(arguments.begin(), {"-u", "examtest", "--", pgCtl});
    return RunProgram("runuser", arguments);
  }

  static bool ServerRunning() { return std::filesystem::exists(ClusterDir() / "data" / "postmaster.pid"); }

  // Registers the centre; the conninfo its forwarder logs in with, through `relayPort` when given.
  std::string AddCentre(const std::string& code, std::optional<std::uint16_t> relayPort = std::nullopt) {
    const std::filesystem::path certs = folder_ / "certs";
    const ProgramRun run =
        Central({"add-centre", "--db", cluster_->SuperuserConninfo(), code, "--name", "考点 " + code, "--ca-cert",
                 cluster_->CaCert(), "--ca-key", cluster_->CaKey(), "--out", certs.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::string role = "centre_" + code;
    for (char& c : role) c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string conninfo = cluster_->CertificateConninfo(role, certs);
    if (relayPort) {
      const auto port = conninfo.find(" port=") + 6;
      conninfo.replace(port, conninfo.find(' ', port) - port, std::to_string(*relayPort));
    }
    return conninfo;
  }

  static std::uint16_t ClusterPort() {
    const std::string conninfo = cluster_->CertificateConninfo("x", "/");
    const auto port = conninfo.find(" port=") + 6;
    return static_cast<std::uint16_t>(std::stoi(conninfo.substr(port, conninfo.find(' ', port) - port)));
  }

  static ForwarderOptions Options(const std::string& conninfo, const CentreLog& log) {
    ForwarderOptions options;
    options.conninfo = conninfo;
    options.sessionName = log.Session();
    options.sessionFiles = log.Files();
    options.hash = Sha256Hex;
    options.batchLines = 200;
    options.batchAge = 20ms;
    options.firstRetry = 50ms;
    options.maxRetry = 400ms;
    options.heartbeat = 200ms;
    options.callLimit = 3s;
    return options;
  }

  // A query as the superuser; "" when the cluster cannot be reached.
  static std::string Query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {}) {
    std::string error;
    auto connection = PgConnection::Open(cluster_->SuperuserConninfo(), error);
    if (!connection) return "";
    const PgResult result = connection->Run(sql, parameters, error);
    return result ? FirstValue(result) : "ERROR: " + error;
  }

  // The central rows of the centre's session as seq, digest and body, in order.
  static std::vector<std::string> CentralRows(const std::string& code, const std::string& session) {
    std::string error;
    auto connection = PgConnection::Open(cluster_->SuperuserConninfo(), error);
    EXPECT_TRUE(connection) << error;
    if (!connection) return {};
    const PgResult result = connection->Run(
        "SELECT seq || ' ' || digest || ' ' || body FROM exam.audit_line WHERE centre = $1 AND session = $2 "
        "ORDER BY seq",
        {code, session}, error);
    EXPECT_TRUE(result) << error;
    std::vector<std::string> rows;
    for (int row = 0; result && row < PQntuples(result.get()); ++row) rows.push_back(PQgetvalue(result.get(), row, 0));
    return rows;
  }

  // The end every fault must reach: the central rows are the durable lines,
  // in order from 1, each digest following from the one before and its body.
  static void ExpectCentralEqualsDurable(const std::string& code, const CentreLog& log) {
    const std::vector<std::string> local = log.DurableRows();
    ASSERT_EQ(local.size(), log.Head());
    const std::vector<std::string> central = CentralRows(code, log.Session());
    ASSERT_EQ(central.size(), local.size());
    std::string previous = log.Session();
    for (std::size_t i = 0; i < central.size(); ++i) {
      ASSERT_EQ(central[i], local[i]) << "seq " << i + 1;
      const std::string digest = central[i].substr(central[i].find(' ') + 1, 64);
      ASSERT_EQ(Sha256Hex(ChainInput(previous, central[i].substr(central[i].find(' ') + 66))), digest) << i + 1;
      previous = digest;
    }
    EXPECT_EQ(Query("SELECT last_seq || ' ' || last_digest FROM exam.session_cursor WHERE centre = $1 AND session = $2",
                    {code, log.Session()}),
              std::to_string(log.Head()) + " " + previous);
  }

  static bool Arrived(const AuditForwarder& forwarder, const CentreLog& log) {
    return forwarder.ArrivedSeq() == log.Head();
  }

  static inline PgTestCluster* cluster_ = nullptr;
  static inline std::string* startError_ = nullptr;
  std::filesystem::path folder_;
};

// The documented session: a first file whose sync failed after line 4 (its
// fifth line does not count) and a second file that continues at 5.
TEST_F(AuditForwarderTest, SendsOnlyWhatCountsOfAFailedFile) {
  const std::string conninfo = AddCentre("DOC-01");
  const std::string session = "20260612-am";
  const std::string header =
      "\xEF\xBB\xBF" "time,peer_address,peer_port,candidate_number,name,result,reason,detail,seq,workstation_room,"
      "workstation_seat,assigned_room,assigned_seat,target_room,target_seat,actor_address,revokes_seq,text,"
      "failed_file,failed_durable_seq,failed_durable_bytes,digest\n";
  const std::filesystem::path first = folder_ / "exam-audit-20260612-am.csv";
  std::ofstream(first, std::ios::binary)
      << header
      << "2026-06-12T08:31:02.114+08:00,10.1.1.1,50211,2026010101,张伟,accepted,accepted,,1,第1考场,01,第1考场,01,,,,,,,,,35106975076429784b4f6027077e2e50d65420790c292707245dc96f32ca2061\n"
         "2026-06-12T08:31:40.507+08:00,10.1.1.2,50214,2026010201,李娜,rejected,wrong ID-card number,,2,第1考场,02,第1考场,02,,,,,,,,,55f258a7aa5a87fbdb737162c519558b9787fee9c2ed9b428e3920b828d57d42\n"
         "2026-06-12T08:32:05.881+08:00,10.1.1.5,50230,2026010201,李娜,accepted,wrong seat,\"assigned 第1考场 seat 02, at 第1考场 seat 05\",3,第1考场,05,第1考场,02,,,,,,,,,42a50f2024a7cd7c26e7656bd2dad1dee9c4bc3ec40d546d769b8e2435df5612\n"
         "2026-06-12T08:33:17.230+08:00,10.1.1.9,50301,2026010101,张伟,rejected,second seat,already logged in from 10.1.1.1,4,第1考场,09,第1考场,01,,,,,,,,,175def529917c7fb5585ed636a320a48ba6c3048ec922ad30af7b09399d40923\n"
         "2026-06-12T08:34:00.012+08:00,10.1.1.3,50305,2026010301,王芳,accepted,accepted,,5,第1考场,03,第1考场,03,,,,,,,,,c3c93f1d05ad094037365a1e8eacb5045e38d77256118eb3393973d38766596f\n";
  std::ofstream(NumberedAuditPath(first, 2), std::ios::binary)
      << header
      << "2026-06-12T08:34:00.051+08:00,,,,,continued,previous file failed,/var/lib/exam-server/exam-audit-20260612-am.csv: sync failed: Input/output error,5,,,,,,,,,,exam-audit-20260612-am.csv,4,1094,9f5cfda90ff0d42f075c70f018a74bc2aa51287fc264b087c8387c403b4196cf\n"
         "2026-06-12T08:34:00.052+08:00,10.1.1.3,50305,2026010301,王芳,revoked,not durable,\"login of 2026-06-12T08:34:00.012+08:00 not synced to disk; replied \"\"0\"\"\",6,第1考场,03,第1考场,03,,,,5,,,,,a2ac234c9004353eae83593c622a3a40110c6f2abb3b9e4b79c3629130737274\n"
         "2026-06-12T08:40:11.400+08:00,192.168.9.7,,2026010301,王芳,moved,seat moved,\"to 第1考场 seat 31, from 第1考场 seat 03: 机器死机\",7,,,第1考场,03,第1考场,31,192.168.9.7,,机器死机,,,,3c2003c18d218e35c73b2b2d4b18484fa7c1158c60665acf2dc6c32db3db3f40\n";
  const SessionFiles files = [first] { return SessionAuditFiles(first); };
  ASSERT_TRUE(ReplaySessionFiles(first, session).problems.size() == 1);  // the fifth line, past the durable end

  StatusLog statuses;
  ForwarderOptions options;
  options.conninfo = conninfo;
  options.sessionName = session;
  options.sessionFiles = files;
  options.hash = Sha256Hex;
  options.batchAge = 0ms;
  options.heartbeat = 100ms;
  AuditForwarder forwarder(options, statuses.Callback());
  forwarder.TellDurableHead(7);
  ASSERT_TRUE(WaitFor([&] { return forwarder.ArrivedSeq() == 7; })) << statuses.Text();
  EXPECT_EQ(Query("SELECT string_agg(seq || ':' || result, ' ' ORDER BY seq) FROM exam.audit_line "
                  "WHERE centre = 'DOC-01'"),
            "1:accepted 2:rejected 3:accepted 4:rejected 5:continued 6:revoked 7:moved");
  EXPECT_EQ(Query("SELECT candidate_number || ' ' || revokes_seq || ' ' || detail || ' ' || "
                  "(time = '2026-06-12T00:34:00.052Z') FROM exam.audit_line WHERE centre = 'DOC-01' AND seq = 6"),
            "2026010301 5 login of 2026-06-12T08:34:00.012+08:00 not synced to disk; replied \"0\" true");
  // Idle, it still says where its head is.
  ASSERT_TRUE(WaitFor([&] {
    return Query("SELECT head_seq || ' ' || (heard_at > now() - interval '1 second') FROM exam.heartbeat "
                 "WHERE centre = 'DOC-01'") == "7 true";
  }));
  EXPECT_EQ(statuses.Count(ForwardState::CaughtUp), 1) << statuses.Text();
}

TEST_F(AuditForwarderTest, CentralDownWhenTheForwarderStarts) {
  const std::string conninfo = AddCentre("DOWN-01");
  ASSERT_EQ(PgCtl("stop").exitCode, 0);
  CentreLog log(folder_ / "log", "20260612-down");
  StatusLog statuses;
  {
    AuditForwarder forwarder(Options(conninfo, log), statuses.Callback());
    log.Write(700, &forwarder);
    ASSERT_TRUE(WaitFor([&] { return statuses.Count(ForwardState::LinkDown) == 1; })) << statuses.Text();
    // Logins go on while the link is down; the forwarder only falls behind.
    log.Write(300, &forwarder);
    ASSERT_EQ(PgCtl("start").exitCode, 0);
    log.Write(250, &forwarder);
    ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, log); })) << statuses.Text();
    ASSERT_TRUE(WaitFor([&] { return statuses.Count(ForwardState::CaughtUp) == 1; })) << statuses.Text();
    // Lines a few at a time, each sent within the batch's age: no news.
    const std::string caughtUp = statuses.Text();
    for (int trickle = 0; trickle < 10; ++trickle) {
      log.Write(3, &forwarder, 3);
      ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, log); }));
    }
    EXPECT_EQ(statuses.Text(), caughtUp);
  }
  ExpectCentralEqualsDurable("DOWN-01", log);
  EXPECT_EQ(statuses.Count(ForwardState::LinkDown), 1) << statuses.Text();
  // Bytes that are not UTF-8 reach the typed column as the file writes them.
  EXPECT_EQ(Query("SELECT candidate_number FROM exam.audit_line WHERE centre = 'DOWN-01' AND seq = 6"),
            "20260\\xFF\\\\1");
}

// The server stopped while lines arrive, and started again; an immediate
// stop is a crash of the central server (its recovery replays the WAL).
TEST_F(AuditForwarderTest, CentralStoppedMidRunAndRestarted) {
  for (const std::string mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    const std::string code = mode == "fast" ? "STOP-F" : "STOP-I";
    const std::string conninfo = AddCentre(code);
    CentreLog log(folder_ / code, "20260612-" + mode);
    StatusLog statuses;
    {
      AuditForwarder forwarder(Options(conninfo, log), statuses.Callback());
      log.Write(2000, &forwarder, 20);
      ASSERT_TRUE(WaitFor([&] { return forwarder.ArrivedSeq() >= 400; }));
      for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(PgCtl("stop", mode).exitCode, 0);
        log.Write(200, &forwarder, 20);
        ASSERT_EQ(PgCtl("start").exitCode, 0);
        log.Write(200, &forwarder, 20);
      }
      ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, log); })) << statuses.Text();
    }
    ExpectCentralEqualsDurable(code, log);
    EXPECT_GE(statuses.Count(ForwardState::LinkDown), 1) << statuses.Text();
    EXPECT_EQ(statuses.Count(ForwardState::Stopped), 0) << statuses.Text();
  }
}

// The link reset wherever the conversation stands: during the handshake, in
// a COPY, around a COMMIT whose answer may be lost after it committed.
TEST_F(AuditForwarderTest, LinkResetMidBatch) {
  CuttableRelay relay(ClusterPort());
  const std::string conninfo = AddCentre("CUT-01", relay.Port());
  CentreLog log(folder_ / "log", "20260612-cut");
  StatusLog statuses;
  const std::uint64_t cutPoints[] = {700, 3000, 9000, 20000, 41000, 77000, 123456, 5000, 60001, 150000, 1500, 33333};
  {
    AuditForwarder forwarder(Options(conninfo, log), statuses.Callback());
    log.Write(4000, &forwarder, 100);
    for (const std::uint64_t bytes : cutPoints) {
      const int before = relay.Cuts();
      relay.CutAfter(bytes);
      log.Write(150, &forwarder, 10);
      ASSERT_TRUE(WaitFor([&] { return relay.Cuts() > before || Arrived(forwarder, log); }));
    }
    ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, log); })) << statuses.Text();
  }
  ExpectCentralEqualsDurable("CUT-01", log);
  EXPECT_GE(relay.Cuts(), 8) << "too few cuts landed before the backlog was gone";
  EXPECT_EQ(statuses.Count(ForwardState::Stopped), 0) << statuses.Text();
  std::cout << "[ link cuts: " << relay.Cuts() << " ]\n";
}

// A link that hangs without a reset holds a call of the forwarder's; ending
// the forwarder must not wait for the network to give up.
TEST_F(AuditForwarderTest, EndsPromptlyWhileTheLinkHangs) {
  CuttableRelay relay(ClusterPort());
  const std::string conninfo = AddCentre("HANG-01", relay.Port());
  CentreLog log(folder_ / "log", "20260612-hang");
  log.Write(100);
  auto forwarder = std::make_unique<AuditForwarder>(Options(conninfo, log), nullptr);
  forwarder->TellDurableHead(log.Head());
  ASSERT_TRUE(WaitFor([&] { return Arrived(*forwarder, log); }));
  relay.Freeze(true);
  log.Write(300, forwarder.get());
  ASSERT_TRUE(WaitFor([&] { return relay.Swallowed() > 0; }));
  auto ended = std::async(std::launch::async, [&] { forwarder.reset(); });
  const bool prompt = ended.wait_for(10s) == std::future_status::ready;
  relay.Block(true);  // lets a forwarder that did wait end, so that the test does
  EXPECT_TRUE(prompt) << "the forwarder waited on the hung link";
  ended.wait();
  EXPECT_EQ(Query("SELECT last_seq FROM exam.session_cursor WHERE centre = 'HANG-01'"), "100");
}

// A link that hangs mid-run, neither answering nor resetting: the call past
// its limit drops it, and once the link works again everything arrives.
TEST_F(AuditForwarderTest, ALinkThatHangsIsDroppedAndTheLinesArriveAfter) {
  CuttableRelay relay(ClusterPort());
  const std::string conninfo = AddCentre("HANG-02", relay.Port());
  CentreLog log(folder_ / "log", "20260612-hung");
  StatusLog statuses;
  {
    AuditForwarder forwarder(Options(conninfo, log), statuses.Callback());
    log.Write(500, &forwarder);
    ASSERT_TRUE(WaitFor([&] { return forwarder.ArrivedSeq() > 0; }));
    relay.Freeze(true);
    log.Write(500, &forwarder);
    ASSERT_TRUE(WaitFor([&] { return statuses.Count(ForwardState::LinkDown) == 1; })) << statuses.Text();
    // The connections made while it hung are stuck in their handshake: reset them.
    relay.Freeze(false);
    relay.Block(true);
    relay.Block(false);
    log.Write(100, &forwarder);
    ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, log); })) << statuses.Text();
  }
  ExpectCentralEqualsDurable("HANG-02", log);
}

// The forwarder ended with a backlog and made anew, again and again: each
// new one resumes from the central cursor, whatever the old one was doing.
TEST_F(AuditForwarderTest, ForwarderDestroyedMidBacklogAndMadeAnew) {
  const std::string conninfo = AddCentre("KILL-01");
  CentreLog log(folder_ / "log", "20260612-kill");
  log.Write(6000, nullptr, 500);
  int restarts = 0;
  StatusLog statuses;
  for (std::uint64_t stopAt = 700; stopAt < log.Head(); stopAt += 1100, ++restarts) {
    AuditForwarder forwarder(Options(conninfo, log), statuses.Callback());
    forwarder.TellDurableHead(log.Head());
    ASSERT_TRUE(WaitFor([&] { return forwarder.ArrivedSeq() >= stopAt; })) << statuses.Text();
    log.Write(100);  // lines it was never told of
  }
  AuditForwarder last(Options(conninfo, log), statuses.Callback());
  last.TellDurableHead(log.Head());
  ASSERT_TRUE(WaitFor([&] { return Arrived(last, log); })) << statuses.Text();
  ExpectCentralEqualsDurable("KILL-01", log);
  EXPECT_GE(restarts, 5);
}

// A local log that is not the one the central record holds (the session's
// files replaced), or a certificate of another centre: the forwarder stops
// and sends nothing more.
TEST_F(AuditForwarderTest, StopsWhenTheCentralRecordIsNotThisCentresLog) {
  const std::string conninfo = AddCentre("SWAP-01");
  {
    CentreLog original(folder_ / "original", "20260612-swap");
    original.Write(300);
    AuditForwarder forwarder(Options(conninfo, original), nullptr);
    forwarder.TellDurableHead(original.Head());
    ASSERT_TRUE(WaitFor([&] { return Arrived(forwarder, original); }));
  }
  CentreLog other(folder_ / "other", "20260612-swap");
  other.Write(400);
  StatusLog statuses;
  {
    AuditForwarder forwarder(Options(conninfo, other), statuses.Callback());
    forwarder.TellDurableHead(other.Head());
    ASSERT_TRUE(WaitFor([&] { return statuses.Count(ForwardState::Stopped) == 1; })) << statuses.Text();
    EXPECT_NE(statuses.Text().find("at seq 300 the central digest is"), std::string::npos) << statuses.Text();
  }
  EXPECT_EQ(Query("SELECT count(*) || ' ' || max(seq) FROM exam.audit_line WHERE centre = 'SWAP-01'"), "300 300");

  // A server set up as one centre with another centre's certificate.
  CentreLog elsewhere(folder_ / "elsewhere", "20260612-elsewhere");
  elsewhere.Write(10);
  ForwarderOptions options = Options(conninfo, elsewhere);
  options.centreCode = "swap-02";
  StatusLog wrongCentre;
  {
    AuditForwarder forwarder(options, wrongCentre.Callback());
    forwarder.TellDurableHead(elsewhere.Head());
    ASSERT_TRUE(WaitFor([&] { return wrongCentre.Count(ForwardState::Stopped) == 1; })) << wrongCentre.Text();
    EXPECT_NE(wrongCentre.Text().find("this server is centre SWAP-02, the central record takes its login for centre "
                                      "SWAP-01"),
              std::string::npos)
        << wrongCentre.Text();
  }
  EXPECT_EQ(Query("SELECT count(*) FROM exam.audit_line WHERE session = '20260612-elsewhere'"), "0");
}

}  // namespace
}  // namespace exam::forward
