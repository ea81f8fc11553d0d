/*
 * Writes each session event as a seq-numbered, digest-chained CSV line and tells callers when it
 * is durable. OnSessionEvent appends on the loop, WhenDurable queues the reply, and StartSyncSoon
 * gathers a loop turn's lines into one sync. StartSync runs that sync on the single sync thread,
 * and OnSyncDone finishes it on the loop by moving the durable end and releasing the waiters.
 * After a failed sync the sync thread opens the next numbered file, and ContinueIn either moves to
 * it or leaves the recorder unusable for RetryNewFile to retry.
 */
#include "audit/AuditRecorder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

#include "audit/Sha256.h"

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
std::shared_ptr<AuditLog> OpenSyncedFile(const std::filesystem::path& path, std::optional<std::uint64_t> wholeBytes,
                                         const std::string* firstLine) {
  auto log = std::make_shared<AuditLog>(path, wholeBytes);
  // With a first line, a failed append yields its error without any sync being tried. Without one,
  // the file is only synced.
  std::string error = firstLine == nullptr || log->AppendLine(*firstLine) ? log->SyncFromAnyThread() : log->LastError();
  if (error.empty() && log->IsNew()) error = SyncDirectoryOf(path);
  if (!error.empty()) throw std::runtime_error(path.string() + ": cannot sync: " + error);
  return log;
}

// The line with its seq and digest, chained to `previousDigest`.
std::string ChainedLine(AuditEntry& entry, std::uint64_t seq, const std::string& previousDigest) {
  // The seq is set first because it is part of the hashed body. The digest covers the previous
  // digest and this body, and it is stored in the entry for the caller to adopt.
  entry.seq = seq;
  const std::string body = FormatAuditCsvBody(entry);
  entry.digest = Sha256Hex(ChainInput(previousDigest, body));
  return body + ',' + entry.digest + '\n';
}

}  // namespace

std::filesystem::path NumberedAuditPath(const std::filesystem::path& first, int number) {
  // Numbers up to 1 return the first path unchanged.
  if (number <= 1) return first;
  std::filesystem::path numbered = first;
  numbered.replace_filename(first.stem().string() + "-" + std::to_string(number) + first.extension().string());
  return numbered;
}

AuditRecorder::AuditRecorder(asio::io_context& io, AuditOptions options, const SessionReplay& history, Warn warn)
    : io_(io),
      options_(std::move(options)),
      warn_(std::move(warn)),
      lazySyncTimer_(io),
      firstPath_(options_.path),
      lastSeq_(history.lastSeq),
      lastDigest_(history.lastDigest) {
  // Continue the session where an earlier run left it: the highest number,
  // its torn last line cut back; after a file of another format, a new one.
  while (std::filesystem::exists(NumberedAuditPath(firstPath_, fileNumber_ + 1))) ++fileNumber_;
  // With -2 and -3 on disk, fileNumber_ is now 3. A gap stops the scan, as in SessionAuditFiles.
  std::optional<std::uint64_t> wholeBytes;
  if (!history.files.empty() && std::filesystem::exists(NumberedAuditPath(firstPath_, fileNumber_))) {
    const ReplayedFile& last = history.files.back();
    // If the last replayed file holds whole lines but is legacy or has an unknown header, nothing
    // is appended to it and a new numbered file starts. Otherwise it is continued, cut back to its
    // last whole line.
    if (last.wholeBytes > 0 && (last.legacy || !last.knownHeader)) {
      ++fileNumber_;
    } else {
      wholeBytes = last.wholeBytes;
    }
  }
  // Every sync runs on the sync thread, this first one too.
  std::promise<std::shared_ptr<AuditLog>> opened;
  // The lambda captures by reference because the constructor blocks on the future below until it
  // has run. An exception from opening is carried across and rethrown by get().
  asio::post(syncThread_, [&] {
    try {
      opened.set_value(OpenSyncedFile(NumberedAuditPath(firstPath_, fileNumber_), wholeBytes, nullptr));
    } catch (...) {
      opened.set_exception(std::current_exception());
    }
  });
  log_ = opened.get_future().get();
  if (!log_->CutBackError().empty()) {
    warn_("WARNING audit log " + log_->Path().string() + ": " + log_->CutBackError());
  }
  // The opening sync covered everything already in the file, so the durable end starts at the
  // replayed chain's end and the file's whole size.
  durable_ = {lastSeq_, lastDigest_, log_->WholeSize()};
}

AuditRecorder::~AuditRecorder() { syncThread_.join(); }

void AuditRecorder::SetDurable(DurableEnd end) {
  durable_ = std::move(end);
  if (durableListener_) durableListener_(LastDurable());
}

void AuditRecorder::Report(std::string line, bool alwaysShow) {
  if (!alwaysShow) {
    const auto now = std::chrono::steady_clock::now();
    // Reports that need not always show appear at most once a minute, and the rest are only
    // counted. For errors at 0 s, 10 s, 20 s and 65 s, the first shows, the next two are counted,
    // and the fourth shows with "2 more lines".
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
  // Logins are refused while no file can be synced; their lines keep trying.
  if (!usable_) RetryNewFile();
  if (event.kind == SessionEventKind::LoginHeld || event.kind == SessionEventKind::ConnectionClosed) {
    // A held login or a closed connection drops its pending accepted seq, so a later revocation
    // line has nothing to point at.
    pendingAcceptedSeq_.erase(event.connection);
  }
  auto entry = AuditEntryFor(event);
  if (!entry) return;
  if (event.kind == SessionEventKind::LoginRevoked) {
    // The revocation points at the seq of the accepted line it undoes, and each pending entry is
    // used once.
    if (const auto pending = pendingAcceptedSeq_.find(event.connection); pending != pendingAcceptedSeq_.end()) {
      entry->revokesSeq = pending->second;
      pendingAcceptedSeq_.erase(pending);
    }
  }
  const std::string line = ChainedLine(*entry, lastSeq_ + 1, lastDigest_);
  // On a failed append, lastSeq_ and lastDigest_ stay put, so the next line reuses the seq and
  // chains from the same digest. The flag makes WhenDurable answer false.
  lastAppendFailed_ = !log_->AppendLine(line);
  if (lastAppendFailed_) {
    Report("ERROR audit log " + log_->Path().string() + ": " + log_->LastError() +
               "; logins that cannot be logged are refused",
           false);
    return;
  }
  lastSeq_ = entry->seq;
  lastDigest_ = entry->digest;
  if (entry->Accepted() && event.kind == SessionEventKind::LoginJudged) pendingAcceptedSeq_[event.connection] = lastSeq_;
  ++unsyncedLines_;
  StartSyncSoon();
}

AuditRecorder::SyncResult AuditRecorder::OpenNextFile(const std::filesystem::path& nextPath,
                                                      const std::filesystem::path& failedPath,
                                                      const DurableEnd& lastGood, std::string why) const {
  SyncResult result;
  AuditEntry& note = result.continuation;
  note.time = std::chrono::system_clock::now();
  note.result = audit_result::kContinued;
  note.reason = "previous file failed";
  note.detail = failedPath.string() + ": " + std::move(why);
  note.failedFile = failedPath.filename().string();
  note.failedDurableSeq = lastGood.seq;
  note.failedDurableBytes = lastGood.bytes;
  // The note chains to the last good sync, not to lastSeq_. With seq 40 durable and 41 to 45
  // written but lost, the note becomes seq 41 after 40's digest, so the lost lines drop out of the
  // chain.
  const std::string line = ChainedLine(note, lastGood.seq + 1, lastGood.digest);
  try {
    // This runs on the sync thread, so a failure to open, append or sync the next file is kept as
    // text rather than thrown.
    result.next = OpenSyncedFile(nextPath, std::nullopt, &line);
  } catch (const std::exception& failure) {
    result.nextError = failure.what();
  }
  return result;
}

void AuditRecorder::ContinueIn(SyncResult result) {
  // The number advances even when opening failed, so the next attempt takes the number after the
  // failed one.
  ++fileNumber_;
  if (!result.next) {
    usable_ = false;
    return;
  }
  log_ = std::move(result.next);
  usable_ = true;
  // Later lines follow the continuation note, which is already durable, so the durable end moves
  // to it at once.
  lastSeq_ = result.continuation.seq;
  lastDigest_ = result.continuation.digest;
  SetDurable({lastSeq_, lastDigest_, log_->WholeSize()});
  Report("audit log continues in " + log_->Path().string(), true);
}

void AuditRecorder::WhenDurable(std::function<void(bool durable)> done) {
  if (!usable_) RetryNewFile();
  // With nothing to wait for, the answer is posted rather than called here. With syncBeforeReply
  // off, a good append answers true before any sync.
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
  // Without waiters, unsynced lines still get a sync within kLazySyncDelay, and only one timer is
  // armed at a time.
  if (lazySyncArmed_ || unsyncedLines_ == 0) return;
  lazySyncArmed_ = true;
  lazySyncTimer_.expires_after(kLazySyncDelay);
  lazySyncTimer_.async_wait([this](boost::system::error_code error) {
    lazySyncArmed_ = false;
    // A wait cancelled by Flush starts no sync.
    if (!error) StartSync();
  });
}

void AuditRecorder::StartSync() {
  if (syncInFlight_ || (unsyncedLines_ == 0 && waiters_.empty())) return;
  syncInFlight_ = true;
  const std::filesystem::path nextPath = NumberedAuditPath(firstPath_, fileNumber_ + 1);
  // What this sync covers: every line appended so far.
  const DurableEnd covers{lastSeq_, lastDigest_, log_->WholeSize()};
  // The lambda holds its own copy of log_, so the file stays open even if the loop moves to a new
  // one meanwhile. The work guard keeps io_ running until the result is posted back.
  asio::post(syncThread_, [this, log = log_, nextPath, covers, lastGood = durable_, waiters = std::move(waiters_),
                           lines = unsyncedLines_, guard = asio::make_work_guard(io_)]() mutable {
    SyncResult result;
    result.error = log->SyncFromAnyThread();
    if (!result.error.empty()) {
      // Never again on this file: the kernel may have dropped its unwritten
      // pages, so a second sync could succeed falsely.
      const std::string error = result.error;
      // OpenNextFile replaces the whole result, so the sync error is put back afterwards.
      result = OpenNextFile(nextPath, log->Path(), lastGood, "sync failed: " + error);
      result.error = error;
    }
    asio::post(io_, [this, result = std::move(result), waiters = std::move(waiters), lines, covers]() mutable {
      OnSyncDone(std::move(result), std::move(waiters), lines, covers);
    });
  });
  // The moved-from vector is cleared so that it is empty for the lines that arrive while this sync
  // runs.
  waiters_.clear();
  unsyncedLines_ = 0;
}

void AuditRecorder::OnSyncDone(SyncResult result, std::vector<Waiter> waiters, std::uint64_t lines,
                               DurableEnd covered) {
  syncInFlight_ = false;
  ++syncCount_;
  if (result.error.empty()) {
    syncedLines_ += lines;
    SetDurable(std::move(covered));
    for (Waiter& waiter : waiters) waiter(true);
    // Lines written while this sync ran get their own sync now.
    StartSyncSoon();
    return;
  }
  // Everything since the last good sync is lost for certain, including the
  // lines written while this one ran.
  std::vector<Waiter> lost = std::move(waiters);
  // Waiters queued during the failed sync are refused too, because their lines sit in the failed
  // file after its last good sync.
  for (Waiter& waiter : waiters_) lost.push_back(std::move(waiter));
  waiters_.clear();
  unsyncedLines_ = 0;
  Report("ERROR audit log " + log_->Path().string() + ": sync failed: " + result.error + "; " +
             std::to_string(lost.size()) + (lost.size() == 1 ? " login" : " logins") + " waiting on it refused",
         true);
  // This is copied before the result is moved into ContinueIn.
  const std::string nextError = result.nextError;
  ContinueIn(std::move(result));
  if (!usable_) {
    Report("ERROR no audit file can be synced (" + nextError + "): every login is refused", true);
  }
  // The next file's first line, already durable, says that the failed
  // file's lines after its last good sync do not count; the revocations
  // go after it, for people.
  for (Waiter& waiter : lost) waiter(false);
  StartSyncSoon();
}

void AuditRecorder::RetryNewFile() {
  const auto now = std::chrono::steady_clock::now();
  // There is at most one attempt every 10 s and none while a sync is running. Setting
  // syncInFlight_ makes StartSync wait for the attempt.
  if (syncInFlight_ || (lastNewFileAttempt_ && now - *lastNewFileAttempt_ < kNewFileRetryInterval)) return;
  lastNewFileAttempt_ = now;
  syncInFlight_ = true;
  const std::filesystem::path nextPath = NumberedAuditPath(firstPath_, fileNumber_ + 1);
  // log_ is still the failed file, and durable_ is that file's last good end.
  asio::post(syncThread_, [this, nextPath, failedPath = log_->Path(), lastGood = durable_,
                           guard = asio::make_work_guard(io_)] {
    SyncResult result = OpenNextFile(nextPath, failedPath, lastGood, "no file could be synced until now");
    asio::post(io_, [this, result = std::move(result)]() mutable {
      syncInFlight_ = false;
      ContinueIn(std::move(result));
      StartSyncSoon();
    });
  });
}

void AuditRecorder::Flush() {
  // The sync runs on the calling thread. The timer is cancelled so that it cannot start a second
  // sync.
  lazySyncTimer_.cancel();
  if (unsyncedLines_ == 0 || !usable_) return;
  const std::string error = log_->SyncFromAnyThread();
  ++syncCount_;
  if (error.empty()) {
    syncedLines_ += unsyncedLines_;
    SetDurable({lastSeq_, lastDigest_, log_->WholeSize()});
  } else {
    Report("ERROR audit log " + log_->Path().string() + ": sync failed: " + error, true);
  }
  unsyncedLines_ = 0;
}

}  // namespace exam
