#pragma once

// The audit log as the session's listener: every line is handed to the
// operating system before the reply goes out, and the lines of one turn of
// the event loop share one sync that runs off the loop (group commit). The
// replies waiting on a sync are released when it returns. A failed sync is
// never retried on that file: the recorder goes on in a new file beside it,
// whose first line, synced with its folder before any reply, records how
// much of the failed file counts. Each line is numbered (seq) and chained
// to the one before it by its digest, across the session's files.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unordered_map>

#include "audit/AuditLog.h"
#include "core/AuditReplay.h"
#include "core/Durability.h"
#include "core/SessionEvents.h"

namespace exam {

struct AuditOptions {
  std::filesystem::path path;  // the session's first file
  std::string sessionName;     // where the chain starts
  // Off only for the benchmark's comparison: replies then go out before the
  // sync, which runs at most a second later.
  bool syncBeforeReply = true;
};

class AuditRecorder : public SessionListener, public Durability {
 public:
  using Warn = std::function<void(std::string line)>;

  // Opens (or continues) the session's last file and syncs it with its
  // directory; `history` is what the session's files hold so far. Throws
  // std::runtime_error when it cannot.
  AuditRecorder(boost::asio::io_context& io, AuditOptions options, const SessionReplay& history, Warn warn);
  ~AuditRecorder();

  void OnSessionEvent(const SessionEvent& event) override;
  void WhenDurable(std::function<void(bool durable)> done) override;
  bool CanRecord() const override { return usable_; }

  // At stop: syncs what is not synced yet.
  void Flush();

  const std::filesystem::path& CurrentPath() const { return log_->Path(); }
  // The last line known durable: what a printed record pins.
  AuditMark LastDurable() const { return {durable_.seq, durable_.digest}; }
  // Told on the loop each time the durable end moves on (the forwarder
  // sends lines only up to it); must not block.
  void OnDurableAdvanced(std::function<void(AuditMark durable)> listener) { durableListener_ = std::move(listener); }
  std::uint64_t SyncCount() const { return syncCount_; }
  std::uint64_t SyncedLineCount() const { return syncedLines_; }

 private:
  using Waiter = std::function<void(bool)>;

  // The end of the last good sync of the current file.
  struct DurableEnd {
    std::uint64_t seq = 0;
    std::string digest;
    std::uint64_t bytes = 0;
  };
  // What the sync thread found; after a failed sync it has already tried
  // to open the next file, so that the loop never waits on the disk.
  struct SyncResult {
    std::string error;
    std::shared_ptr<AuditLog> next;
    std::string nextError;
    AuditEntry continuation;  // the next file's first line
  };

  void StartSyncSoon();
  void StartSync();
  void OnSyncDone(SyncResult result, std::vector<Waiter> waiters, std::uint64_t lines, DurableEnd covered);
  // On the sync thread: the next file, starting with the line that says
  // how much of the failed one counts.
  SyncResult OpenNextFile(const std::filesystem::path& nextPath, const std::filesystem::path& failedPath,
                          const DurableEnd& lastGood, std::string why) const;
  void ContinueIn(SyncResult result);
  void Report(std::string line, bool alwaysShow);
  // While no file can be synced: tries the next file now and then.
  void RetryNewFile();

  boost::asio::io_context& io_;
  AuditOptions options_;
  Warn warn_;
  boost::asio::thread_pool syncThread_{1};
  boost::asio::steady_timer lazySyncTimer_;
  std::shared_ptr<AuditLog> log_;
  std::filesystem::path firstPath_;
  std::uint64_t lastSeq_ = 0;
  std::string lastDigest_;
  void SetDurable(DurableEnd end);

  DurableEnd durable_;
  std::function<void(AuditMark)> durableListener_;
  // The seq of each connection's accepted line until it is durable, for
  // the line that revokes it.
  std::unordered_map<ConnectionId, std::uint64_t> pendingAcceptedSeq_;
  int fileNumber_ = 1;
  bool usable_ = true;          // false while no file can be synced
  bool lastAppendFailed_ = false;
  bool syncInFlight_ = false;
  bool syncPosted_ = false;
  bool lazySyncArmed_ = false;
  std::vector<Waiter> waiters_;  // lines written since the sync in flight started
  std::uint64_t unsyncedLines_ = 0;
  std::uint64_t syncCount_ = 0;
  std::uint64_t syncedLines_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastWriteErrorReport_;
  std::optional<std::chrono::steady_clock::time_point> lastNewFileAttempt_;
  std::uint64_t writeErrorsSinceReport_ = 0;
};

// The name of the next file after a failed sync: exam-audit-x.csv becomes
// exam-audit-x-2.csv, then -3, ...
std::filesystem::path NumberedAuditPath(const std::filesystem::path& first, int number);

}  // namespace exam
