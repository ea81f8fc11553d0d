/*
 * Reads the candidate roster spreadsheet of candidate number, ID-card number and name, optionally
 * followed by room and seat columns named in a header. An optional first row with no digits in its
 * first two cells is the header, which sets the widest allowed row and where room and seat are
 * found. Each data row is validated and checked for duplicates before it is appended, and the
 * first problem throws a FileError naming its line. Find looks a number up through indexByNumber_,
 * which holds positions in candidates_.
 */
#include "core/Roster.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/Csv.h"
#include "common/HeaderNames.h"

namespace exam {
namespace {

constexpr std::size_t kFieldsPerRow = 3;

// Without a header width stays 3, so the message asks for exactly three fields.
std::string FieldCountError(std::size_t width, std::size_t found) {
  if (width == kFieldsPerRow) {
    return "expected 3 fields (candidate number, ID-card number, name), found " + std::to_string(found);
  }
  return "expected 3 to " + std::to_string(width) + " fields (as many as the header has), found " +
         std::to_string(found);
}

bool ContainsDigit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers must be non-empty printable ASCII without spaces, since they are compared byte for byte
// at login.
void CheckNumber(std::string_view number, std::string_view what, int line) {
  if (number.empty()) {
    throw FileError(line, "empty " + std::string(what));
  }
  for (const char c : number) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      throw FileError(line, std::string(what) + " contains a non-ASCII character");
    }
    if (byte <= 0x20 || byte == 0x7F) {
      throw FileError(line, std::string(what) + " contains a space or control character");
    }
  }
}

// A GBK name must convert or the row is refused; other encodings keep the bytes. Either way, bytes
// below 0x20 are refused.
std::string DecodeName(const std::string& rawName, RosterEncoding encoding, int line) {
  std::string name = rawName;
  if (encoding == RosterEncoding::Gbk) {
    auto decoded = GbkToUtf8(rawName);
    if (!decoded) {
      throw FileError(line, "name is neither UTF-8 nor valid GBK");
    }
    name = std::move(*decoded);
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw FileError(line, "name contains a line break or control character");
  }
  return name;
}

}  // namespace

Roster Roster::Parse(std::string_view fileBytes) {
  // GBK is decoded cell by cell, so that a broken name names its line.
  const SpreadsheetBytes bytes = DetectSpreadsheetEncoding(fileBytes, "the roster");
  Roster roster;
  roster.encoding_ = bytes.encoding;

  // Header, room and seat cells that are not valid GBK keep their raw bytes instead of throwing,
  // unlike names.
  const auto asUtf8 = [&roster](const std::string& cell) {
    if (roster.encoding_ != RosterEncoding::Gbk) return cell;
    auto decoded = GbkToUtf8(cell);
    return decoded ? std::move(*decoded) : cell;
  };
  CsvReader reader(bytes.text);
  bool firstRow = true;
  std::size_t width = kFieldsPerRow;
  std::optional<std::size_t> roomColumn;
  std::optional<std::size_t> seatColumn;
  std::map<std::pair<std::string, std::string>, int> lineOfSeat;
  while (auto row = reader.NextRow()) {
    auto& fields = row->fields;
    // Spreadsheets pad short rows with empty cells up to the widest row.
    DropTrailingEmptyFields(fields, kFieldsPerRow);
    // Blank rows are skipped before firstRow is cleared, so a header may follow blank lines.
    if (AllFieldsEmpty(fields)) continue;
    // Every real candidate number or ID-card number has a digit; a header has none.
    const bool isHeader = firstRow && fields.size() >= kFieldsPerRow && !ContainsDigit(fields[0]) &&
                          !ContainsDigit(fields[1]);
    // Cleared on the first non-empty row either way, so a later digit-free row is read as data.
    firstRow = false;
    if (isHeader) {
      // Room and seat may follow the three; anything else there is ignored.
      width = fields.size();
      // The first three header cells are not examined; only later ones can name room or seat, and
      // a second room or seat column is ignored.
      for (std::size_t column = kFieldsPerRow; column < fields.size(); ++column) {
        const std::string header = TrimCell(asUtf8(fields[column]));
        const auto named = ColumnNamed(header);
        if (named == SheetColumn::Room && !roomColumn) {
          roomColumn = column;
        } else if (named == SheetColumn::Seat && !seatColumn) {
          seatColumn = column;
        } else {
          roster.ignoredColumns_.push_back(header);
        }
      }
      roster.headerLine_ = row->line;
      continue;
    }
    // Rows may be shorter than the header but never longer than it, nor shorter than three.
    if (fields.size() < kFieldsPerRow || fields.size() > width) {
      throw FileError(row->line, FieldCountError(width, fields.size()));
    }
    CheckNumber(fields[0], "candidate number", row->line);
    CheckNumber(fields[1], "ID-card number", row->line);
    // Duplicates are detected on the exact bytes of the candidate number.
    if (const Candidate* earlier = roster.Find(fields[0])) {
      throw FileError(row->line, "duplicate candidate number " + fields[0] + " (first on line " +
                                 std::to_string(earlier->line) + ")");
    }
    const auto cellAt = [&](std::optional<std::size_t> column) {
      return column && *column < fields.size() ? TrimCell(asUtf8(fields[*column])) : std::string();
    };
    // fields[0] and fields[1] are moved only after the checks above; the name and the room and
    // seat cells come from other indexes.
    Candidate candidate{std::move(fields[0]), std::move(fields[1]),
                        DecodeName(fields[2], roster.encoding_, row->line), row->line, cellAt(roomColumn),
                        cellAt(seatColumn)};
    // A room without a seat is allowed; a seat without a room is not.
    if (!candidate.seat.empty() && candidate.room.empty()) {
      throw FileError(row->line, "seat " + candidate.seat + " without a room");
    }
    if (!candidate.seat.empty()) {
      // Only seated candidates are checked; the map keeps the first line for the error.
      const auto [earlier, inserted] = lineOfSeat.emplace(std::pair(candidate.room, candidate.seat), row->line);
      if (!inserted) {
        throw FileError(row->line, "seat " + candidate.seat + " of room " + candidate.room +
                                   " is also assigned on line " + std::to_string(earlier->second));
      }
    }
    // The current size is the position the candidate takes at the push_back below.
    roster.indexByNumber_.emplace(candidate.candidateNumber, roster.candidates_.size());
    roster.candidates_.push_back(std::move(candidate));
  }
  if (roster.candidates_.empty()) {
    // An empty file and a header with no candidates both end here.
    throw FileError(0, "roster has no candidates");
  }
  return roster;
}

const Candidate* Roster::Find(std::string_view candidateNumber) const {
  const auto found = indexByNumber_.find(candidateNumber);
  return found == indexByNumber_.end() ? nullptr : &candidates_[found->second];
}

}  // namespace exam
