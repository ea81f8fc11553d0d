/*
 * Builds the text --replay prints. It starts with a header of the file count, the counted lines,
 * the last sequence number and the digest. Then comes one line per candidate of the restored
 * snapshot, the attendance total, each replay problem, and a verdict. A candidate counts as
 * present exactly when the snapshot holds a first login.
 */
#include "app/ReplayReport.h"

#include "core/RoomPlan.h"

namespace exam {

std::string ReplayReport(std::string_view sessionName, const SessionReplay& replay, const SessionSnapshot& snapshot) {
  std::string report = "session " + std::string(sessionName) + ": " + std::to_string(replay.files.size()) +
                       (replay.files.size() == 1 ? " file, " : " files, ") + std::to_string(replay.lines.size()) +
                       " lines counted, last seq " + std::to_string(replay.lastSeq) + ", digest " +
                       replay.lastDigest + "\n";
  std::size_t present = 0;
  for (const CandidateView& candidate : snapshot.candidates) {
    // Presence is judged only by whether a first login was restored, not by any later state.
    const bool attended = candidate.firstLogin.has_value();
    if (attended) ++present;
    report += attended ? "present " : "absent ";
    report += candidate.candidateNumber + "  " + candidate.name;
    if (!candidate.seat.empty()) report += "  " + SeatText(candidate.room, candidate.seat);
    if (attended) {
      report += "  at " + candidate.address + "  first login " + FormatReadableTime(*candidate.firstLogin);
    }
    report += '\n';
  }
  report += "attendance: " + std::to_string(present) + " of " + std::to_string(snapshot.candidates.size()) + "\n";
  for (const ReplayProblem& problem : replay.problems) report += "problem " + ProblemText(problem) + "\n";
  // For example, 2 problems end the report with "2 problems", and none ends it with "consistent".
  report += replay.Consistent() ? "consistent\n"
                                : std::to_string(replay.problems.size()) +
                                      (replay.problems.size() == 1 ? " problem\n" : " problems\n");
  return report;
}

}  // namespace exam
