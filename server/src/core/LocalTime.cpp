/*
 * Formats wall times in the machine's local zone and parses the ISO form back. ToLocalTime breaks
 * one second down as both local and UTC fields, derives the UTC offset from their difference, and
 * recovers the milliseconds that to_time_t drops. FormatIsoTimestamp writes a fixed 29-character
 * text that ParseIsoTimestamp turns back into the same instant to the millisecond;
 * FormatReadableTime drops the milliseconds and the offset.
 */
#include "core/LocalTime.h"

#include <cstdio>
#include <ctime>

namespace exam {
namespace {

struct LocalTime {
  std::tm fields{};
  int offsetMinutes = 0;
  int milliseconds = 0;
};

LocalTime ToLocalTime(WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  LocalTime local;
  std::tm utc{};
#ifdef _WIN32
  localtime_s(&local.fields, &seconds);
  gmtime_s(&utc, &seconds);
#else
  localtime_r(&seconds, &local.fields);
  gmtime_r(&seconds, &utc);
#endif
  // Offsets never exceed a day, so the calendar days differ by at most one.
  int dayDifference = local.fields.tm_yday - utc.tm_yday;
  // Across a year boundary the day-of-year numbers are far apart (local day 0 against UTC day 364
  // would give -364), so the sign comes from comparing years instead.
  if (local.fields.tm_year != utc.tm_year) {
    dayDifference = local.fields.tm_year > utc.tm_year ? 1 : -1;
  }
  // Example: local 01:30 on the day after UTC's 17:30 gives 1*1440 + (1-17)*60 + 0 = 480 minutes,
  // that is +08:00.
  local.offsetMinutes = dayDifference * 24 * 60 + (local.fields.tm_hour - utc.tm_hour) * 60 +
                        (local.fields.tm_min - utc.tm_min);
  const auto sinceEpoch = time.time_since_epoch();
  // Flooring rather than truncating keeps the milliseconds within 0 to 999 for times before the
  // epoch too.
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  local.milliseconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count());
  return local;
}

}  // namespace

std::string FormatIsoTimestamp(WallTime time) {
  const LocalTime local = ToLocalTime(time);
  // The sign is printed apart from the magnitude, so -330 minutes is written as -05:30.
  const int absoluteOffset = local.offsetMinutes < 0 ? -local.offsetMinutes : local.offsetMinutes;
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", local.fields.tm_year + 1900,
                local.fields.tm_mon + 1, local.fields.tm_mday, local.fields.tm_hour, local.fields.tm_min,
                local.fields.tm_sec, local.milliseconds, local.offsetMinutes < 0 ? '-' : '+', absoluteOffset / 60,
                absoluteOffset % 60);
  return text;
}

std::optional<WallTime> ParseIsoTimestamp(std::string_view text) {
  // 2024-06-01T09:00:01.123+08:00
  if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':') {
    return std::nullopt;
  }
  // The lambda returns -1 for any non-digit, so one negative field rejects the whole text.
  const auto number = [&](std::size_t at, std::size_t length) -> int {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const int fields[] = {number(0, 4), number(5, 2),  number(8, 2),  number(11, 2),
                        number(14, 2), number(17, 2), number(20, 3), number(24, 2), number(27, 2)};
  for (const int field : fields) {
    if (field < 0) return std::nullopt;
  }
  const auto [year, month, day, hour, minute, second, millisecond, offsetHours, offsetMinutes] = fields;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // year_month_day::ok rejects a month outside 1 to 12 and a day beyond the month's length.
  if (!date.ok()) return std::nullopt;
  const int offsetSign = text[23] == '+' ? 1 : -1;
  // The fields are first read as if they were UTC, then the offset is subtracted:
  // 09:00:01.123+08:00 becomes 01:00:01.123 UTC.
  const auto local = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                     std::chrono::minutes(minute) + std::chrono::seconds(second) +
                     std::chrono::milliseconds(millisecond);
  const auto offset = offsetSign * (std::chrono::hours(offsetHours) + std::chrono::minutes(offsetMinutes));
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(local - offset);
}

std::string FormatReadableTime(WallTime time) {
  // The same local breakdown is used as for the ISO text, but milliseconds and offset are left
  // out.
  const LocalTime local = ToLocalTime(time);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.fields.tm_year + 1900,
                local.fields.tm_mon + 1, local.fields.tm_mday, local.fields.tm_hour, local.fields.tm_min,
                local.fields.tm_sec);
  return text;
}

}  // namespace exam
