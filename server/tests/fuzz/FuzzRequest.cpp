// The login path under hostile bytes: workstations send arbitrary bytes, the
// network splits and joins them into reads at will, and each read goes to
// the session (full-width folding, repeated requests, the judge, seats,
// durability) as the login listener hands it over, and to a judge of its own.
//
// The oracle, from the rules the workstations are promised:
// - a reply is `1` only for a read of at most 1 KiB that, once full-width
//   digits and X (GBK A3B0-A3B9, A3D8, A3F8) are folded, is one roster pair
//   "number fg ID-card number" (a final x and X alike), or k copies of one;
//   and only when the audit log could record it and its line became durable;
// - such a read on its own, neither throttled nor held at another address,
//   is answered `1`;
// - the connection is hung up exactly when the read is over 1 KiB;
// - the judge on its own gives each verdict for its reason only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "core/ExamSession.h"
#include "core/LoginJudge.h"
#include "core/Roster.h"

namespace {

using exam::LoginReason;

const exam::Roster& FuzzRoster() {
  // Numbers and ID-card numbers that themselves contain "fg" make splits ambiguous.
  static const exam::Roster roster = exam::Roster::Parse(
      "candidate,id_card,name\n"
      "2024001,11010119900307663X,张伟\n"
      "2024002,110101199003074477,李娜\n"
      "7fg,1fg2,王芳\n"
      "7,fg1fg2,刘洋\n"
      "x,x,陈静\n");
  return roster;
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

bool IsRosterPair(std::string_view request) {
  for (const auto& candidate : FuzzRoster().Candidates()) {
    const std::string exact = candidate.candidateNumber + "fg" + candidate.idCardNumber;
    if (request == exact) return true;
    const char last = exact.back();
    if (last == 'x' || last == 'X') {
      std::string swapped = exact;
      swapped.back() = last == 'x' ? 'X' : 'x';
      if (request == swapped) return true;
    }
  }
  return false;
}

// One roster pair, or k >= 2 copies of one.
bool IsRosterPairRepeated(std::string_view read) {
  for (std::size_t unit = 1; unit <= read.size(); ++unit) {
    if (read.size() % unit != 0) continue;
    const std::string_view first = read.substr(0, unit);
    bool repeats = true;
    for (std::size_t at = unit; repeats && at < read.size(); at += unit) repeats = read.substr(at, unit) == first;
    if (repeats && IsRosterPair(first)) return true;
  }
  return false;
}

// The folding as documented: bytes 0x81-0xFE lead a GBK pair (never read
// again as a lead byte); of the pairs, A3B0-A3B9 are the digits, A3D8 X and
// A3F8 x. Everything else stays.
std::string FoldAsDocumented(std::string_view read) {
  std::string folded;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const auto lead = static_cast<unsigned char>(read[i]);
    if (lead >= 0x81 && lead <= 0xFE && i + 1 < read.size()) {
      const auto trail = static_cast<unsigned char>(read[i + 1]);
      ++i;
      if (lead == 0xA3 && trail >= 0xB0 && trail <= 0xB9) {
        folded += static_cast<char>('0' + trail - 0xB0);
      } else if (lead == 0xA3 && trail == 0xD8) {
        folded += 'X';
      } else if (lead == 0xA3 && trail == 0xF8) {
        folded += 'x';
      } else {
        folded += static_cast<char>(lead);
        folded += static_cast<char>(trail);
      }
      continue;
    }
    folded += read[i];
  }
  return folded;
}

// The judge's verdict on one read against a naive reading of its rules.
void CheckJudge(const exam::LoginOutcome& outcome, std::string_view request, bool allowSecondLogin) {
  const bool malformed = request.empty() || request.size() > 1024 || request.find("fg") == std::string_view::npos;
  const bool matches = !malformed && IsRosterPair(request);
  Check(!outcome.Accepted() || matches, "judge accepted a request that matches no candidate");
  Check(outcome.reason != LoginReason::Malformed || malformed, "well-formed request called malformed");
  Check(outcome.reason != LoginReason::HeldElsewhere || (!allowSecondLogin && matches),
        "second seat without a match or while allowed");
  Check(outcome.reason == LoginReason::Throttled || outcome.reason == LoginReason::Malformed || !malformed,
        "malformed request judged as a login");
  Check(!matches || outcome.reason == LoginReason::Accepted || outcome.reason == LoginReason::HeldElsewhere ||
            outcome.reason == LoginReason::Throttled,
        "matching request refused for a wrong reason");
  Check((outcome.candidate != nullptr) ==
            (outcome.reason == LoginReason::Accepted || outcome.reason == LoginReason::HeldElsewhere ||
             outcome.reason == LoginReason::WrongIdCardNumber),
        "candidate known exactly when the roster was consulted and matched a number");
}

struct LastVerdict : exam::SessionListener {
  void OnSessionEvent(const exam::SessionEvent& event) override {
    if (event.kind == exam::SessionEventKind::LoginJudged) {
      judged = true;
      reason = event.reason;
    }
  }
  bool judged = false;
  LoginReason reason = LoginReason::Malformed;
};

constexpr std::string_view kAddresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "::1"};
constexpr std::size_t kReadBuffer = 1025;  // the listener's buffer: a request and one byte more

}  // namespace

// Byte 0: bit 0 lets a candidate log in from a second address. Then steps,
// each a control byte: bits 0-2 the connection (its address is fixed by it),
// bits 3-5 what happens, bits 6-7 an argument.
//   0  the workstation sends the next byte's count of bytes (x8 with argument 3)
//   1  the network delivers one read of the next byte's count of pending bytes (0: as many as fit)
//   2  the network delivers everything pending, reads as large as fit
//   3  the connection closes, pending bytes lost
//   4  the clock moves (argument + 1) x 13 s
//   5  the audit log can or cannot record from now on (argument bit 0)
//   6  the next durability reports fail or succeed (argument bit 0)
//   7  nothing
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool allowSecondLogin = (data[0] & 1) != 0;
  exam::LoginPolicy loginPolicy{.allowSecondLogin = allowSecondLogin};
  const exam::Instant start{std::chrono::steady_clock::time_point{} + std::chrono::hours(1),
                            std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56)};
  exam::ExamSession session(FuzzRoster(), {.login = loginPolicy}, "roster.csv", start.wall);
  LastVerdict verdict;
  session.Subscribe(verdict);
  exam::LoginJudge judge(FuzzRoster(), loginPolicy);
  exam::Instant now = start;
  bool canRecord = true;
  bool durable = true;
  std::map<exam::ConnectionId, std::string> pending;  // sent, not yet read; an entry per open connection

  auto deliver = [&](exam::ConnectionId connection, std::size_t limit) {
    std::string& stream = pending[connection];
    const std::size_t take = std::min({limit, stream.size(), kReadBuffer});
    if (take == 0) return;
    const std::string read = stream.substr(0, take);
    stream.erase(0, take);
    const std::string_view address = kAddresses[connection & 3];

    CheckJudge(judge.Handle(connection, address, read, now.steady), read, allowSecondLogin);

    verdict.judged = false;
    const exam::LoginDecision decision = session.Login(connection, read, now, canRecord);
    const char reply = decision.awaitsDurability ? session.LoginDurable(connection, durable, now) : decision.reply;
    Check(verdict.judged, "a read without a verdict");
    Check(reply == '0' || reply == '1', "a reply other than 0 or 1");
    Check(decision.hangUp == (read.size() > 1024), "hung up for other than a read over 1 KiB");
    const bool pair = read.size() <= 1024 && IsRosterPairRepeated(FoldAsDocumented(read));
    if (reply == '1') {
      Check(pair, "1 for a read that is no roster pair");
      Check(canRecord && durable, "1 while the audit log could not record it");
    }
    if (pair && IsRosterPair(FoldAsDocumented(read)) && canRecord && durable) {
      Check(reply == '1' || verdict.reason == LoginReason::Throttled || verdict.reason == LoginReason::HeldElsewhere,
            "a roster pair refused for a wrong reason");
    }
    if (decision.hangUp) {
      session.CloseConnection(connection, now);
      judge.ConnectionClosed(connection);
      pending.erase(connection);
    }
  };

  std::size_t pos = 1;
  while (pos < size) {
    const std::uint8_t control = data[pos++];
    const exam::ConnectionId connection = control & 7;
    const unsigned argument = control >> 6;
    const unsigned what = (control >> 3) & 7;
    if (what <= 2 && !pending.contains(connection)) {
      if (!session.OpenConnection(connection, kAddresses[connection & 3], 50000, now)) continue;
      pending[connection];
    }
    switch (what) {
      case 0: {
        if (pos >= size) break;
        const std::size_t count = std::size_t{data[pos++]} * (argument == 3 ? 8 : 1);
        const std::size_t take = std::min(count, size - pos);
        pending[connection].append(reinterpret_cast<const char*>(data + pos), take);
        pos += take;
        break;
      }
      case 1: {
        if (pos >= size) break;
        const std::size_t count = data[pos++];
        deliver(connection, count == 0 ? kReadBuffer : count);
        break;
      }
      case 2:
        while (pending.contains(connection) && !pending[connection].empty()) deliver(connection, kReadBuffer);
        break;
      case 3:
        if (pending.erase(connection) != 0) {
          session.CloseConnection(connection, now);
          judge.ConnectionClosed(connection);
        }
        break;
      case 4:
        now.steady += std::chrono::seconds(13) * (argument + 1);
        now.wall += std::chrono::seconds(13) * (argument + 1);
        break;
      case 5:
        canRecord = (argument & 1) == 0;
        break;
      case 6:
        durable = (argument & 1) == 0;
        break;
      default:
        break;
    }
  }
  const exam::SessionSnapshot snapshot = session.Snapshot(now);
  (void)snapshot;
  return 0;
}
