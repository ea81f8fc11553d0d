#pragma once

// The audit log as the session's listener: every line is handed to the
// operating system before the reply goes out, and the lines of one turn of
// the event loop share one sync that runs off the loop (group commit). The
// replies waiting on a sync are released when it returns. A failed sync is
// never retried on that file: the recorder goes on in a new file beside it.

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

#include "audit/AuditLog.h"
#include "core/Durability.h"
#include "core/SessionEvents.h"

namespace exam {

struct AuditOptions {
  std::filesystem::path path;
  // Off only for the benchmark's comparison: replies then go out before the
  // sync, which runs at most a second later.
  bool syncBeforeReply = true;
};

class AuditRecorder : public SessionListener, public Durability {
 public:
  using Warn = std::function<void(std::string line)>;

  // Opens (or continues) the file and syncs it with its directory; throws
  // std::runtime_error when it cannot.
  AuditRecorder(boost::asio::io_context& io, AuditOptions options, Warn warn);
  ~AuditRecorder();

  void OnSessionEvent(const SessionEvent& event) override;
  void WhenDurable(std::function<void(bool durable)> done) override;

  // At stop: syncs what is not synced yet.
  void Flush();

  // Replaces a report file (the attendance) whole, owner-readable only, on
  // the recorder's thread so that a slow disk does not hold the loop.
  void ReplaceFileOffLoop(std::filesystem::path path, std::string contents);

  const std::filesystem::path& CurrentPath() const { return log_->Path(); }
  std::uint64_t SyncCount() const { return syncCount_; }
  std::uint64_t SyncedLineCount() const { return syncedLines_; }

 private:
  using Waiter = std::function<void(bool)>;

  // What the sync thread found; after a failed sync it has already tried
  // to open the next file, so that the loop never waits on the disk.
  struct SyncResult {
    std::string error;
    std::shared_ptr<AuditLog> next;
    std::string nextError;
  };

  void StartSyncSoon();
  void StartSync();
  void OnSyncDone(SyncResult result, std::vector<Waiter> waiters, std::uint64_t lines);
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
