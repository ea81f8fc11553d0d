/*
 * Forwards the durable lines of the local audit log to a central PostgreSQL record through
 * CentralLink, in one background thread. The recorder reports each new durable seq through
 * TellDurableHead. Run connects, then Resume checks the centre code and that the central cursor's
 * digest matches the local line at that seq, then sends batches or heartbeats. A watchdog thread
 * interrupts any call that runs past callLimit. Status reaches the callback only when its state
 * changes, and Stopped lasts until destruction.
 */
#include "forward/AuditForwarder.h"

#include <algorithm>
#include <cctype>

#include "forward/CentralLink.h"

namespace exam::forward {
namespace {

using Clock = std::chrono::steady_clock;

// A missed wake-up (TellDurableHead takes no lock) costs at most this.
constexpr auto kLongestSleep = std::chrono::seconds(1);

}  // namespace

std::string StatusText(const ForwardStatus& status) {
  switch (status.state) {
    case ForwardState::LinkDown:
      return "central record unreachable, retrying: " + status.detail;
    case ForwardState::Behind:
      return "central record: link up, " + std::to_string(status.behind) + " audit lines to send";
    case ForwardState::CaughtUp:
      return "central record: link up, every durable audit line has arrived";
    case ForwardState::Refused:
      return "central record: a batch did not go, read again from the central cursor: " + status.detail;
    case ForwardState::Stopped:
      return "central record disagrees with the local audit log, nothing more is sent: " + status.detail;
  }
  return {};
}

AuditForwarder::AuditForwarder(ForwarderOptions options, StatusChanged statusChanged)
    : options_(std::move(options)), statusChanged_(std::move(statusChanged)), retry_(options_.firstRetry) {
  // Codes are registered in capitals (exam-central add-centre).
  for (char& c : options_.centreCode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The threads start last, after options_ and the retry delay are ready.
  watchdog_ = std::thread([this] { Watch(); });
  thread_ = std::thread([this] { Run(); });
}

AuditForwarder::~AuditForwarder() {
  // Interrupting the link under its lock wakes a call blocked on the network, so the joins return.
  stopping_ = true;
  wake_.notify_all();
  {
    std::lock_guard lock(linkMutex_);
    if (link_) link_->Interrupt();
  }
  thread_.join();
  watchdog_.join();
}

void AuditForwarder::CallStarts() {
  // The deadline is kept as steady-clock ticks in an atomic, with 0 meaning no call is running.
  callDeadline_ = (Clock::now() + options_.callLimit).time_since_epoch().count();
}

void AuditForwarder::CallDone() { callDeadline_ = 0; }

void AuditForwarder::Watch() {
  while (!stopping_) {
    {
      std::unique_lock lock(wakeMutex_);
      // This wakes every min(1 s, callLimit/4). With a 2 s limit, it checks every 500 ms, so an
      // overrun is seen at most about that late.
      wake_.wait_for(lock, std::min<Clock::duration>(kLongestSleep, options_.callLimit / 4),
                     [&] { return stopping_.load(); });
    }
    const auto deadline = callDeadline_.load();
    if (deadline != 0 && Clock::now().time_since_epoch().count() > deadline) {
      // The lock keeps DropLink from taking the link away during the interrupt.
      std::lock_guard lock(linkMutex_);
      if (link_) link_->Interrupt();
      callDeadline_ = 0;
    }
  }
}

void AuditForwarder::TellDurableHead(std::uint64_t seq) {
  std::uint64_t known = head_.load();
  // The head only ever rises. A lower or equal seq leaves it alone, and on failure
  // compare_exchange_weak reloads known.
  while (known < seq && !head_.compare_exchange_weak(known, seq)) {
  }
  wake_.notify_all();
}

void AuditForwarder::SetStatus(ForwardState state, std::uint64_t behind, std::string detail) {
  // Only a change of state is reported. A new count or detail in the same state is dropped.
  if (haveStatus_ && status_.state == state) return;
  haveStatus_ = true;
  status_ = {state, behind, std::move(detail)};
  if (statusChanged_) statusChanged_(status_);
}

bool AuditForwarder::WaitUntil(Clock::time_point until) {
  const std::uint64_t seen = head_.load();
  std::unique_lock lock(wakeMutex_);
  // This returns early when the head moves. The wait is capped because a notify sent without the
  // lock can be missed.
  wake_.wait_until(lock, std::min(until, Clock::now() + kLongestSleep),
                   [&] { return stopping_.load() || head_.load() != seen; });
  return !stopping_;
}

bool AuditForwarder::BackOff() {
  std::uniform_real_distribution<double> jitter(0.8, 1.2);
  // The delay is jittered ±20%, and the next delay grows ×1.6 up to maxRetry. With a firstRetry of
  // 1000 ms, the first back-off sleeps 800–1200 ms, then about 1600 ms, then 2560 ms. Run resets
  // it after a success.
  const auto delay = std::chrono::duration_cast<Clock::duration>(retry_ * jitter(random_));
  const auto until = Clock::now() + delay;
  {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_until(lock, until, [&] { return stopping_.load(); });
  }
  retry_ = std::min(options_.maxRetry,
                    std::chrono::duration_cast<std::chrono::milliseconds>(retry_ * 1.6));
  return !stopping_;
}

void AuditForwarder::DropLink() {
  // The link is destroyed when dropped leaves scope, after linkMutex_ is released, so the watchdog
  // never waits on that destruction.
  std::unique_ptr<CentralLink> dropped;
  {
    std::lock_guard lock(linkMutex_);
    dropped = std::move(link_);
  }
  // After a reconnect, Resume must read the central cursor again.
  resumed_ = false;
}

bool AuditForwarder::Connect() {
  std::string error;
  auto link = CentralLink::Open(options_.conninfo, error);
  if (!link) {
    SetStatus(ForwardState::LinkDown, 0, error);
    return false;
  }
  std::lock_guard lock(linkMutex_);
  link_ = std::move(link);
  // A stop that came while connecting found no link to interrupt.
  if (stopping_) link_->Interrupt();
  return true;
}

AuditForwarder::Outcome AuditForwarder::LinkFailure(const std::string& what) {
  DropLink();
  // A failure caused by the stop's own interrupt is not reported as link down.
  if (stopping_) return Outcome::Stopping;
  SetStatus(ForwardState::LinkDown, 0, what);
  return Outcome::LinkFailed;
}

bool AuditForwarder::Resume() {
  if (!options_.centreCode.empty()) {
    CallStarts();
    const LinkResult caller = link_->Run("SELECT exam.caller_centre()");
    CallDone();
    if (!caller.ok) {
      LinkFailure(caller.message);
      return false;
    }
    // A missing row or cell counts as no centre and never matches the configured code.
    const std::optional<std::string> code = caller.rows.empty() || caller.rows[0].empty() ? std::nullopt
                                                                                           : caller.rows[0][0];
    if (code != options_.centreCode) {
      stopped_ = true;
      SetStatus(ForwardState::Stopped, 0,
                "this server is centre " + options_.centreCode + ", the central record takes its login for " +
                    (code ? "centre " + *code : "no enabled centre"));
      return false;
    }
  }
  CallStarts();
  const LinkResult cursor =
      link_->Run("SELECT last_seq, last_digest FROM exam.session_cursor WHERE session = $1", {options_.sessionName});
  CallDone();
  if (!cursor.ok) {
    LinkFailure(cursor.message);
    return false;
  }
  std::uint64_t seq = 0;
  // With no cursor row, sending starts at seq 0, where the expected digest is the session name.
  std::string digest = options_.sessionName;
  if (!cursor.rows.empty() && cursor.rows[0].size() == 2 && cursor.rows[0][0] && cursor.rows[0][1]) {
    seq = std::stoull(*cursor.rows[0][0]);
    digest = *cursor.rows[0][1];
  }
  const LocalLines local = ReadLocalLines(options_.sessionFiles, options_.sessionName, options_.hash, seq, seq, 0);
  // A local read error is retried with back-off, unlike a digest mismatch, which stops forwarding
  // for good.
  if (!local.error.empty()) {
    SetStatus(ForwardState::Refused, 0, local.error);
    return false;
  }
  if (!local.digestAtAfter) {
    stopped_ = true;
    SetStatus(ForwardState::Stopped, 0,
              "session " + options_.sessionName + ": the central cursor is at seq " + std::to_string(seq) +
                  ", which no line of the local audit log has");
    return false;
  }
  if (*local.digestAtAfter != digest) {
    stopped_ = true;
    SetStatus(ForwardState::Stopped, 0,
              "session " + options_.sessionName + ": at seq " + std::to_string(seq) + " the central digest is " +
                  digest + ", the local line's " + *local.digestAtAfter);
    return false;
  }
  cursor_ = seq;
  arrived_ = seq;
  resumed_ = true;
  return true;
}

AuditForwarder::Outcome AuditForwarder::SendBatch(std::uint64_t head) {
  const LocalLines local = ReadLocalLines(options_.sessionFiles, options_.sessionName, options_.hash, cursor_, head,
                                          options_.batchLines);
  // This is refused when the lines between cursor and head cannot be read, and it reports how many
  // are still owed.
  if (local.lines.empty()) {
    SetStatus(ForwardState::Refused, head - cursor_,
              local.error.empty() ? "the durable lines after seq " + std::to_string(cursor_) + " are not in the files"
                                  : local.error);
    return Outcome::Refused;
  }
  std::string data;
  for (const ForwardLine& line : local.lines) data += CopyCsvRow(options_.sessionName, line);
  const std::string session = options_.sessionName;
  const std::string last = std::to_string(local.lines.back().entry.seq);
  const std::string columns(kCopyColumns);

  // Each step is one round trip; the first that fails ends the batch.
  const auto step = [&](LinkResult result) -> std::optional<Outcome> {
    if (result.ok) return std::nullopt;
    if (result.refused) {
      link_->Rollback();
      SetStatus(ForwardState::Refused, head - cursor_, result.message);
      resumed_ = false;
      return Outcome::Refused;
    }
    return LinkFailure(result.message);
  };
  // PostgreSQL refuses COPY into a table with row-level security: the
  // batch goes into a temporary table first, and from there only what
  // continues the cursor (a batch that committed unseen is not sent twice).
  const std::function<LinkResult()> steps[] = {
      [&] { return link_->Run("BEGIN"); },
      [&] { return link_->Run("CREATE TEMP TABLE incoming (LIKE exam.audit_line INCLUDING DEFAULTS) ON COMMIT DROP"); },
      [&] { return link_->Copy("COPY incoming (" + columns + ") FROM STDIN (FORMAT csv)", data); },
      [&] {
        // Rows at or below the central last_seq are skipped. So a batch that committed while its
        // reply was lost goes in only once.
        return link_->Run("INSERT INTO exam.audit_line (" + columns + ") SELECT " + columns +
                              " FROM incoming WHERE seq > coalesce((SELECT last_seq FROM exam.session_cursor "
                              "WHERE session = $1), 0) ORDER BY seq",
                          {session});
      },
      [&] { return link_->Run("SELECT exam.advance_cursor($1, $2)", {session, last}); },
      [&] { return link_->Run("SELECT exam.report_head($1, $2)", {session, std::to_string(head)}); },
      [&] { return link_->Run("COMMIT"); },
  };
  // One deadline covers the whole transaction, not each step.
  CallStarts();
  for (const auto& run : steps) {
    if (const auto failed = step(run())) {
      CallDone();
      return *failed;
    }
  }
  CallDone();
  // A batch holds at most batchLines, so the cursor may still be short of the head.
  cursor_ = local.lines.back().entry.seq;
  arrived_ = cursor_;
  return Outcome::Done;
}

AuditForwarder::Outcome AuditForwarder::Heartbeat(std::uint64_t head) {
  // Lines that arrived were durable: before the recorder first tells the
  // head, the cursor is the least it can be.
  CallStarts();
  const LinkResult result =
      link_->Run("SELECT exam.report_head($1, $2)", {options_.sessionName, std::to_string(std::max(head, cursor_))});
  CallDone();
  if (!result.ok) return LinkFailure(result.message);
  return Outcome::Done;
}

void AuditForwarder::Run() {
  while (!stopping_) {
    if (stopped_) {
      // After Stopped, the thread only idles until destruction.
      WaitUntil(Clock::now() + kLongestSleep);
      continue;
    }
    if (!link_ && !Connect()) {
      if (!BackOff()) return;
      continue;
    }
    if (!resumed_ && !Resume()) {
      // A mismatch or a stop goes back to the loop without backing off.
      if (stopped_ || stopping_) continue;
      if (!BackOff()) return;
      continue;
    }
    // The head is read once per round, and the status after the send compares it with the new
    // cursor.
    const std::uint64_t head = head_.load();
    const auto now = Clock::now();
    Outcome outcome = Outcome::Done;
    if (head > cursor_) {
      if (!pending_) {
        pending_ = true;
        pendingSince_ = now;
      }
      // A few new lines are not news: the state changes to behind only
      // when a batch leaves more to send.
      if (head - cursor_ < options_.batchLines && now < pendingSince_ + options_.batchAge) {
        WaitUntil(pendingSince_ + options_.batchAge);
        continue;
      }
      outcome = SendBatch(head);
    } else if (now >= lastHeard_ + options_.heartbeat) {
      outcome = Heartbeat(head);
    } else {
      SetStatus(ForwardState::CaughtUp, 0, {});
      WaitUntil(lastHeard_ + options_.heartbeat);
      continue;
    }
    switch (outcome) {
      case Outcome::Done:
        lastHeard_ = Clock::now();
        retry_ = options_.firstRetry;
        if (head > cursor_) {
          SetStatus(ForwardState::Behind, head - cursor_, {});
        } else {
          pending_ = false;
          SetStatus(ForwardState::CaughtUp, 0, {});
        }
        break;
      case Outcome::Refused:
      case Outcome::LinkFailed:
        if (!BackOff()) return;
        break;
      case Outcome::Stopping:
        return;
    }
  }
}

}  // namespace exam::forward
