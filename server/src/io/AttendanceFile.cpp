/*
 * Writes an attendance file from a background thread: WriteSoon leaves only the latest contents
 * for the writer, which replaces the whole file outside the lock and reports any error. WriteNow
 * stops that writer for good and then writes on the caller's thread, so any later WriteSoon does
 * nothing.
 */
#include "io/AttendanceFile.h"

#include <utility>

#include "io/ReplaceWholeFile.h"

namespace exam {

AttendanceFile::AttendanceFile(std::filesystem::path path, Report report)
    : path_(std::move(path)), report_(std::move(report)), writer_([this] { WriteLoop(); }) {}

AttendanceFile::~AttendanceFile() { StopWriter(); }

void AttendanceFile::WriteSoon(std::string contents) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    // A newer request replaces one not yet taken, so only the latest contents are written.
    pending_ = std::move(contents);
  }
  changed_.notify_one();
}

std::string AttendanceFile::WriteNow(std::string_view contents) {
  // Never two writers on the one temporary file beside it.
  StopWriter();
  return ReplaceWholeFile(path_, contents);
}

void AttendanceFile::StopWriter() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.reset();
  }
  changed_.notify_one();
  if (writer_.joinable()) writer_.join();
}

void AttendanceFile::WriteLoop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    // Stopping takes precedence over a pending write, which is dropped.
    if (stopping_) return;
    const std::string contents = std::move(*pending_);
    pending_.reset();
    lock.unlock();
    if (std::string error = ReplaceWholeFile(path_, contents); !error.empty()) report_("ERROR " + error);
    lock.lock();
  }
}

}  // namespace exam
