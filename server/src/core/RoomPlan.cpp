/*
 * Reads the room-plan spreadsheet into seats indexed by address and by room plus seat, refusing
 * the whole file with a FileError at the first bad row, and compares the roster's seat assignments
 * with it. Parse takes the first non-empty row as the header and maps its names to columns, then
 * validates each later row, checks it against the rows already kept, and only then adds it to
 * seats_, rooms_ and both index maps. The indexes store positions in seats_ rather than pointers,
 * so they stay valid while the vector grows. CheckSeating only reads the roster and plan and
 * builds warnings and per-room summary lines.
 */
#include "core/RoomPlan.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>

#include "common/Csv.h"
#include "common/HeaderNames.h"

namespace exam {
namespace {

// Every column of the header table but the room-token file's own.
bool IsPlanColumn(SheetColumn column) { return column != SheetColumn::Token; }

bool IsCanonicalIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    unsigned value = 0;
    const auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || status != std::errc() || end != part.data() + part.size() || value > 255 ||
        (part.size() > 1 && part.front() == '0')) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    text.remove_prefix(dot + 1);
  }
}

// Only a shape check: a colon and nothing but lowercase hex digits, colons and dots. Parse lowers
// the address before this, so uppercase hex in the sheet still passes.
bool LooksLikeIpv6(std::string_view text) {
  return text.find(':') != std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
         });
}

// An empty cell means no place; otherwise the whole cell must be an integer from 1 to 999, so "0",
// "12a" and "1000" throw.
std::optional<int> PlaceNumber(const std::string& cell, std::string_view what, int line) {
  if (cell.empty()) return std::nullopt;
  int value = 0;
  const auto [end, status] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (status != std::errc() || end != cell.data() + cell.size() || value < 1 || value > 999) {
    throw FileError(line, std::string(what) + " '" + cell + "' is not a number from 1 to 999");
  }
  return value;
}

// Only ASCII letters change, so UTF-8 bytes in the text are left intact.
std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string SeatText(std::string_view room, std::string_view seat) {
  return std::string(room) + " seat " + std::string(seat);
}

RoomPlan RoomPlan::Parse(std::string_view fileBytes) {
  const DecodedText decoded = DecodeSpreadsheetText(fileBytes);
  RoomPlan plan;
  plan.encoding_ = decoded.encoding;
  CsvReader reader(decoded.text);
  std::map<SheetColumn, std::size_t> columns;
  bool sawHeader = false;
  // First line of each (room, row, column), so that a clash can name where that place was first
  // used.
  std::map<std::tuple<std::string, int, int>, int> lineOfPlace;
  while (auto row = reader.NextRow()) {
    auto& fields = row->fields;
    DropTrailingEmptyFields(fields, 0);
    if (AllFieldsEmpty(fields)) continue;
    // The first non-empty row is always the header, whatever it contains.
    if (!sawHeader) {
      sawHeader = true;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string header = TrimCell(fields[i]);
        const auto column = ColumnNamed(header);
        // Unknown columns and the token column are warned about and skipped rather than refused.
        if (!column || !IsPlanColumn(*column)) {
          plan.warnings_.push_back(
              {.line = row->line, .reason = "column '" + header + "' is not one the plan uses; ignored"});
        } else if (!columns.emplace(*column, i).second) {
          throw FileError(row->line, "column '" + header + "' given twice");
        }
      }
      // Room, seat and address are required; row and column are optional but must come together.
      for (const auto& [column, name] : {std::pair{SheetColumn::Room, "room (考场)"},
                                         std::pair{SheetColumn::Seat, "seat (座位号)"},
                                         std::pair{SheetColumn::Address, "address (IP地址)"}}) {
        if (!columns.contains(column)) {
          throw FileError(row->line, std::string("the header has no ") + name +
                                     " column; the first row must name the columns");
        }
      }
      if (columns.contains(SheetColumn::Row) != columns.contains(SheetColumn::Column)) {
        throw FileError(row->line, "the header has a row column without a column column, or the other way round");
      }
      continue;
    }
    // A missing column and a row too short to reach it both give an empty cell.
    const auto cell = [&](SheetColumn column) {
      const auto found = columns.find(column);
      return found != columns.end() && found->second < fields.size() ? TrimCell(fields[found->second])
                                                                     : std::string();
    };
    // The address is lowered before it is tested or indexed, so addresses compare
    // case-insensitively; row and column are parsed here, so a bad number throws before the
    // empty-field checks.
    PlanSeat seat{cell(SheetColumn::Room), cell(SheetColumn::Seat), Lowered(cell(SheetColumn::Address)),
                  PlaceNumber(cell(SheetColumn::Row), "row", row->line),
                  PlaceNumber(cell(SheetColumn::Column), "column", row->line), row->line};
    if (seat.room.empty()) throw FileError(row->line, "empty room");
    if (seat.seat.empty()) throw FileError(row->line, "empty seat");
    if (seat.address.empty()) throw FileError(row->line, "empty address");
    if (!IsCanonicalIpv4(seat.address) && !LooksLikeIpv6(seat.address)) {
      throw FileError(row->line, "address '" + seat.address + "' is not an IP address as the server sees it");
    }
    if (seat.row.has_value() != seat.column.has_value()) {
      throw FileError(row->line, "seat " + seat.seat + " has a row or a column but not both");
    }
    // Each address and each room plus seat may occur once; the error names the earlier line.
    if (const PlanSeat* earlier = plan.AtAddress(seat.address)) {
      throw FileError(row->line, "address " + seat.address + " is also " + SeatText(earlier->room, earlier->seat) +
                                 " (line " + std::to_string(earlier->line) + ")");
    }
    if (const PlanSeat* earlier = plan.Find(seat.room, seat.seat)) {
      throw FileError(row->line, SeatText(seat.room, seat.seat) + " is also on line " + std::to_string(earlier->line));
    }
    // The check above guarantees column is set whenever row is.
    if (seat.row) {
      const auto [earlier, inserted] = lineOfPlace.emplace(std::tuple(seat.room, *seat.row, *seat.column), row->line);
      if (!inserted) {
        throw FileError(row->line, "row " + std::to_string(*seat.row) + " column " + std::to_string(*seat.column) +
                                   " of room " + seat.room + " is also on line " + std::to_string(earlier->second));
      }
    }
    // rooms_ keeps first-appearance order; HasRoom searches it linearly.
    if (!plan.HasRoom(seat.room)) plan.rooms_.push_back(seat.room);
    // The current size is the position the seat takes at the push_back below.
    plan.indexByAddress_.emplace(seat.address, plan.seats_.size());
    plan.indexBySeat_.emplace(std::pair(seat.room, seat.seat), plan.seats_.size());
    plan.seats_.push_back(std::move(seat));
  }
  if (plan.seats_.empty()) throw FileError(0, "the plan has no seats");
  return plan;
}

const PlanSeat* RoomPlan::AtAddress(std::string_view address) const {
  const auto found = indexByAddress_.find(address);
  return found == indexByAddress_.end() ? nullptr : &seats_[found->second];
}

const PlanSeat* RoomPlan::Find(std::string_view room, std::string_view seat) const {
  // Owning strings are built because the pair-keyed map has no transparent comparator.
  const auto found = indexBySeat_.find(std::pair(std::string(room), std::string(seat)));
  return found == indexBySeat_.end() ? nullptr : &seats_[found->second];
}

bool RoomPlan::HasRoom(std::string_view room) const {
  return std::find(rooms_.begin(), rooms_.end(), room) != rooms_.end();
}

SeatingCheck CheckSeating(const Roster& roster, const RoomPlan* plan) {
  SeatingCheck check;
  for (const std::string& column : roster.IgnoredColumns()) {
    check.rosterWarnings.push_back(
        {.line = roster.HeaderLine(), .reason = "column '" + column + "' is not one the roster uses; ignored"});
  }
  if (plan == nullptr) return check;
  check.planWarnings = plan->Warnings();

  // Seats are compared by address in memory, which works because Find returns pointers into the
  // plan's own seats_.
  std::set<const PlanSeat*> assigned;
  std::map<std::string, std::size_t, std::less<>> assignedPerRoom;
  std::map<std::string, std::size_t, std::less<>> missingPerRoom;
  for (const Candidate& candidate : roster.Candidates()) {
    // Candidates without a seat are neither counted nor warned about.
    if (candidate.seat.empty()) continue;
    if (const PlanSeat* seat = plan->Find(candidate.room, candidate.seat)) {
      assigned.insert(seat);
      ++assignedPerRoom[candidate.room];
    } else {
      ++missingPerRoom[candidate.room];
      check.rosterWarnings.push_back({.line = candidate.line,
                                      .reason = "candidate " + candidate.candidateNumber + "'s " +
                                                SeatText(candidate.room, candidate.seat) + " is not in the room plan"});
    }
  }
  std::map<std::string, std::size_t, std::less<>> seatsPerRoom;
  for (const PlanSeat& seat : plan->Seats()) {
    ++seatsPerRoom[seat.room];
    if (!assigned.contains(&seat)) {
      check.planWarnings.push_back(
          {.line = seat.line,
           .reason = SeatText(seat.room, seat.seat) + " (" + seat.address + ") has nobody assigned"});
    }
  }
  // Sorting by line puts the header-line warnings first; std::sort is not stable, so warnings
  // sharing a line may come in any order.
  std::sort(check.rosterWarnings.begin(), check.rosterWarnings.end(),
            [](const FileWarning& a, const FileWarning& b) { return a.line < b.line; });
  std::sort(check.planWarnings.begin(), check.planWarnings.end(),
            [](const FileWarning& a, const FileWarning& b) { return a.line < b.line; });

  // Rooms found only in the roster follow the plan's rooms, in the map's name order.
  std::vector<std::string> rooms = plan->Rooms();
  for (const auto& [room, count] : missingPerRoom) {
    if (!plan->HasRoom(room)) rooms.push_back(room);
  }
  for (const std::string& room : rooms) {
    // operator[] yields zero for a room missing from a map, so a roster-only room reports 0 seats
    // and 0 assigned.
    const std::size_t seats = seatsPerRoom[room];
    const std::size_t taken = assignedPerRoom[room];
    std::string line = "room " + room + ": " + std::to_string(seats) + " seats, " + std::to_string(taken) +
                       " candidates assigned, " + std::to_string(seats - taken) + " spare";
    if (const std::size_t missing = missingPerRoom[room]; missing > 0) {
      line += ", " + std::to_string(missing) + " candidates with seats not in the plan";
    }
    check.roomSummaries.push_back(std::move(line));
  }
  return check;
}

}  // namespace exam
