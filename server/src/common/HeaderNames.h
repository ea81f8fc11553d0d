#pragma once

// The header names the server's spreadsheet files are read by, in one
// table: the roster's room and seat columns after its first three, the room
// plan's columns, the room-token file's. Each file takes the columns it uses
// and treats the others as unknown.

#include <optional>
#include <string_view>

namespace exam {

enum class SheetColumn { Room, Seat, Address, Row, Column, Token };

struct HeaderName {
  std::string_view key;  // as HeaderKey makes it: trimmed, English in lower case
  SheetColumn column;
};

inline constexpr HeaderName kHeaderNames[] = {
    {"考场", SheetColumn::Room},      {"考场号", SheetColumn::Room},      {"room", SheetColumn::Room},
    {"座位号", SheetColumn::Seat},    {"座号", SheetColumn::Seat},        {"seat", SheetColumn::Seat},
    {"ip", SheetColumn::Address},     {"ip地址", SheetColumn::Address},   {"地址", SheetColumn::Address},
    {"address", SheetColumn::Address},
    {"行", SheetColumn::Row},         {"row", SheetColumn::Row},
    {"列", SheetColumn::Column},      {"column", SheetColumn::Column},
    {"token", SheetColumn::Token},
};

// The column a header cell names, nullopt for a name not in the table.
std::optional<SheetColumn> ColumnNamed(std::string_view headerCell);

}  // namespace exam
