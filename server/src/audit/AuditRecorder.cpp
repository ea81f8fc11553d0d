#include "audit/AuditRecorder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

namespace exam {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Rejections need no sync before their reply; this bounds what a power cut
// can take of them.
constexpr auto kLazySyncDelay = 1s;
constexpr auto kWriteErrorReportInterval = 60s;
constexpr auto kNewFileRetryInterval = 10s;

// A new file is durable only with its directory entry.
std::shared_ptr<AuditLog> OpenSyncedFile(const std::filesystem::path& path, const AuditEntry* firstLine) {
  auto log = std::make_shared<AuditLog>(path);
  std::string error = firstLine == nullptr || log->Append(*firstLine) ? log->SyncFromAnyThread() : log->LastError();
  if (error.empty() && log->IsNew()) error = SyncDirectoryOf(path);
  if (!error.empty()) throw std::runtime_error(path.string() + ": cannot sync: " + error);
  return log;
}

}  // namespace

std::filesystem::path NumberedAuditPath(const std::filesystem::path& first, int number) {
  if (number <= 1) return first;
  std::filesystem::path numbered = first;
  numbered.replace_filename(first.stem().string() + "-" + std::to_string(number) + first.extension().string());
  return numbered;
}

AuditRecorder::AuditRecorder(asio::io_context& io, AuditOptions options, Warn warn)
    : io_(io), options_(std::move(options)), warn_(std::move(warn)), lazySyncTimer_(io), firstPath_(options_.path) {
  // Continue the session where an earlier run left it: the highest number.
  while (std::filesystem::exists(NumberedAuditPath(firstPath_, fileNumber_ + 1))) ++fileNumber_;
  // Every sync runs on the sync thread, this first one too.
  std::promise<std::shared_ptr<AuditLog>> opened;
  asio::post(syncThread_, [&] {
    try {
      opened.set_value(OpenSyncedFile(NumberedAuditPath(firstPath_, fileNumber_), nullptr));
    } catch (...) {
      opened.set_exception(std::current_exception());
    }
  });
  log_ = opened.get_future().get();
}

AuditRecorder::~AuditRecorder() { syncThread_.join(); }

void AuditRecorder::Report(std::string line, bool alwaysShow) {
  if (!alwaysShow) {
    const auto now = std::chrono::steady_clock::now();
    if (lastWriteErrorReport_ && now - *lastWriteErrorReport_ < kWriteErrorReportInterval) {
      ++writeErrorsSinceReport_;
      return;
    }
    if (writeErrorsSinceReport_ > 0) {
      line += " (" + std::to_string(writeErrorsSinceReport_) + " more lines not written in the last minute)";
    }
    lastWriteErrorReport_ = now;
    writeErrorsSinceReport_ = 0;
  }
  warn_(std::move(line));
}

void AuditRecorder::OnSessionEvent(const SessionEvent& event) {
  const auto entry = AuditEntryFor(event);
  if (!entry) return;
  lastAppendFailed_ = !log_->Append(*entry);
  if (lastAppendFailed_) {
    Report("ERROR audit log " + log_->Path().string() + ": " + log_->LastError() +
               "; logins that cannot be logged are refused",
           false);
    return;
  }
  ++unsyncedLines_;
  StartSyncSoon();
}

void AuditRecorder::WhenDurable(std::function<void(bool durable)> done) {
  if (!usable_) RetryNewFile();
  if (lastAppendFailed_ || !usable_ || !options_.syncBeforeReply) {
    const bool durable = !lastAppendFailed_ && usable_;
    asio::post(io_, [done = std::move(done), durable] { done(durable); });
    return;
  }
  waiters_.push_back(std::move(done));
  StartSyncSoon();
}

void AuditRecorder::StartSyncSoon() {
  if (syncInFlight_) return;  // its completion starts the next one
  if (!waiters_.empty()) {
    // After the rest of this turn of the loop, so that its lines share the sync.
    if (syncPosted_) return;
    syncPosted_ = true;
    asio::post(io_, [this] {
      syncPosted_ = false;
      StartSync();
    });
    return;
  }
  if (lazySyncArmed_ || unsyncedLines_ == 0) return;
  lazySyncArmed_ = true;
  lazySyncTimer_.expires_after(kLazySyncDelay);
  lazySyncTimer_.async_wait([this](boost::system::error_code error) {
    lazySyncArmed_ = false;
    if (!error) StartSync();
  });
}

void AuditRecorder::StartSync() {
  if (syncInFlight_ || (unsyncedLines_ == 0 && waiters_.empty())) return;
  syncInFlight_ = true;
  const std::filesystem::path nextPath = NumberedAuditPath(firstPath_, fileNumber_ + 1);
  asio::post(syncThread_, [this, log = log_, nextPath, waiters = std::move(waiters_), lines = unsyncedLines_,
                           guard = asio::make_work_guard(io_)]() mutable {
    SyncResult result;
    result.error = log->SyncFromAnyThread();
    if (!result.error.empty()) {
      // Never again on this file: the kernel may have dropped its unwritten
      // pages, so a second sync could succeed falsely.
      const AuditEntry note{std::chrono::system_clock::now(), {}, 0, {}, {}, "continued", "previous file failed",
                            log->Path().string() + ": sync failed: " + result.error};
      try {
        result.next = OpenSyncedFile(nextPath, &note);
      } catch (const std::exception& failure) {
        result.nextError = failure.what();
      }
    }
    asio::post(io_, [this, result = std::move(result), waiters = std::move(waiters), lines]() mutable {
      OnSyncDone(std::move(result), std::move(waiters), lines);
    });
  });
  waiters_.clear();
  unsyncedLines_ = 0;
}

void AuditRecorder::OnSyncDone(SyncResult result, std::vector<Waiter> waiters, std::uint64_t lines) {
  syncInFlight_ = false;
  ++syncCount_;
  if (result.error.empty()) {
    syncedLines_ += lines;
    for (Waiter& waiter : waiters) waiter(true);
    StartSyncSoon();
    return;
  }
  // Everything since the last good sync is lost for certain, including the
  // lines written while this one ran.
  std::vector<Waiter> lost = std::move(waiters);
  for (Waiter& waiter : waiters_) lost.push_back(std::move(waiter));
  waiters_.clear();
  unsyncedLines_ = 0;
  Report("ERROR audit log " + log_->Path().string() + ": sync failed: " + result.error + "; " +
             std::to_string(lost.size()) + (lost.size() == 1 ? " login" : " logins") + " waiting on it refused",
         true);
  ++fileNumber_;
  if (result.next) {
    log_ = std::move(result.next);
    usable_ = true;
    Report("audit log continues in " + log_->Path().string(), true);
  } else {
    usable_ = false;
    Report("ERROR no audit file can be synced (" + result.nextError + "): every login is refused", true);
  }
  // The refusals go into the new file, so that a restart does not count them.
  for (Waiter& waiter : lost) waiter(false);
  StartSyncSoon();
}

void AuditRecorder::RetryNewFile() {
  const auto now = std::chrono::steady_clock::now();
  if (syncInFlight_ || (lastNewFileAttempt_ && now - *lastNewFileAttempt_ < kNewFileRetryInterval)) return;
  lastNewFileAttempt_ = now;
  syncInFlight_ = true;
  const std::filesystem::path nextPath = NumberedAuditPath(firstPath_, fileNumber_ + 1);
  const std::string failedPath = log_->Path().string();
  asio::post(syncThread_, [this, nextPath, failedPath, guard = asio::make_work_guard(io_)] {
    SyncResult result;
    const AuditEntry note{std::chrono::system_clock::now(), {}, 0, {}, {}, "continued", "previous file failed",
                          failedPath + ": no file could be synced until now"};
    try {
      result.next = OpenSyncedFile(nextPath, &note);
    } catch (const std::exception& failure) {
      result.nextError = failure.what();
    }
    asio::post(io_, [this, result = std::move(result)]() mutable {
      syncInFlight_ = false;
      ++fileNumber_;
      if (result.next) {
        log_ = std::move(result.next);
        usable_ = true;
        Report("audit log continues in " + log_->Path().string(), true);
      }
      StartSyncSoon();
    });
  });
}

void AuditRecorder::ReplaceFileOffLoop(std::filesystem::path path, std::string contents) {
  asio::post(syncThread_, [this, path = std::move(path), contents = std::move(contents),
                           guard = asio::make_work_guard(io_)] {
    std::string error = ReplaceFile(path, contents);
    if (!error.empty()) {
      asio::post(io_, [this, error = std::move(error)] { Report("ERROR " + error, false); });
    }
  });
}

void AuditRecorder::Flush() {
  lazySyncTimer_.cancel();
  if (unsyncedLines_ == 0 || !usable_) return;
  const std::string error = log_->SyncFromAnyThread();
  ++syncCount_;
  if (error.empty()) {
    syncedLines_ += unsyncedLines_;
  } else {
    Report("ERROR audit log " + log_->Path().string() + ": sync failed: " + error, true);
  }
  unsyncedLines_ = 0;
}

}  // namespace exam
