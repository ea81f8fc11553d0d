// The central record against a real PostgreSQL 15 started for this program:
// the schema made twice, centres registered with client certificates, what
// a centre may write and read, what the cursor refuses, and a revoked
// centre. Centres connect as their servers will: over TCP with SSL,
// verifying the server, authenticated by their certificate.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PgTestCluster.h"
#include "audit/Sha256.h"
#include "central/CentralCommand.h"
#include "central/PgConnection.h"
#include "core/AuditLine.h"

namespace exam::central {
namespace {

using testing::PgTestCluster;
using testing::ProgramRun;
using testing::RunProgram;

// The example session of the audit log's documentation: the lines that
// count, the first file's four synced lines and the whole second file,
// which begins with the `continued` line and revokes the lost login.
const std::vector<std::string> kDocumentedSession = {
    "2026-06-12T08:31:02.114+08:00,10.1.1.1,50211,2026010101,张伟,accepted,accepted,,1,第1考场,01,第1考场,01,,,,,,,,,35106975076429784b4f6027077e2e50d65420790c292707245dc96f32ca2061",
    "2026-06-12T08:31:40.507+08:00,10.1.1.2,50214,2026010201,李娜,rejected,wrong ID-card number,,2,第1考场,02,第1考场,02,,,,,,,,,55f258a7aa5a87fbdb737162c519558b9787fee9c2ed9b428e3920b828d57d42",
    "2026-06-12T08:32:05.881+08:00,10.1.1.5,50230,2026010201,李娜,accepted,wrong seat,\"assigned 第1考场 seat 02, at 第1考场 seat 05\",3,第1考场,05,第1考场,02,,,,,,,,,42a50f2024a7cd7c26e7656bd2dad1dee9c4bc3ec40d546d769b8e2435df5612",
    "2026-06-12T08:33:17.230+08:00,10.1.1.9,50301,2026010101,张伟,rejected,second seat,already logged in from 10.1.1.1,4,第1考场,09,第1考场,01,,,,,,,,,175def529917c7fb5585ed636a320a48ba6c3048ec922ad30af7b09399d40923",
    "2026-06-12T08:34:00.051+08:00,,,,,continued,previous file failed,/var/lib/exam-server/exam-audit-20260612-am.csv: sync failed: Input/output error,5,,,,,,,,,,exam-audit-20260612-am.csv,4,1094,9f5cfda90ff0d42f075c70f018a74bc2aa51287fc264b087c8387c403b4196cf",
    "2026-06-12T08:34:00.052+08:00,10.1.1.3,50305,2026010301,王芳,revoked,not durable,\"login of 2026-06-12T08:34:00.012+08:00 not synced to disk; replied \"\"0\"\"\",6,第1考场,03,第1考场,03,,,,5,,,,,a2ac234c9004353eae83593c622a3a40110c6f2abb3b9e4b79c3629130737274",
    "2026-06-12T08:40:11.400+08:00,192.168.9.7,,2026010301,王芳,moved,seat moved,\"to 第1考场 seat 31, from 第1考场 seat 03: 机器死机\",7,,,第1考场,03,第1考场,31,192.168.9.7,,机器死机,,,,3c2003c18d218e35c73b2b2d4b18484fa7c1158c60665acf2dc6c32db3db3f40",
    "2026-06-12T09:16:30.004+08:00,10.1.1.4,50410,2026010401,刘洋,rejected,late,first login after 09:15; an invigilator may admit the candidate,8,第1考场,04,第1考场,04,,,,,,,,,9b5ccae779442147275852f849de520dd967a2a046c28f0f489bf23c349f6a5f",
    "2026-06-12T09:17:02.950+08:00,192.168.9.7,,2026010401,刘洋,admitted,late entry admitted,,9,,,第1考场,04,,,192.168.9.7,,,,,,27ecc6fe215bb072255abe8e2c25b5ff2bddbf3ea5f3ff7aa4ff137481a89e38",
    "2026-06-12T09:20:45.300+08:00,192.168.9.8,,2026010101,张伟,noted,note,按了信息有误，已举手,10,,,第1考场,01,,,192.168.9.8,,按了信息有误，已举手,,,,62185e9592f8cc2c7b922c5c8431eb27881dfbb60a9006ce4e5c50037f098eb4",
    "2026-06-12T11:30:00.000+08:00,192.168.9.7,,,,ended,exam over,room 第1考场,11,,,,,第1考场,,192.168.9.7,,,,,,f7a050ae1de6eba258af09d1433239e35f6cc3ba989e598bb820a92ad3406812",
};
// The session the documented lines are sent under; the cursor and attendance queries below look
// rows up by it.
constexpr std::string_view kDocumentedSessionName = "20260612-am";

// One audit line as the forwarder will send it: the parsed columns, the
// body the digest covers, and the time as written.
struct SentLine {
  AuditEntry entry;
  std::string body;
  // The time is taken from the body up to its first comma and keeps its written offset. It is sent
  // as text, so the server reads the offset itself.
  std::string time;
};

// Parses a file line into its columns and fills `body` with the part the digest covers. A line
// that does not parse fails the test and leaves a default entry, so later checks fail rather than
// crash.
SentLine FromFileLine(const std::string& line) {
  SentLine sent;
  const auto entry = ParseAuditCsvLine(line, kAuditColumns, &sent.body);
  EXPECT_TRUE(entry) << line;
  if (entry) {
    sent.entry = *entry;
  }
  sent.time = sent.body.substr(0, sent.body.find(','));
  return sent;
}

// Lines of a made-up session, numbered and chained as the recorder does.
class Chain {
 public:
  // The session name seeds the previous digest, so every digest in the chain depends on the
  // session. Two chains under different names give different digests for identical lines.
  explicit Chain(std::string session) : digest_(std::move(session)) {}

  // Overwrites the entry's seq and time, so an entry taken from another chain is renumbered from
  // 1. The body is formatted before the digest is set. The digest of the previous digest with this
  // body then becomes the next line's previous digest.
  SentLine Next(AuditEntry entry) {
    entry.seq = ++seq_;
    entry.time = WallTime{} + std::chrono::seconds(1781224200 + 60 * seq_);
    SentLine sent;
    sent.body = FormatAuditCsvBody(entry);
    entry.digest = Sha256Hex(ChainInput(digest_, sent.body));
    digest_ = entry.digest;
    sent.entry = entry;
    sent.time = sent.body.substr(0, sent.body.find(','));
    return sent;
  }

 private:
  std::string digest_;
  std::uint64_t seq_ = 0;
};

// A login at one seat, with the workstation and assigned seat the same and the peer address ending
// in the seat string. Any result other than "accepted" gets the wrong-ID-card reason.
AuditEntry Login(std::string number, std::string name, std::string result, std::string seat) {
  AuditEntry entry;
  entry.peerAddress = "10.1.2." + seat;
  entry.peerPort = 50000;
  entry.candidateNumber = std::move(number);
  entry.name = std::move(name);
  entry.result = result;
  entry.reason = result == "accepted" ? "accepted" : "wrong ID-card number";
  entry.workstationSeat = {"第2考场", seat};
  entry.assignedSeat = {"第2考场", seat};
  return entry;
}

// An absent number becomes a NULL parameter instead of text.
std::optional<std::string> Optional(const std::optional<std::uint64_t>& value) {
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

// Inserts one line as the centre logged in; `centre` overrides the column
// that otherwise defaults to the caller's own code.
bool Insert(PgConnection& connection, std::string_view session, const SentLine& line, std::string& error,
            const std::optional<std::string>& centre = std::nullopt) {
  // $1 is NULL unless `centre` is given, so coalesce makes the row's centre the connected centre's
  // own code. Only the row-level policy test below passes another code.
  const AuditEntry& e = line.entry;
  // A port of 0 is sent as NULL, which is why the documented line without a port reads back as "no
  // port". The body is stored beside the typed columns.
  const PgResult result = connection.Run(
      "INSERT INTO exam.audit_line (centre, session, seq, time, peer_address, peer_port, candidate_number, name, "
      "result, reason, detail, workstation_room, workstation_seat, assigned_room, assigned_seat, target_room, "
      "target_seat, actor_address, revokes_seq, text, failed_file, failed_durable_seq, failed_durable_bytes, "
      "digest, body) VALUES (coalesce($1, exam.caller_centre()), $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
      "$13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24, $25)",
      {centre, std::string(session), std::to_string(e.seq), line.time, e.peerAddress,
       e.peerPort ? std::optional<std::string>(std::to_string(e.peerPort)) : std::nullopt, e.candidateNumber, e.name,
       e.result, e.reason, e.detail, e.workstationSeat.room, e.workstationSeat.seat, e.assignedSeat.room,
       e.assignedSeat.seat, e.targetSeat.room, e.targetSeat.seat, e.actorAddress, Optional(e.revokesSeq), e.text,
       e.failedFile, Optional(e.failedDurableSeq), Optional(e.failedDurableBytes), e.digest, line.body},
      error);
  // True only when Run returned a result; otherwise `error` holds the server's reason.
  return result != nullptr;
}

// One batch as the forwarder sends it: the lines and the cursor's move in
// one transaction. Empty when it committed, else the server's reason.
std::string SendBatch(PgConnection& connection, std::string_view session, const std::vector<SentLine>& lines,
                      std::optional<std::uint64_t> advanceTo = std::nullopt) {
  // Every failing step rolls the transaction back and returns the server's message. A refused
  // batch therefore leaves no rows and no cursor move, which the cursor test checks after each
  // case.
  std::string error;
  if (!connection.RunScript("BEGIN", error)) {
    return error;
  }
  for (const SentLine& line : lines) {
    if (!Insert(connection, session, line, error)) {
      connection.Rollback();
      return error;
    }
  }
  const std::uint64_t last = advanceTo ? *advanceTo : (lines.empty() ? 0 : lines.back().entry.seq);
  if (last != 0 && !connection.Run("SELECT exam.advance_cursor($1, $2)", {std::string(session), std::to_string(last)},
                                   error)) {
    connection.Rollback();
    return error;
  }
  // When advance_cursor is skipped, only COMMIT is left to refuse the batch, so the "inserted but
  // not taken" refusal for that case comes from here.
  if (!connection.RunScript("COMMIT", error)) {
    connection.Rollback();
    return error;
  }
  return {};
}

// The first value of a query, or "ERROR: ..." for a refusal.
std::string Query(PgConnection& connection, std::string_view sql,
                  const std::vector<std::optional<std::string>>& parameters = {}) {
  std::string error;
  const PgResult result = connection.Run(sql, parameters, error);
  return result ? FirstValue(result) : error;
}

// The cluster, its certificate directory and the first init last for the whole suite, so every
// test shares one database. Each test therefore registers its own centre codes and uses its own
// session names, so their rows never meet.
class CentralDatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cluster_ = new PgTestCluster;
    std::string error;
    if (!cluster_->Start(error)) {
      // A start failure is kept rather than asserted, so each test reports it in SetUp; firstInit_
      // stays null in that case.
      startError_ = new std::string(error);
      return;
    }
    // Two levels up from the CA certificate file, then "centres": for dir/ca/ca.crt that is
    // dir/centres.
    certDir_ = new std::filesystem::path(std::filesystem::path(cluster_->CaCert()).parent_path().parent_path() /
                                         "centres");
    // Runs once, and its output is kept for the test that checks the upgrade message.
    firstInit_ = new ProgramRun(Central({"init", "--db", cluster_->SuperuserConninfo()}));
  }

  static void TearDownTestSuite() {
    cluster_->Stop();
    delete cluster_;
    delete startError_;
    delete certDir_;
    delete firstInit_;
    cluster_ = nullptr;
    startError_ = nullptr;
    certDir_ = nullptr;
    firstInit_ = nullptr;
  }

  // A cluster that cannot start fails every test here; nothing is skipped.
  void SetUp() override {
    // The streamed message is evaluated only when the assertion fails, so *startError_ is read
    // only when it is set. The assertion also returns before firstInit_, null after a failed
    // start, is touched.
    ASSERT_EQ(startError_, nullptr) << *startError_;
    ASSERT_EQ(firstInit_->exitCode, 0) << firstInit_->output;
    std::string error;
    auto connection = PgConnection::Open(cluster_->SuperuserConninfo(), error);
    ASSERT_TRUE(connection) << error;
    // A fresh superuser connection for each test, for reading rows that centres cannot see.
    admin_.emplace(std::move(*connection));
  }

  static ProgramRun Central(const std::vector<std::string>& arguments) {
    return RunProgram(EXAM_CENTRAL_BINARY, arguments);
  }

  // Registers a centre with its client certificate; its role's name.
  static std::string AddCentre(const std::string& code) {
    const ProgramRun run = Central({"add-centre", "--db", cluster_->SuperuserConninfo(), code, "--name",
                                    "考点 " + code, "--region", "北京", "--contact", "王老师 13800000000",
                                    "--ca-cert", cluster_->CaCert(), "--ca-key", cluster_->CaKey(), "--out",
                                    certDir_->string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return CentreRoleName(code);
  }

  // Uses the cluster's certificate conninfo with the role's files in certDir_. It returns nullopt
  // with the reason, which the revocation test inspects.
  static std::optional<PgConnection> ConnectAs(const std::string& role, std::string& error) {
    return PgConnection::Open(cluster_->CertificateConninfo(role, *certDir_), error);
  }

  // Connects as the centre's role with its certificate.
  static std::optional<PgConnection> Centre(const std::string& role) {
    std::string error;
    auto connection = ConnectAs(role, error);
    EXPECT_TRUE(connection) << role << ": " << error;
    return connection;
  }

  static inline PgTestCluster* cluster_ = nullptr;
  static inline std::string* startError_ = nullptr;
  static inline std::filesystem::path* certDir_ = nullptr;
  static inline ProgramRun* firstInit_ = nullptr;
  std::optional<PgConnection> admin_;
};

TEST_F(CentralDatabaseTest, InitTwiceChangesNothing) {
  // Only this first init upgrades from version 0.
  EXPECT_NE(firstInit_->output.find("from version 0 to 1"), std::string::npos) << firstInit_->output;
  // Lists the schema's tables, views and indexes, its functions, its policies and the triggers on
  // audit_line as one sorted string. The second init's listing can then be compared with it
  // exactly.
  const std::string objects =
      "SELECT string_agg(kind || ' ' || name, ', ' ORDER BY kind, name) FROM ("
      " SELECT 'relation' AS kind, relname::text AS name FROM pg_class"
      "  WHERE relnamespace = 'exam'::regnamespace AND relkind IN ('r', 'v', 'i')"
      " UNION ALL SELECT 'function', proname::text FROM pg_proc WHERE pronamespace = 'exam'::regnamespace"
      " UNION ALL SELECT 'policy', tablename || '.' || policyname FROM pg_policies WHERE schemaname = 'exam'"
      " UNION ALL SELECT 'trigger', tgname::text FROM pg_trigger WHERE tgrelid = 'exam.audit_line'::regclass) o";
  const std::string before = Query(*admin_, objects);
  // Each of these objects need only appear somewhere in the listing.
  for (const std::string_view expected :
       {"relation attendance", "relation audit_lines", "relation centres", "relation schema_version",
        "function advance_cursor", "function report_head", "policy audit_line.centre_adds_own",
        "trigger audit_line_checked"}) {
    EXPECT_NE(before.find(expected), std::string::npos) << expected << " in " << before;
  }

  const ProgramRun second = Central({"init", "--db", cluster_->SuperuserConninfo()});
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_NE(second.output.find("at version 1, nothing to do"), std::string::npos) << second.output;
  // The second init leaves the listing identical and adds no version row.
  EXPECT_EQ(Query(*admin_, objects), before);
  EXPECT_EQ(Query(*admin_, "SELECT string_agg(version::text, ',') FROM exam.schema_version"), "1");
  EXPECT_EQ(Query(*admin_, "SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'exam'"), "exam_owner");
  // advance_cursor runs as its owner (prosecdef), which is how a centre's call can move a cursor
  // the centre may not write directly.
  EXPECT_EQ(Query(*admin_, "SELECT proowner::regrole::text || ' ' || prosecdef FROM pg_proc "
                           "WHERE oid = 'exam.advance_cursor'::regproc"),
            "exam_owner true");
}

TEST_F(CentralDatabaseTest, InitsAtOnceQueueAndAnotherDatabaseGetsItsOwnSchema) {
  ASSERT_EQ(Query(*admin_, "CREATE DATABASE second_record"), "");
  std::string conninfo = cluster_->SuperuserConninfo();
  // This relies on the superuser conninfo containing "dbname=postgres".
  conninfo.replace(conninfo.find("dbname=postgres"), std::string("dbname=postgres").size(), "dbname=second_record");
  // Both inits must exit 0 and exactly one must report the upgrade, so the other does not upgrade
  // a second time. The upgrade happens although the first database is already at version 1, so the
  // version is kept per database.
  auto first = std::async(std::launch::async, [&] { return Central({"init", "--db", conninfo}); });
  auto second = std::async(std::launch::async, [&] { return Central({"init", "--db", conninfo}); });
  const ProgramRun runs[] = {first.get(), second.get()};
  int upgraded = 0;
  for (const ProgramRun& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    upgraded += run.output.find("from version 0 to 1") != std::string::npos;
  }
  EXPECT_EQ(upgraded, 1) << runs[0].output << runs[1].output;
}

TEST_F(CentralDatabaseTest, AddCentreMakesALoginRoleAndItsCertificate) {
  const std::string role = AddCentre("bj-0101");
  EXPECT_EQ(role, "centre_bj_0101");
  // The code given in lower case is stored upper-cased, and a new centre's state is "never heard".
  EXPECT_EQ(Query(*admin_, "SELECT code || '|' || name || '|' || region || '|' || contact || '|' || state "
                           "FROM exam.centres WHERE code = 'BJ-0101'"),
            "BJ-0101|考点 bj-0101|北京|王老师 13800000000|never heard");
  EXPECT_EQ(Query(*admin_, "SELECT rolcanlogin::text || ' ' || rolsuper::text || ' ' || "
                           "pg_has_role($1, 'exam_centre', 'MEMBER')::text FROM pg_roles WHERE rolname = $1",
                  {role}),
            "true false true");

  // The certificate is the role's: it logs in with it, as itself, over SSL.
  auto centreConnection = Centre(role);
  ASSERT_TRUE(centreConnection);
  PgConnection& centre = *centreConnection;
  // The server sees an SSL session whose client DN is CN=<role>, so the certificate names the role
  // it logs in as.
  EXPECT_EQ(Query(centre, "SELECT current_user || ' ' || ssl::text || ' ' || client_dn FROM pg_stat_ssl "
                          "WHERE pid = pg_backend_pid()"),
            role + " true /CN=" + role);
  // caller_centre maps the logged-in role back to the code, which Insert's coalesce relies on.
  EXPECT_EQ(Query(centre, "SELECT exam.caller_centre()"), "BJ-0101");
  // A key for the centre's eyes only.
  const auto keyMode = std::filesystem::status(*certDir_ / (role + ".key")).permissions();
  EXPECT_EQ(keyMode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // A second registration of the code, in any case, is refused and leaves no certificate behind.
  const std::filesystem::path otherOut = *certDir_ / "again";
  // The repeat gives the code in upper case and a new output directory. The refusal shows that
  // codes match regardless of case, and that no files reach that directory.
  const ProgramRun again = Central({"add-centre", "--db", cluster_->SuperuserConninfo(), "BJ-0101", "--name", "x",
                                    "--ca-cert", cluster_->CaCert(), "--ca-key", cluster_->CaKey(), "--out",
                                    otherOut.string()});
  // 1 means a refused registration; 2 means arguments the parser rejects, as the malformed code
  // below shows.
  EXPECT_EQ(again.exitCode, 1) << again.output;
  EXPECT_NE(again.output.find("centre BJ-0101 is already registered"), std::string::npos) << again.output;
  EXPECT_FALSE(std::filesystem::exists(otherOut / (role + ".crt")));
  EXPECT_FALSE(std::filesystem::exists(otherOut / (role + ".key")));

  const ProgramRun badCode = Central({"add-centre", "--db", cluster_->SuperuserConninfo(), "BJ_0101", "--name", "x"});
  EXPECT_EQ(badCode.exitCode, 2) << badCode.output;
  // Counted in the centre table itself: neither the refused run nor the malformed one added a row.
  EXPECT_EQ(Query(*admin_, "SELECT count(*) FROM exam.centre WHERE code LIKE 'BJ%'"), "1");
}

// The documented session goes in as two batches, split where the second file begins. Seq runs on
// from 4 to 5 across the files, so the second batch continues the same cursor.
TEST_F(CentralDatabaseTest, ACentreSendsBatchesThatContinueItsCursor) {
  const std::string role = AddCentre("SH-01");
  auto centreConnection = Centre(role);
  ASSERT_TRUE(centreConnection);
  PgConnection& centre = *centreConnection;
  const std::string session(kDocumentedSessionName);
  std::vector<SentLine> lines;
  for (const std::string& line : kDocumentedSession) {
    lines.push_back(FromFileLine(line));
  }

  // The first file's synced lines, then the second file from its `continued` line.
  EXPECT_EQ(SendBatch(centre, session, {lines.begin(), lines.begin() + 4}), "");
  // The cursor keeps the last seq and its digest, which the next batch's first line must chain
  // from.
  EXPECT_EQ(Query(centre, "SELECT last_seq || ' ' || last_digest FROM exam.session_cursor WHERE session = $1",
                  {session}),
            "4 " + lines[3].entry.digest);
  EXPECT_EQ(SendBatch(centre, session, {lines.begin() + 4, lines.end()}), "");
  EXPECT_EQ(Query(centre, "SELECT last_seq || ' ' || last_digest FROM exam.session_cursor WHERE session = $1",
                  {session}),
            "11 " + lines[10].entry.digest);

  // Typed columns, readable back through the view as the centre itself.
  EXPECT_EQ(Query(centre, "SELECT count(*) FROM exam.audit_lines WHERE session = $1", {session}), "11");
  // The written +08:00 offset is kept: the stored instant equals the UTC time eight hours earlier.
  EXPECT_EQ(Query(centre, "SELECT time = '2026-06-12T00:31:02.114Z'::timestamptz FROM exam.audit_lines "
                          "WHERE session = $1 AND seq = 1",
                  {session}),
            "t");
  EXPECT_EQ(Query(centre, "SELECT failed_file || ' ' || failed_durable_seq || ' ' || failed_durable_bytes "
                          "FROM exam.audit_lines WHERE session = $1 AND seq = 5",
                  {session}),
            "exam-audit-20260612-am.csv 4 1094");
  // The detail comes back with the CSV's doubled quotes undone, and the revoked seq as a number.
  EXPECT_EQ(Query(centre, "SELECT revokes_seq || ' ' || detail FROM exam.audit_lines WHERE session = $1 AND seq = 6",
                  {session}),
            "5 login of 2026-06-12T08:34:00.012+08:00 not synced to disk; replied \"0\"");
  EXPECT_EQ(Query(centre, "SELECT target_room || target_seat || ' ' || text || ' ' || actor_address || ' ' || "
                          "coalesce(peer_port::text, 'no port') FROM exam.audit_lines WHERE session = $1 AND seq = 7",
                  {session}),
            "第1考场31 机器死机 192.168.9.7 no port");

  // Attendance from the accepted lines that count: 张伟 and 李娜 (at another
  // seat's workstation); 王芳's login was never synced.
  EXPECT_EQ(Query(*admin_, "SELECT string_agg(candidate_number || ' ' || name || ' ' || room || ' ' || seat || ' ' || "
                           "workstation || ' ' || workstation_seat || ' ' || "
                           "to_char(first_login AT TIME ZONE INTERVAL '+08:00', 'HH24:MI:SS.MS'), '; ' ORDER BY candidate_number) "
                           "FROM exam.attendance WHERE centre = 'SH-01' AND session = $1",
                  {session}),
            "2026010101 张伟 第1考场 01 10.1.1.1 01 08:31:02.114; 2026010201 李娜 第1考场 02 10.1.1.5 05 08:32:05.881");
}

TEST_F(CentralDatabaseTest, TheCursorRefusesGapsBrokenChainsAndUncheckedLines) {
  const std::string role = AddCentre("GZ-01");
  auto centreConnection = Centre(role);
  ASSERT_TRUE(centreConnection);
  PgConnection& centre = *centreConnection;
  const std::string session = "20260612-pm";
  Chain chain(session);
  std::vector<SentLine> lines;
  lines.push_back(chain.Next(Login("2026020101", "陈静", "accepted", "01")));
  lines.push_back(chain.Next(Login("2026020201", "杨磊", "rejected", "02")));
  lines.push_back(chain.Next(Login("2026020201", "杨磊", "accepted", "02")));
  lines.push_back(chain.Next(Login("2026020301", "赵敏", "accepted", "03")));
  ASSERT_EQ(SendBatch(centre, session, {lines[0], lines[1]}), "");

  SentLine wrongPrevious = lines[2];
  wrongPrevious.entry.digest = Sha256Hex(ChainInput(lines[0].entry.digest, lines[2].body));
  // The body is edited after its digest was made, so the digest no longer covers it.
  SentLine editedBody = lines[2];
  editedBody.body.replace(editedBody.body.find("杨磊"), std::string("杨磊").size(), "杨雷");
  // The same line, numbered the same, in another session's chain.
  Chain other("20260612-pm-2");
  // Next renumbers the entries 1 to 3, so the third has seq 3 like lines[2] but is chained from
  // another session name.
  other.Next(lines[0].entry);
  other.Next(lines[1].entry);
  const SentLine otherSession = other.Next(lines[2].entry);

  struct Case {
    std::string_view what;
    std::vector<SentLine> batch;
    std::optional<std::uint64_t> advanceTo;  // nullopt: the batch's last seq; 0: not called
    std::string_view refusal;
  };
  // Case by case: seq 4 alone after cursor 2 leaves a gap at 3, and inserting 3 but advancing to 4
  // leaves 4 to 4 missing. An empty batch advancing to 2 does not pass the cursor, and 0 skips the
  // move so 3 stays untaken. Inserting 3 and 4 but advancing to 3 leaves 4 untaken, and resending
  // 2 hits the unique key.
  const Case cases[] = {
      {"a gap", {lines[3]}, std::nullopt, "seq 3 is missing (the batch goes on at 4)"},
      {"a digest of another previous line", {wrongPrevious}, std::nullopt, "the chain breaks at seq 3"},
      {"an edited line", {editedBody}, std::nullopt, "the chain breaks at seq 3"},
      {"another session's chain", {otherSession}, std::nullopt, "the chain breaks at seq 3"},
      {"a cursor moved past the lines sent", {lines[2]}, 4, "seq 4 to 4 are missing"},
      {"a batch that ends at the cursor", {}, 2, "the batch ends at seq 2, the cursor is at 2"},
      {"a line the cursor was not moved over", {lines[2]}, 0, "seq 3 was inserted but not taken"},
      {"lines past the cursor's move", {lines[2], lines[3]}, 3, "seq 4 was inserted but not taken"},
      {"a line already in", {lines[1]}, std::nullopt, "duplicate key"},
  };
  for (const Case& c : cases) {
    const std::string refusal = SendBatch(centre, session, c.batch, c.advanceTo);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.what << ": " << refusal;
    // Each refused batch was rolled back, so neither the cursor nor the stored lines moved.
    EXPECT_EQ(Query(centre, "SELECT last_seq FROM exam.session_cursor WHERE session = $1", {session}), "2") << c.what;
    EXPECT_EQ(Query(centre, "SELECT count(*) FROM exam.audit_line WHERE session = $1", {session}), "2") << c.what;
  }
  // The lines refused above were refused for what the cases did to them.
  EXPECT_EQ(SendBatch(centre, session, {lines[2], lines[3]}), "");
  EXPECT_EQ(Query(centre, "SELECT last_seq FROM exam.session_cursor WHERE session = $1", {session}), "4");
}

// Two centres use the same session name with separate chains, each starting at seq 1. Rows are
// therefore told apart by centre as well as by session and seq.
TEST_F(CentralDatabaseTest, ACentreWritesAndReadsOnlyItsOwnRowsAndRewritesNothing) {
  const std::string roleA = AddCentre("CD-01");
  const std::string roleB = AddCentre("CD-02");
  auto aConnection = Centre(roleA);
  ASSERT_TRUE(aConnection);
  PgConnection& a = *aConnection;
  auto bConnection = Centre(roleB);
  ASSERT_TRUE(bConnection);
  PgConnection& b = *bConnection;
  const std::string session = "20260613-am";
  Chain chainA(session);
  Chain chainB(session);
  const SentLine a1 = chainA.Next(Login("2026030101", "周杰", "accepted", "01"));
  const SentLine b1 = chainB.Next(Login("2026030201", "吴琳", "accepted", "01"));
  ASSERT_EQ(SendBatch(a, session, {a1}), "");
  ASSERT_EQ(SendBatch(b, session, {b1}), "");
  ASSERT_EQ(Query(a, "SELECT exam.report_head($1, 1)", {session}), "");

  // Reading: its own rows only, through the tables and the views alike.
  struct Read {
    std::string_view sql;
    std::string_view seen;
  };
  // Every table and view, the centre registry included, shows A only its own code, and a filter
  // for B's heartbeat rows finds none.
  const Read reads[] = {
      {"SELECT string_agg(DISTINCT centre, ',') FROM exam.audit_line", "CD-01"},
      {"SELECT string_agg(DISTINCT centre, ',') FROM exam.audit_lines", "CD-01"},
      {"SELECT string_agg(DISTINCT centre, ',') FROM exam.attendance", "CD-01"},
      {"SELECT string_agg(code, ',') FROM exam.centres", "CD-01"},
      {"SELECT string_agg(code, ',') FROM exam.centre", "CD-01"},
      {"SELECT string_agg(centre, ',') FROM exam.session_cursor", "CD-01"},
      {"SELECT count(*) FROM exam.heartbeat WHERE centre = 'CD-02'", "0"},
  };
  for (const Read& read : reads) {
    EXPECT_EQ(Query(a, read.sql), read.seen) << read.sql;
  }

  // Writing: never another centre's rows, never a change to what is there.
  struct Write {
    std::string_view sql;
    std::string_view refusal;
  };
  // The centre may add lines but not change, remove or empty them, and may not write cursors,
  // heartbeats or the registry. Not owning the table, it cannot switch off row-level security or
  // drop the checking trigger. It also cannot create objects in the schema or call the trigger
  // function directly.
  const Write writes[] = {
      {"UPDATE exam.audit_line SET name = 'x'", "permission denied for table audit_line"},
      {"DELETE FROM exam.audit_line", "permission denied for table audit_line"},
      {"TRUNCATE exam.audit_line", "permission denied for table audit_line"},
      {"UPDATE exam.session_cursor SET last_seq = 9", "permission denied for table session_cursor"},
      {"DELETE FROM exam.session_cursor", "permission denied for table session_cursor"},
      {"INSERT INTO exam.session_cursor VALUES ('CD-01', 'x', 9, repeat('0', 64))",
       "permission denied for table session_cursor"},
      {"INSERT INTO exam.heartbeat VALUES ('CD-02', 'x', 9)", "permission denied for table heartbeat"},
      {"UPDATE exam.centre SET disabled = false", "permission denied for table centre"},
      {"INSERT INTO exam.centre (code, name, role_name) VALUES ('X', 'x', 'x')", "permission denied for table centre"},
      {"ALTER TABLE exam.audit_line DISABLE ROW LEVEL SECURITY", "must be owner of table audit_line"},
      {"DROP TRIGGER audit_line_checked ON exam.audit_line", "must be owner of relation audit_line"},
      {"CREATE TABLE exam.mine (x int)", "permission denied for schema exam"},
      {"SELECT exam.refuse_unchecked_line()", "permission denied for function refuse_unchecked_line"},
  };
  for (const Write& write : writes) {
    const std::string result = Query(a, write.sql);
    EXPECT_NE(result.find(write.refusal), std::string::npos) << write.sql << ": " << result;
  }

  // B's session under B's code: the row-level policy refuses it, whatever the chain.
  const SentLine b2 = chainB.Next(Login("2026030202", "郑浩", "accepted", "02"));
  std::string error;
  ASSERT_TRUE(a.RunScript("BEGIN", error)) << error;
  EXPECT_FALSE(Insert(a, session, b2, error, std::string("CD-02")));
  EXPECT_NE(error.find("new row violates row-level security policy"), std::string::npos) << error;
  // The failed insert aborted the transaction, so it is rolled back before the next query.
  a.Rollback();
  // Each centre still has only its own first line.
  EXPECT_EQ(Query(*admin_, "SELECT string_agg(centre || ':' || seq, ',' ORDER BY centre, seq) FROM exam.audit_line "
                           "WHERE session = $1",
                  {session}),
            "CD-01:1,CD-02:1");
}

TEST_F(CentralDatabaseTest, TheCentresViewShowsLagAndTheAttendanceFollowsMovesAndRevocations) {
  const std::string role = AddCentre("WH-01");
  auto centreConnection = Centre(role);
  ASSERT_TRUE(centreConnection);
  PgConnection& centre = *centreConnection;
  const std::string session = "20260614-am";
  Chain chain(session);
  // Revokes seq 2, the second login; only revokesSeq links it to that login.
  AuditEntry revoked;
  revoked.peerAddress = "10.1.2.02";
  revoked.candidateNumber = "2026040201";
  revoked.name = "孙悦";
  revoked.result = "revoked";
  revoked.reason = "not durable";
  revoked.revokesSeq = 2;
  // Moves the first candidate from seat 01 of one room to seat 31 of another.
  AuditEntry moved;
  moved.peerAddress = "192.168.9.7";
  moved.candidateNumber = "2026040101";
  moved.name = "何磊";
  moved.result = "moved";
  moved.reason = "seat moved";
  moved.assignedSeat = {"第2考场", "01"};
  moved.targetSeat = {"第3考场", "31"};
  moved.actorAddress = "192.168.9.7";
  const std::vector<SentLine> lines = {
      chain.Next(Login("2026040101", "何磊", "accepted", "01")),
      chain.Next(Login("2026040201", "孙悦", "accepted", "02")),
      chain.Next(revoked),
      chain.Next(moved),
      chain.Next(Login("2026040201", "孙悦", "accepted", "05")),
  };
  ASSERT_EQ(SendBatch(centre, session, {lines.begin(), lines.begin() + 3}), "");
  // The centre has written seven lines; three have arrived.
  ASSERT_EQ(Query(centre, "SELECT exam.report_head($1, 7)", {session}), "");
  // lag is the reported head minus the lines received: 7 - 3 = 4, then 7 - 5 = 2, then 5 - 5 = 0,
  // when the state turns from "behind" to "current". The latest report counts even when it is
  // lower than an earlier one.
  const std::string status =
      "SELECT lines_received || ' ' || last_seq_reported || ' ' || lag || ' ' || state || ' ' || "
      "(last_heard > now() - interval '1 minute')::text FROM exam.centres WHERE code = 'WH-01'";
  EXPECT_EQ(Query(*admin_, status), "3 7 4 behind true");
  ASSERT_EQ(SendBatch(centre, session, {lines.begin() + 3, lines.end()}), "");
  EXPECT_EQ(Query(*admin_, status), "5 7 2 behind true");
  ASSERT_EQ(Query(centre, "SELECT exam.report_head($1, 5)", {session}), "");
  EXPECT_EQ(Query(*admin_, status), "5 5 0 current true");

  // 何磊 sits where he was moved; 孙悦's first login was revoked, her second counts.
  EXPECT_EQ(Query(*admin_, "SELECT string_agg(name || ' ' || room || ' ' || seat || ' ' || seq, '; ' "
                           "ORDER BY candidate_number) FROM exam.attendance WHERE centre = 'WH-01'"),
            "何磊 第3考场 31 1; 孙悦 第2考场 05 5");
}

TEST_F(CentralDatabaseTest, ARevokedCentreCannotLogInOrSend) {
  const std::string role = AddCentre("XA-01");
  auto openConnection = Centre(role);
  ASSERT_TRUE(openConnection);
  PgConnection& open = *openConnection;
  const std::string session = "20260615-am";
  Chain chain(session);
  // The line sent before the revocation stays counted afterwards.
  ASSERT_EQ(SendBatch(open, session, {chain.Next(Login("2026050101", "高远", "accepted", "01"))}), "");

  // The code is given in lower case and still found, and the run reports how many open sessions it
  // ended.
  const ProgramRun revoke = Central({"revoke-centre", "--db", cluster_->SuperuserConninfo(), "xa-01"});
  EXPECT_EQ(revoke.exitCode, 0) << revoke.output;
  EXPECT_NE(revoke.output.find("1 open connection(s) ended"), std::string::npos) << revoke.output;

  std::string error;
  // The refusal comes from the role losing LOGIN, which the rolcanlogin check below confirms.
  EXPECT_FALSE(ConnectAs(role, error));
  EXPECT_NE(error.find("role \"" + role + "\" is not permitted to log in"), std::string::npos) << error;
  // The connection open before the revocation was ended with it.
  EXPECT_NE(SendBatch(open, session, {chain.Next(Login("2026050201", "林夕", "accepted", "02"))}), "");
  // The centre is kept, marked disabled, with its received line.
  EXPECT_EQ(Query(*admin_, "SELECT state || ' ' || lines_received FROM exam.centres WHERE code = 'XA-01'"),
            "disabled 1");
  EXPECT_EQ(Query(*admin_, "SELECT rolcanlogin::text FROM pg_roles WHERE rolname = $1", {role}), "false");

  // A code that was never registered exits 1 with its own message.
  const ProgramRun unknown = Central({"revoke-centre", "--db", cluster_->SuperuserConninfo(), "NOPE-1"});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.output;
  EXPECT_NE(unknown.output.find("no centre NOPE-1 is registered"), std::string::npos) << unknown.output;
}

}  // namespace
}  // namespace exam::central
