#include "core/Roster.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "core/CsvReader.h"
#include "core/TextEncoding.h"

namespace exam {
namespace {


constexpr std::size_t kFieldsPerRow = 3;

// Columns after the first three that the roster understands, by header name.
bool IsRoomHeader(std::string_view key) { return key == "考场" || key == "考场号" || key == "room"; }
bool IsSeatHeader(std::string_view key) { return key == "座位号" || key == "座号" || key == "seat"; }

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

void CheckNumber(std::string_view number, std::string_view what, int line) {
  if (number.empty()) {
    throw RosterError(line, "empty " + std::string(what));
  }
  for (const char c : number) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      throw RosterError(line, std::string(what) + " contains a non-ASCII character");
    }
    if (byte <= 0x20 || byte == 0x7F) {
      throw RosterError(line, std::string(what) + " contains a space or control character");
    }
  }
}

std::string DecodeName(const std::string& rawName, RosterEncoding encoding, int line) {
  std::string name = rawName;
  if (encoding == RosterEncoding::Gbk) {
    auto decoded = GbkToUtf8(rawName);
    if (!decoded) {
      throw RosterError(line, "name is neither UTF-8 nor valid GBK");
    }
    name = std::move(*decoded);
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw RosterError(line, "name contains a line break or control character");
  }
  return name;
}

}  // namespace

std::string_view ToString(RosterEncoding encoding) {
  switch (encoding) {
    case RosterEncoding::Utf8:
      return "UTF-8";
    case RosterEncoding::Utf8WithBom:
      return "UTF-8 with BOM";
    case RosterEncoding::Gbk:
      return "GBK";
  }
  return "unknown";
}

RosterError::RosterError(int line, const std::string& reason)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + reason : reason),
      line_(line),
      reason_(reason) {}

Roster Roster::Parse(std::string_view fileBytes) {
  if (fileBytes.starts_with("\xFF\xFE") || fileBytes.starts_with("\xFE\xFF")) {
    throw RosterError(1, "file is UTF-16; save the roster as CSV in UTF-8 or GBK");
  }
  Roster roster;
  std::string_view text = fileBytes;
  if (text.starts_with(kUtf8Bom)) {
    text.remove_prefix(kUtf8Bom.size());
    roster.encoding_ = RosterEncoding::Utf8WithBom;
  } else {
    roster.encoding_ = IsValidUtf8(text) ? RosterEncoding::Utf8 : RosterEncoding::Gbk;
  }
  if (roster.encoding_ == RosterEncoding::Utf8WithBom && !IsValidUtf8(text)) {
    throw RosterError(0, "file starts with a UTF-8 BOM but is not valid UTF-8");
  }

  const auto asUtf8 = [&roster](const std::string& cell) {
    if (roster.encoding_ != RosterEncoding::Gbk) return cell;
    auto decoded = GbkToUtf8(cell);
    return decoded ? std::move(*decoded) : cell;
  };
  CsvReader reader(text);
  bool firstRow = true;
  std::size_t width = kFieldsPerRow;
  std::optional<std::size_t> roomColumn;
  std::optional<std::size_t> seatColumn;
  std::map<std::pair<std::string, std::string>, int> lineOfSeat;
  try {
    while (auto row = reader.NextRow()) {
      auto& fields = row->fields;
      // Spreadsheets pad short rows with empty cells up to the widest row.
      DropTrailingEmptyFields(fields, kFieldsPerRow);
      if (AllFieldsEmpty(fields)) continue;
      // Every real candidate number or ID-card number has a digit; a header has none.
      const bool isHeader = firstRow && fields.size() >= kFieldsPerRow && !ContainsDigit(fields[0]) &&
                            !ContainsDigit(fields[1]);
      firstRow = false;
      if (isHeader) {
        // Room and seat may follow the three; anything else there is ignored.
        width = fields.size();
        for (std::size_t column = kFieldsPerRow; column < fields.size(); ++column) {
          const std::string header = TrimCell(asUtf8(fields[column]));
          const std::string key = HeaderKey(header);
          if (IsRoomHeader(key) && !roomColumn) {
            roomColumn = column;
          } else if (IsSeatHeader(key) && !seatColumn) {
            seatColumn = column;
          } else {
            roster.ignoredColumns_.push_back(header);
          }
        }
        roster.headerLine_ = row->line;
        continue;
      }
      if (fields.size() < kFieldsPerRow || fields.size() > width) {
        throw RosterError(row->line, FieldCountError(width, fields.size()));
      }
      CheckNumber(fields[0], "candidate number", row->line);
      CheckNumber(fields[1], "ID-card number", row->line);
      if (const Candidate* earlier = roster.Find(fields[0])) {
        throw RosterError(row->line, "duplicate candidate number " + fields[0] + " (first on line " +
                                         std::to_string(earlier->line) + ")");
      }
      const auto cellAt = [&](std::optional<std::size_t> column) {
        return column && *column < fields.size() ? TrimCell(asUtf8(fields[*column])) : std::string();
      };
      Candidate candidate{std::move(fields[0]), std::move(fields[1]),
                          DecodeName(fields[2], roster.encoding_, row->line), row->line, cellAt(roomColumn),
                          cellAt(seatColumn)};
      if (!candidate.seat.empty() && candidate.room.empty()) {
        throw RosterError(row->line, "seat " + candidate.seat + " without a room");
      }
      if (!candidate.seat.empty()) {
        const auto [earlier, inserted] = lineOfSeat.emplace(std::pair(candidate.room, candidate.seat), row->line);
        if (!inserted) {
          throw RosterError(row->line, "seat " + candidate.seat + " of room " + candidate.room +
                                           " is also assigned on line " + std::to_string(earlier->second));
        }
      }
      roster.indexByNumber_.emplace(candidate.candidateNumber, roster.candidates_.size());
      roster.candidates_.push_back(std::move(candidate));
    }
  } catch (const CsvError& error) {
    throw RosterError(error.Line(), error.Reason());
  }
  if (roster.candidates_.empty()) {
    throw RosterError(0, "roster has no candidates");
  }
  return roster;
}

const Candidate* Roster::Find(std::string_view candidateNumber) const {
  const auto found = indexByNumber_.find(candidateNumber);
  return found == indexByNumber_.end() ? nullptr : &candidates_[found->second];
}

}  // namespace exam
