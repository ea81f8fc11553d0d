// An audit line written and read back gives the same fields, whatever bytes
// the texts hold (a candidate number as typed, an invigilator's note, a
// room's name): every text column stays one line and reads back exactly.
// The result, the reason and the digest are the server's own words; they
// are taken from the lists the log may hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/AuditLine.h"
#include "core/LoginJudge.h"

namespace {

// Prints which property broke to stderr and aborts, which libFuzzer reports as a crash and saves
// the input that caused it.
void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

// The result words the log may hold; PickValueInArray chooses one from the consumed bytes, so no
// other result text is ever written.
constexpr std::string_view kResults[] = {
    exam::audit_result::kAccepted, exam::audit_result::kRejected, exam::audit_result::kRevoked,
    exam::audit_result::kReleased, exam::audit_result::kNoted,    exam::audit_result::kDismissed,
    exam::audit_result::kMoved,    exam::audit_result::kAdmitted, exam::audit_result::kEnded,
    exam::audit_result::kReloaded, exam::audit_result::kKept,     exam::audit_result::kContinued};

// One byte decides whether the field is present. Once the input runs out ConsumeBool gives false,
// so the remaining optional numbers are left empty.
std::optional<std::uint64_t> MaybeNumber(FuzzedDataProvider& input) {
  if (!input.ConsumeBool()) return std::nullopt;
  return input.ConsumeIntegral<std::uint64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  exam::AuditEntry entry;
  // Whole milliseconds from 1970 to 2100, as the log keeps them.
  entry.time = exam::WallTime{} + std::chrono::milliseconds(input.ConsumeIntegralInRange<std::int64_t>(
                                      0, std::int64_t{4102444800000}));
  entry.peerPort = input.ConsumeIntegral<std::uint16_t>();
  // The lower bound of 1 means a sequence number of zero is never written.
  entry.seq = input.ConsumeIntegralInRange<std::uint64_t>(1, UINT64_MAX);
  entry.result = std::string(input.PickValueInArray(kResults));
  // Draws each LoginReason value from 0 through NotRecorded and stores its text, so the reason
  // column only holds the server's own words.
  entry.reason = std::string(exam::ToString(static_cast<exam::LoginReason>(
      input.ConsumeIntegralInRange<int>(0, static_cast<int>(exam::LoginReason::NotRecorded)))));
  entry.revokesSeq = MaybeNumber(input);
  entry.failedDurableSeq = MaybeNumber(input);
  entry.failedDurableBytes = MaybeNumber(input);
  // Builds a 64-character lowercase hexadecimal digest, one drawn index into the hex string per
  // character.
  for (int i = 0; i < 64; ++i) entry.digest += "0123456789abcdef"[input.ConsumeIntegralInRange<int>(0, 15)];
  // These columns are free text of up to 256 arbitrary bytes each, including commas, quotes, line
  // feeds, carriage returns and NULs.
  for (std::string* text : {&entry.peerAddress, &entry.candidateNumber, &entry.name, &entry.detail,
                            &entry.workstationSeat.room, &entry.workstationSeat.seat, &entry.assignedSeat.room,
                            &entry.assignedSeat.seat, &entry.targetSeat.room, &entry.targetSeat.seat,
                            &entry.actorAddress, &entry.text, &entry.failedFile}) {
    *text = input.ConsumeRandomLengthString(256);
  }

  const std::string body = exam::FormatAuditCsvBody(entry);
  const std::string line = exam::FormatAuditCsvLine(entry);
  // The digest is the last column, after the body and a comma, and the line ends with a single
  // line feed.
  Check(line == body + ',' + entry.digest + '\n', "the line is not its body, a comma, the digest and a line feed");
  // A text holding a line feed or carriage return therefore cannot be written raw. It must come
  // out in some other form and still read back exactly below.
  Check(line.find('\n') == line.size() - 1 && line.find('\r') == std::string::npos, "a line that is not one line");

  std::string readBody;
  // Reads the line with the same column list the log uses. The parser also returns the body it saw
  // through readBody, so the body can be compared as text.
  const auto read = exam::ParseAuditCsvLine(line, exam::kAuditColumns, &readBody);
  Check(read.has_value(), "a written line does not read back");
  Check(readBody == body, "the body read back is not the body written");
  // Each column is compared on its own, so the abort message names the column that did not survive
  // the round trip.
  Check(read->time == entry.time, "time");
  Check(read->peerAddress == entry.peerAddress, "peer_address");
  Check(read->peerPort == entry.peerPort, "peer_port");
  Check(read->candidateNumber == entry.candidateNumber, "candidate_number");
  Check(read->name == entry.name, "name");
  Check(read->result == entry.result, "result");
  Check(read->reason == entry.reason, "reason");
  Check(read->detail == entry.detail, "detail");
  Check(read->seq == entry.seq, "seq");
  Check(read->workstationSeat == entry.workstationSeat, "workstation seat");
  Check(read->assignedSeat == entry.assignedSeat, "assigned seat");
  Check(read->targetSeat == entry.targetSeat, "target seat");
  Check(read->actorAddress == entry.actorAddress, "actor_address");
  Check(read->revokesSeq == entry.revokesSeq, "revokes_seq");
  Check(read->text == entry.text, "text");
  Check(read->failedFile == entry.failedFile, "failed_file");
  Check(read->failedDurableSeq == entry.failedDurableSeq, "failed_durable_seq");
  Check(read->failedDurableBytes == entry.failedDurableBytes, "failed_durable_bytes");
  Check(read->digest == entry.digest, "digest");

  // libFuzzer expects 0 from every input.
  return 0;
}
