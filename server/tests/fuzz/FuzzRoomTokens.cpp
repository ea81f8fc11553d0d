// Any bytes as the operator's room-token file (--room-tokens) either load as
// tokens the board may accept or are refused with a FileError naming a line
// inside the file. Tokens that load read back the same when written again
// as a spreadsheet would (UTF-8 with a BOM, CRLF, quoted cells), and survive
// the kept token file beside the audit log, which later starts reuse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board/BoardScope.h"
#include "common/Csv.h"
#include "common/FileProblem.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

// A plan's rooms, with the characters that need quoting in a CSV cell.
const std::vector<std::string>& PlanRooms() {
  static const std::vector<std::string> rooms = {"第1考场", "第2考场", "Room A", "A,B", "引\"号", "301"};
  return rooms;
}

bool IsUsableToken(std::string_view token) {
  return token.size() >= 16 && std::all_of(token.begin(), token.end(), [](char c) {
           return c > ' ' && c <= '~' && c != '&' && c != '#' && c != '%' && c != '+';
         });
}

int LineCount(std::string_view bytes) {
  return 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n') +
                              std::count(bytes.begin(), bytes.end(), '\r'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<exam::RoomTokens> given;
  try {
    given = exam::ParseRoomTokens(bytes, PlanRooms());
  } catch (const exam::FileError& error) {
    Check(error.Line() >= 0 && error.Line() <= LineCount(bytes), "error line outside the file");
    return 0;
  }
  std::set<std::string> rooms;
  std::set<std::string> tokens;
  for (const exam::RoomTokens& entry : given) {
    Check(std::find(PlanRooms().begin(), PlanRooms().end(), entry.room) != PlanRooms().end(), "a room not in the plan");
    Check(rooms.insert(entry.room).second, "a room twice");
    Check(IsUsableToken(entry.token), "a token the board cannot take in a URL");
    Check(tokens.insert(entry.token).second, "a token twice");
  }

  std::string again = "\xEF\xBB\xBF" + exam::CsvRowText({"Room", "TOKEN"}) + "\r\n";
  for (const exam::RoomTokens& entry : given) again += exam::CsvRowText({entry.room, entry.token}) + "\r\n";
  try {
    const std::vector<exam::RoomTokens> reread = exam::ParseRoomTokens(again, PlanRooms());
    Check(reread.size() == given.size(), "another number of rooms when written again");
    for (std::size_t i = 0; i < given.size(); ++i) {
      Check(reread[i].room == given[i].room && reread[i].token == given[i].token, "other tokens when written again");
    }
  } catch (const exam::FileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    Check(false, "tokens that loaded do not load when written again");
  }

  // The kept file: every room of the plan, the operator's tokens as given.
  const std::vector<exam::RoomTokens> complete = exam::CompleteRoomTokens(PlanRooms(), given, "");
  const std::vector<exam::RoomTokens> kept =
      exam::ParseRoomTokenFile(exam::RoomTokenFileText(complete, {"http://exam-pc:19731"}));
  Check(kept.size() == PlanRooms().size(), "the kept file lost or added a room");
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Check(kept[i].room == complete[i].room && kept[i].token == complete[i].token &&
              kept[i].projectorToken == complete[i].projectorToken,
          "the kept file reads back other tokens");
    Check(kept[i].token != kept[i].projectorToken, "a room's projector token is its invigilators'");
  }
  for (const exam::RoomTokens& entry : given) {
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.room == entry.room; });
    Check(found != kept.end() && found->token == entry.token, "the operator's token not kept");
  }
  return 0;
}
