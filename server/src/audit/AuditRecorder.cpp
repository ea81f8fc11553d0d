#include "audit/AuditRecorder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>

namespace exam {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Rejections need no sync before their reply; this bounds what a power cut
// can take of them.
constexpr auto kLazySyncDelay = 1s;
constexpr auto kWriteErrorReportInterval = 60s;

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
  log_ = std::make_shared<AuditLog>(NumberedAuditPath(firstPath_, fileNumber_));
  std::string error = log_->SyncFromAnyThread();
  if (error.empty() && log_->IsNew()) error = SyncDirectoryOf(log_->Path());
  if (!error.empty()) throw std::runtime_error(log_->Path().string() + ": cannot sync: " + error);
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
  asio::post(syncThread_, [this, log = log_, waiters = std::move(waiters_), lines = unsyncedLines_,
                           guard = asio::make_work_guard(io_)]() mutable {
    std::string error = log->SyncFromAnyThread();
    asio::post(io_, [this, error = std::move(error), waiters = std::move(waiters), lines]() mutable {
      OnSyncDone(error.empty(), std::move(error), std::move(waiters), lines);
    });
  });
  waiters_.clear();
  unsyncedLines_ = 0;
}

void AuditRecorder::OnSyncDone(bool synced, std::string error, std::vector<Waiter> waiters, std::uint64_t lines) {
  syncInFlight_ = false;
  ++syncCount_;
  if (synced) {
    syncedLines_ += lines;
    for (Waiter& waiter : waiters) waiter(true);
  } else {
    // The kernel may have dropped the unwritten pages, so a second sync on
    // this file could succeed falsely: everything since the last good sync
    // is lost for certain, including the lines written meanwhile.
    std::vector<Waiter> lost = std::move(waiters);
    for (Waiter& waiter : waiters_) lost.push_back(std::move(waiter));
    waiters_.clear();
    unsyncedLines_ = 0;
    const std::string failedPath = log_->Path().string();
    Report("ERROR audit log " + failedPath + ": sync failed: " + error + "; " + std::to_string(lost.size()) +
               " logins waiting on it refused",
           true);
    SwitchToNewFile(failedPath + ": sync failed: " + error);
    for (Waiter& waiter : lost) waiter(false);
  }
  StartSyncSoon();
}

bool AuditRecorder::SwitchToNewFile(const std::string& why) {
  const std::filesystem::path failedPath = log_->Path();
  try {
    auto next = std::make_shared<AuditLog>(NumberedAuditPath(firstPath_, ++fileNumber_));
    AuditEntry note{std::chrono::system_clock::now(), {}, 0, {}, {}, "continued", "previous file failed",
                    why};
    std::string error = next->Append(note) ? next->SyncFromAnyThread() : next->LastError();
    if (error.empty()) error = SyncDirectoryOf(next->Path());
    if (!error.empty()) throw std::runtime_error(next->Path().string() + ": " + error);
    log_ = std::move(next);
    usable_ = true;
    Report("audit log continues in " + log_->Path().string(), true);
    return true;
  } catch (const std::exception& failure) {
    usable_ = false;
    Report("ERROR no audit file can be synced (" + std::string(failure.what()) + "): every login is refused",
           true);
    return false;
  }
}

void AuditRecorder::Flush() {
  lazySyncTimer_.cancel();
  if (unsyncedLines_ == 0) return;
  const std::string error = log_->SyncFromAnyThread();
  if (!error.empty()) Report("ERROR audit log " + log_->Path().string() + ": sync failed: " + error, true);
  unsyncedLines_ = 0;
}

}  // namespace exam
