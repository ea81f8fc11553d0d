// Reading a session's audit files back: what counts, and every problem
// that an operator must hear of after an incident.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "audit/Sha256.h"
#include "core/AuditReplay.h"
#include "core/LoginJudge.h"
#include "common/TextEncoding.h"

namespace exam {
namespace {

// Typed-format files begin with a UTF-8 byte-order mark and then the header line. kLegacyHeader
// does the same for the eight-column format that the legacy case reads.
const std::string kHeader = std::string(kUtf8Bom) + std::string(kAuditCsvHeader);
const std::string kLegacyHeader = std::string(kUtf8Bom) + std::string(kLegacyAuditCsvHeader);

AuditEntry Login(std::string number, bool accepted, int second) {
  AuditEntry entry;
  entry.time = WallTime{} + std::chrono::seconds(1717203600 + second);
  entry.peerAddress = "10.0.2." + std::to_string(second);
  entry.peerPort = 50000;
  entry.candidateNumber = std::move(number);
  entry.result = accepted ? "accepted" : "rejected";
  entry.reason = std::string(ToString(accepted ? LoginReason::Accepted : LoginReason::WrongIdCardNumber));
  return entry;
}

// Writes lines as the recorder does: numbered and chained.
class Chain {
 public:
  // Numbers the entry, formats its CSV body without the digest, and hashes the previous digest
  // chained with that body. The result becomes the new chain head. Each line's digest therefore
  // depends on every earlier line and on the starting digest, so dropping, editing or reordering a
  // line changes every digest after it.
  std::string Line(AuditEntry entry) {
    entry.seq = ++seq;
    const std::string body = FormatAuditCsvBody(entry);
    entry.digest = Sha256Hex(ChainInput(digest, body));
    digest = entry.digest;
    return body + "," + entry.digest + "\n";
  }
  // In order: the operands of + are evaluated in no fixed order.
  std::string Lines(std::initializer_list<AuditEntry> entries) {
    std::string lines;
    for (const AuditEntry& entry : entries) lines += Line(entry);
    return lines;
  }
  // Starts at 0, so the first line written is seq 1.
  std::uint64_t seq = 0;
  // Must equal the session name given to ReplayAuditFiles: the replay starts its chain from that
  // name.
  std::string digest = "20240601-am";
};

// One replay scenario. `problems` holds prefixes of the expected problem texts in report order.
// `present` holds what DurableLogins yields. `lastSeq` is the highest sequence number the replay
// reports.
struct Case {
  std::string label;
  // A function rather than a value, so each case builds its own fresh Chain when the test runs it.
  std::function<std::vector<AuditFileText>()> files;
  std::vector<std::string> problems;  // "FILE:LINE: start of the text"
  std::vector<std::string> present;   // candidate numbers, in order of login
  std::uint64_t lastSeq;
};

std::vector<Case> Cases() {
  return {
      {"a whole chain counts every line",
       [] {
         Chain chain;
         return std::vector<AuditFileText>{
             {"a.csv", kHeader + chain.Lines({Login("1", true, 1), Login("2", false, 2), Login("2", true, 3)})}};
       },
       {}, {"1", "2"}, 3},
      {"a torn last line is reported and not counted",
       [] {
         Chain chain;
         const std::string first = chain.Line(Login("1", true, 1));
         const std::string torn = chain.Line(Login("2", true, 2));
         return std::vector<AuditFileText>{{"a.csv", kHeader + first + torn.substr(0, torn.size() - 1)}};
       },
       {"a.csv:3: torn last line"}, {"1"}, 1},
      {"an edited line breaks the chain where it stands",
       [] {
         Chain chain;
         const std::string first = chain.Line(Login("1", true, 1));
         std::string second = chain.Line(Login("2", false, 2));
         // Both the result and the reason are rewritten, so the line still parses as an accepted
         // login. Its stored digest no longer matches its body, so the break is reported on that
         // line. The next line still chains from the stored digest, so candidates 2 and 3 count.
         second.replace(second.find(",rejected,"), 10, ",accepted,");
         second.replace(second.find("wrong ID-card number"), 20, "accepted");
         return std::vector<AuditFileText>{{"a.csv", kHeader + first + second + chain.Line(Login("3", true, 3))}};
       },
       {"a.csv:3: broken chain"}, {"1", "2", "3"}, 3},
      {"a line written twice counts once",
       [] {
         Chain chain;
         const std::string first = chain.Line(Login("1", true, 1));
         const std::string second = chain.Line(Login("2", true, 2));
         return std::vector<AuditFileText>{{"a.csv", kHeader + first + first + second}};
       },
       {"a.csv:3: seq 1 repeats"}, {"1", "2"}, 2},
      {"a line lost from the middle is a gap and breaks the chain",
       [] {
         Chain chain;
         const std::string first = chain.Line(Login("1", true, 1));
         // Written only to advance seq and the digest. The third line then jumps from seq 1 to 3,
         // and its digest chains from a line the file lacks, which gives two problems on one line.
         chain.Line(Login("2", true, 2));
         const std::string third = chain.Line(Login("3", true, 3));
         return std::vector<AuditFileText>{{"a.csv", kHeader + first + third}};
       },
       {"a.csv:3: seq jumps from 1 to 3", "a.csv:3: broken chain"}, {"1", "3"}, 3},
      {"after a failed sync only the failed file's durable part counts",
       [] {
         Chain chain;
         // The header plus seq 1 is what reached the disk. Its byte count and last seq are what
         // the continuation line records about the failed file.
         const std::string durable = kHeader + chain.Line(Login("1", true, 1));
         const std::uint64_t durableSeq = chain.seq;
         const std::string durableDigest = chain.digest;
         // Written, not synced: its login was answered 0.
         const std::string lost = chain.Line(Login("2", true, 2));
         // The new file continues from the durable state, not from the lost line. The continuation
         // therefore reuses seq 2, the revocation of the lost login is seq 3, and login 3 is seq
         // 4. That is why lastSeq is 4 and only candidates 1 and 3 count.
         Chain next;
         next.seq = durableSeq;
         next.digest = durableDigest;
         AuditEntry continued;
         continued.result = "continued";
         continued.reason = "previous file failed";
         continued.failedFile = "a.csv";
         continued.failedDurableSeq = durableSeq;
         continued.failedDurableBytes = durable.size();
         AuditEntry revoked = Login("2", false, 4);
         revoked.result = "revoked";
         revoked.reason = "not durable";
         revoked.revokesSeq = 2;
         return std::vector<AuditFileText>{
             {"dir/a.csv", durable + lost},
             {"dir/a-2.csv", kHeader + next.Lines({continued, revoked, Login("3", true, 5)})}};
       },
       {"dir/a.csv:3: 1 line past the durable end of a.csv"}, {"1", "3"}, 4},
      {"a session begun in the eight-column format goes on in the typed one",
       [] {
         // Legacy lines carry no seq or digest, so the typed file's chain starts fresh and lastSeq
         // is 1. Candidate 2's login is revoked by a legacy line whose detail names the held
         // login's timestamp.
         AuditEntry held = Login("2", true, 2);
         AuditEntry revoked = Login("2", false, 3);
         revoked.result = "revoked";
         revoked.reason = "not durable";
         revoked.detail = "login of " + FormatIsoTimestamp(held.time) + R"( not synced to disk; replied "0")";
         Chain chain;
         return std::vector<AuditFileText>{
             {"a.csv", kLegacyHeader + FormatLegacyAuditCsvLine(Login("1", true, 1)) +
                           FormatLegacyAuditCsvLine(held) + FormatLegacyAuditCsvLine(revoked)},  // no state
             {"a-2.csv", kHeader + chain.Line(Login("3", true, 4))}};
       },
       {}, {"1", "3"}, 1},
      {"a file whose header never reached the disk holds nothing",
       [] {
         Chain chain;
         return std::vector<AuditFileText>{{"a.csv", kHeader + chain.Line(Login("1", true, 1))},
                                           {"a-2.csv", kHeader.substr(0, 9)}};
       },
       {"a-2.csv:1: torn last line"}, {"1"}, 1},
      {"a file that is not an audit log is not read",
       [] { return std::vector<AuditFileText>{{"a.csv", "name,number\n张伟,1\n"}}; },
       {"a.csv:1: not an audit log header"}, {}, 0},
  };
}

TEST(AuditReplay, CountsWhatWasDurableAndReportsEveryProblem) {
  for (const Case& test : Cases()) {
    // The test passes the same hash function that Chain uses, so the digests can agree.
    const SessionReplay replay = ReplayAuditFiles("20240601-am", test.files(), Sha256Hex);
    std::vector<std::string> problems;
    for (const ReplayProblem& problem : replay.problems) problems.push_back(ProblemText(problem));
    // Sizes are asserted first so that the index loop below stays within both vectors.
    ASSERT_EQ(problems.size(), test.problems.size()) << test.label << "\n" << ::testing::PrintToString(problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
      // Problem texts go on past the part a case names, so only their beginnings are compared.
      EXPECT_TRUE(problems[i].starts_with(test.problems[i])) << test.label << ": " << problems[i];
    }
    std::vector<std::string> present;
    for (const LoggedLogin& login : DurableLogins(replay)) present.push_back(login.candidateNumber);
    EXPECT_EQ(present, test.present) << test.label;
    EXPECT_EQ(replay.lastSeq, test.lastSeq) << test.label;
    // A replay must report itself consistent exactly when a case expects no problems.
    EXPECT_EQ(replay.Consistent(), test.problems.empty()) << test.label;
  }
}

TEST(AuditReplay, TheChainStartsFromTheSessionsName) {
  Chain chain;
  const std::vector<AuditFileText> files = {{"a.csv", kHeader + chain.Line(Login("1", true, 1))}};
  // Only the session name differs between the two calls. The first line's digest was chained from
  // the other name, so the second replay fails.
  EXPECT_TRUE(ReplayAuditFiles("20240601-am", files, Sha256Hex).Consistent());
  EXPECT_FALSE(ReplayAuditFiles("20240601-pm", files, Sha256Hex).Consistent())
      << "a file moved to another session's name does not pass";
}

TEST(Sha256, KnownDigests) {
  // The published SHA-256 digests of the empty string and of "abc".
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace exam
