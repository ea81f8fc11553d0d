#pragma once

// Sends the centre's durable audit lines to the exam authority's central
// record (PostgreSQL), on a thread of its own: nothing of a login's path
// waits on it, and the centre keeps deciding logins locally while the link
// is down. The audit recorder tells it the durable head after each group
// commit (a store and a wake-up, never a wait); it reads the lines that
// count back from the session's files, from the central cursor on, in
// batches, and sends each batch in one transaction that also moves the
// cursor, which checks that the lines continue it without a gap and that
// the chain holds. On start and after any error it resumes from the cursor
// that committed, after checking that the central digest at the cursor is
// the local line's; if it is not, it stops and says so rather than send
// anything more. Connection failures are retried with exponential back-off
// and jitter; a heartbeat reports the head also when nothing is to send.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "forward/ForwardLines.h"

namespace exam::forward {

class CentralLink;

struct ForwarderOptions {
  std::string conninfo;  // libpq's; the centre's role logs in with its client certificate
  std::string sessionName;
  // When set, the centre the central record must take the login for (in
  // any case); forwarding under any other centre's name stops at once.
  std::string centreCode;
  SessionFiles sessionFiles;
  LineHasher hash = nullptr;
  std::size_t batchLines = 1000;
  // Fewer lines than a whole batch wait at most this long for more.
  std::chrono::milliseconds batchAge{500};
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
  std::chrono::milliseconds heartbeat{10000};
  // A call to the central record that takes longer is taken for a hung
  // link (one that neither answers nor resets) and the link is dropped.
  std::chrono::milliseconds callLimit{120000};
};

enum class ForwardState {
  LinkDown,   // cannot reach or lost the central record; retrying
  Behind,     // connected, lines still to send (count in ForwardStatus)
  CaughtUp,   // every durable line has arrived
  Refused,    // the central record refused a batch; it is read again from the cursor
  Stopped,    // the central record disagrees with the local log: nothing more is sent
};

struct ForwardStatus {
  ForwardState state = ForwardState::LinkDown;
  std::uint64_t behind = 0;  // durable lines not yet arrived
  std::string detail;        // the server's or the link's words, for people
};

// The console line for a status change.
std::string StatusText(const ForwardStatus& status);

class AuditForwarder {
 public:
  // Called on the forwarder's thread, for each change of state only.
  using StatusChanged = std::function<void(const ForwardStatus&)>;

  AuditForwarder(ForwarderOptions options, StatusChanged statusChanged);
  // Stops the thread; a batch in flight is abandoned (its transaction rolls back).
  ~AuditForwarder();

  AuditForwarder(const AuditForwarder&) = delete;
  AuditForwarder& operator=(const AuditForwarder&) = delete;

  // From any thread: every line up to `seq` is durable. Never waits.
  void TellDurableHead(std::uint64_t seq);

  // The central cursor as last seen by this forwarder (for tests and the status line).
  std::uint64_t ArrivedSeq() const { return arrived_.load(); }

 private:
  enum class Outcome { Done, Refused, LinkFailed, Stopping };

  void Run();
  // Drops a link whose call has run past its limit.
  void Watch();
  // The limit of the calls from now until the next CallDone.
  void CallStarts();
  void CallDone();
  bool Connect();
  // Reads the central cursor and checks it against the local line; false
  // when the link failed or the record disagrees (stopped_ is then set).
  bool Resume();
  Outcome SendBatch(std::uint64_t head);
  Outcome Heartbeat(std::uint64_t head);
  Outcome LinkFailure(const std::string& what);
  void DropLink();
  void SetStatus(ForwardState state, std::uint64_t behind, std::string detail);
  // Sleeps for the back-off with jitter, then lengthens it; false when stopping.
  bool BackOff();
  // Waits until woken or `until`; false when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point until);

  ForwarderOptions options_;
  StatusChanged statusChanged_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> arrived_{0};
  std::atomic<bool> stopping_{false};
  std::mutex wakeMutex_;
  std::condition_variable wake_;

  // The forwarder's thread's own.
  std::unique_ptr<CentralLink> link_;
  std::mutex linkMutex_;  // guards link_'s pointer against Interrupt from the destructor
  bool resumed_ = false;
  bool stopped_ = false;
  std::uint64_t cursor_ = 0;
  std::chrono::milliseconds retry_;
  std::mt19937 random_{std::random_device{}()};
  bool haveStatus_ = false;
  ForwardStatus status_;
  std::chrono::steady_clock::time_point lastHeard_{};
  std::chrono::steady_clock::time_point pendingSince_{};
  bool pending_ = false;

  std::atomic<std::chrono::steady_clock::rep> callDeadline_{0};  // 0: no call
  std::thread watchdog_;
  std::thread thread_;  // last: started once everything above is ready
};

}  // namespace exam::forward
