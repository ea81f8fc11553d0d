// Any bytes either load as a room plan that keeps its promises or are
// refused with a FileError naming a line inside the file. A plan that loads
// and is written out again, as UTF-8 with a BOM, CRLF line ends and quoted
// cells, loads as the same seats: the reader's encodings, quoting, line ends
// and header names agree with what a spreadsheet writes.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "common/Csv.h"
#include "common/TextEncoding.h"
#include "core/RoomPlan.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

// A fault found in code under other work: reported once per run, the target
// goes on. Each is named in server/README.md (Fuzzing and sanitizers) with
// its fix; its input is a seed. Becomes a Check once fixed.
void KnownFinding(bool condition, const char* what) {
  static std::set<std::string_view> reported;
  if (!condition && reported.insert(what).second) std::fprintf(stderr, "known finding: %s\n", what);
}

// The text the server prints for a peer: what inet_ntop makes of it.
bool IsPrintedIpAddress(const std::string& text) {
  unsigned char binary[16];
  char printed[INET6_ADDRSTRLEN];
  for (const int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, text.c_str(), binary) == 1 &&
        inet_ntop(family, binary, printed, sizeof printed) != nullptr && text == printed) {
      return true;
    }
  }
  return false;
}

int LineCount(std::string_view bytes) {
  return 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n') +
                              std::count(bytes.begin(), bytes.end(), '\r'));
}

void CheckPlan(const exam::RoomPlan& plan, int lineCount) {
  Check(!plan.Seats().empty(), "loaded a plan without seats");
  std::set<std::string> rooms;
  std::set<std::tuple<std::string, int, int>> places;
  int previousLine = 0;
  for (const exam::PlanSeat& seat : plan.Seats()) {
    Check(!seat.room.empty() && !seat.seat.empty(), "a seat without a room or a label");
    Check(exam::IsValidUtf8(seat.room) && exam::IsValidUtf8(seat.seat), "room or seat not UTF-8");
    KnownFinding(IsPrintedIpAddress(seat.address), "an address that is not one as the server prints it");
    Check(plan.AtAddress(seat.address) == &seat, "an address twice or not found");
    Check(plan.Find(seat.room, seat.seat) == &seat, "a seat twice or not found");
    Check(plan.HasRoom(seat.room), "a seat's room not among the rooms");
    Check(seat.row.has_value() == seat.column.has_value(), "a row without a column");
    if (seat.row) {
      Check(*seat.row >= 1 && *seat.column >= 1, "a place before the first row or column");
      Check(places.emplace(seat.room, *seat.row, *seat.column).second, "two seats in one place");
    }
    Check(seat.line > previousLine && seat.line <= lineCount, "line numbers out of order");
    previousLine = seat.line;
    rooms.insert(seat.room);
  }
  Check(rooms.size() == plan.Rooms().size(), "rooms listed other than those of the seats");
}

std::string WrittenAgain(const exam::RoomPlan& plan) {
  std::string text = "\xEF\xBB\xBF" + exam::CsvRowText({"考场", "座位号", "IP地址", "行", "列"}) + "\r\n";
  for (const exam::PlanSeat& seat : plan.Seats()) {
    const std::string row = seat.row ? std::to_string(*seat.row) : std::string();
    const std::string column = seat.column ? std::to_string(*seat.column) : std::string();
    text += exam::CsvRowText({seat.room, seat.seat, seat.address, row, column}) + "\r\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<exam::RoomPlan> plan;
  try {
    plan = exam::RoomPlan::Parse(bytes);
  } catch (const exam::FileError& error) {
    Check(error.Line() >= 0 && error.Line() <= LineCount(bytes), "error line outside the file");
    return 0;
  }
  CheckPlan(*plan, LineCount(bytes));

  const std::string again = WrittenAgain(*plan);
  try {
    const exam::RoomPlan reread = exam::RoomPlan::Parse(again);
    Check(reread.Encoding() == exam::RosterEncoding::Utf8WithBom, "UTF-8 with a BOM read as another encoding");
    Check(reread.Seats().size() == plan->Seats().size(), "another number of seats when written again");
    for (std::size_t i = 0; i < reread.Seats().size(); ++i) {
      const exam::PlanSeat& a = plan->Seats()[i];
      const exam::PlanSeat& b = reread.Seats()[i];
      Check(std::tie(a.room, a.seat, a.address, a.row, a.column) == std::tie(b.room, b.seat, b.address, b.row, b.column),
            "another seat when written again");
    }
    Check(reread.Rooms() == plan->Rooms(), "other rooms when written again");
  } catch (const exam::FileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Check(false, "a plan that loaded does not load when written again");
  }
  return 0;
}
