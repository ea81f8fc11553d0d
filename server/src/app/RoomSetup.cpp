/*
 * Turns the --rooms and seating options into a room plan and a seating policy. It also words the
 * seating check twice: in full for --check, and shortened for the start-up lines. Both wordings
 * come from one CheckSeating run, whose warnings are given their file names here first.
 */
#include "app/RoomSetup.h"

#include "io/SpreadsheetFiles.h"

namespace exam {
namespace {

// The checks know lines only; these are the files they were about.
SeatingCheck CheckSeatingFiles(const ServerOptions& options, const Roster& roster, const RoomPlan* plan) {
  // CheckSeating's warnings carry only a line number; the loops below attach which file each line
  // belongs to.
  SeatingCheck check = CheckSeating(roster, plan);
  for (FileWarning& warning : check.rosterWarnings) warning.file = options.rosterPath;
  for (FileWarning& warning : check.planWarnings) warning.file = options.roomsPath;
  return check;
}

}  // namespace

std::optional<RoomPlan> LoadRoomPlan(const ServerOptions& options) {
  // Without --rooms there is no plan, and callers pass a null pointer on to the checks.
  if (options.roomsPath.empty()) return std::nullopt;
  return ReadRoomPlanFile(options.roomsPath);
}

SeatingPolicy SeatingPolicyFor(const ServerOptions& options, WallTime started) {
  SeatingPolicy policy;
  policy.seatPolicy = options.seatPolicy;
  // The late-entry cut-off is the given time of day, taken on the day the server started. Without
  // the option, lateEntryAfter keeps its default.
  if (!options.lateEntryUntil.empty()) policy.lateEntryAfter = LocalTimeOfDay(started, options.lateEntryUntil);
  return policy;
}

std::size_t PrintSeatingCheck(std::ostream& out, const ServerOptions& options, const Roster& roster,
                              const RoomPlan* plan) {
  const SeatingCheck check = CheckSeatingFiles(options, roster, plan);
  // Roster warnings print before plan warnings, each as "file:line: warning: reason".
  for (const auto* warnings : {&check.rosterWarnings, &check.planWarnings}) {
    for (const FileWarning& warning : *warnings) {
      out << FileLineText(warning.file, warning.line, "warning: " + warning.reason) << "\n";
    }
  }
  if (plan != nullptr) {
    out << options.roomsPath << ": " << plan->Seats().size() << " seats in " << plan->Rooms().size() << " rooms, "
        << ToString(plan->Encoding()) << "\n";
  }
  for (const std::string& summary : check.roomSummaries) out << summary << "\n";
  // The room summaries are printed but not counted; only warnings add to Check's total.
  return check.rosterWarnings.size() + check.planWarnings.size();
}

std::vector<std::string> SeatingStartupLines(const ServerOptions& options, const Roster& roster,
                                             const RoomPlan* plan) {
  std::vector<std::string> lines;
  const SeatingCheck check = CheckSeatingFiles(options, roster, plan);
  // At start-up only roster warnings are listed one by one. Plan warnings are just counted on the
  // plan's line and pointed to --check.
  for (const FileWarning& warning : check.rosterWarnings) lines.push_back("WARNING " + warning.Text());
  if (plan != nullptr) {
    std::string line = "room plan " + options.roomsPath + ": " + std::to_string(plan->Seats().size()) +
                       " seats in " + std::to_string(plan->Rooms().size()) + " rooms";
    if (!check.planWarnings.empty()) {
      line += ", " + std::to_string(check.planWarnings.size()) + " warnings (spare seats among them; see --check)";
    }
    lines.push_back(std::move(line));
    lines.push_back(options.seatPolicy == SeatPolicy::Refuse
                        ? "seat policy refuse: a login from another seat's workstation gets 0"
                        : "seat policy warn: a login from another seat's workstation is accepted and flagged");
  }
  if (!options.lateEntryUntil.empty()) {
    lines.push_back("late entry until " + options.lateEntryUntil + ": later first logins wait for an invigilator");
  }
  return lines;
}

}  // namespace exam
