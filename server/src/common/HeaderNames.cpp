/*
 * Looks a header cell up in the shared table by its HeaderKey, so "IP地址" and " ip地址 " both give
 * Address.
 */
#include "common/HeaderNames.h"

#include <string>

#include "common/Csv.h"

namespace exam {

std::optional<SheetColumn> ColumnNamed(std::string_view headerCell) {
  const std::string key = HeaderKey(headerCell);
  for (const HeaderName& name : kHeaderNames) {
    if (name.key == key) return name.column;
  }
  return std::nullopt;
}

}  // namespace exam
