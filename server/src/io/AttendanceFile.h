#pragma once

// The attendance file, rewritten every minute and at stop. Each time it is
// replaced whole (ReplaceWholeFile: owner-readable only, synced, renamed)
// on a thread of its own, so that a slow disk never holds the event loop.
// Only the newest contents matter: contents not yet written when newer ones
// come are dropped.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace exam {

class AttendanceFile {
 public:
  // `report` gets an "ERROR ..." line for a write that failed, on the
  // writer's thread.
  using Report = std::function<void(std::string line)>;

  AttendanceFile(std::filesystem::path path, Report report);
  // Finishes the write in progress; drops one not started.
  ~AttendanceFile();
  AttendanceFile(const AttendanceFile&) = delete;
  AttendanceFile& operator=(const AttendanceFile&) = delete;

  // Returns at once.
  void WriteSoon(std::string contents);
  // At stop: stops the writer, then writes on the caller's thread. Returns
  // the error text, empty on success.
  std::string WriteNow(std::string_view contents);

 private:
  void WriteLoop();
  void StopWriter();

  const std::filesystem::path path_;
  const Report report_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;
  bool stopping_ = false;
  std::thread writer_;  // last: started once the rest is ready
};

}  // namespace exam
