/*
 * Decides what a presented token may reach and keeps the per-room tokens. IdentifyToken turns a
 * token into a scope, DecideAccess weighs that scope against a matched route, and OwnPagePath with
 * PercentEncodeSegment builds the page a room's token is sent to. Room tokens arrive three ways:
 * ParseRoomTokens reads the operator's CSV, ParseRoomTokenFile reads back the kept file that
 * RoomTokenFileText writes, and CompleteRoomTokens merges both with fresh tokens so every room of
 * the plan has a room token and a projector token.
 */
#include "board/BoardScope.h"

#include <algorithm>
#include <set>

#include "board/BoardAccess.h"
#include "common/Csv.h"
#include "common/FileProblem.h"
#include "common/HeaderNames.h"
#include "common/TextEncoding.h"
#include "io/SpreadsheetFiles.h"

namespace exam {
namespace {

// Linear search by exact name; the first entry with that name wins, and the pointer lasts only
// until the vector changes.
const RoomTokens* FindRoom(const std::vector<RoomTokens>& rooms, std::string_view room) {
  for (const RoomTokens& entry : rooms) {
    if (entry.room == room) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<BoardScope> IdentifyToken(const BoardTokens& tokens, std::string_view presented) {
  // The centre's token is tried first, then each room's two tokens in the rooms' order; an empty
  // centre token never matches here, so on a loopback board an unknown token reaches the end of
  // the function.
  if (!tokens.centre.empty() && TokensEqual(tokens.centre, presented)) {
    return BoardScope{TokenKind::Centre, {}, std::string(presented)};
  }
  for (const RoomTokens& room : tokens.rooms) {
    if (TokensEqual(room.token, presented)) return BoardScope{TokenKind::Room, room.room, std::string(presented)};
    if (TokensEqual(room.projectorToken, presented)) {
      return BoardScope{TokenKind::Projector, room.room, std::string(presented)};
    }
  }
  // With no centre token, anything that is not a room's token gets the default scope: the whole
  // centre, with no token recorded.
  if (tokens.centre.empty()) return BoardScope{};
  return std::nullopt;
}

AccessDecision DecideAccess(const BoardScope& scope, const RouteMatch& match, bool isPost,
                            std::string_view subjectRoom) {
  // The centre's token is allowed before the route is looked at, so it passes for unmatched paths
  // and for either method.
  if (scope.IsWholeCentre()) return AccessDecision::Allow;
  // Only the whole centre's token learns which other paths exist.
  if (match.route == nullptr) return AccessDecision::Forbidden;
  const bool projector = scope.kind == TokenKind::Projector;
  const auto allowIf = [](bool allowed) { return allowed ? AccessDecision::Allow : AccessDecision::Forbidden; };
  switch (match.route->access) {
    // Page files are open to every token, but only for reading; a POST to one is refused.
    case RouteAccess::Anyone: return allowIf(!isPost);
    case RouteAccess::Centre:
      // A room's or projector's GET of the centre page becomes a redirect to its own page; every
      // other centre route is closed to them.
      return match.route->handler == RouteHandler::CentrePage && !isPost ? AccessDecision::ToOwnPage
                                                                         : AccessDecision::Forbidden;
    // A projector may read its own room's routes but never post to them; a room token may do both.
    case RouteAccess::Projector: return allowIf(match.room == scope.room && !(projector && isPost));
    case RouteAccess::Room: return allowIf(!projector && match.room == scope.room);
    // An empty subjectRoom, for a candidate with no room or none known, is refused, so a room
    // token acts only on candidates placed in its own room.
    case RouteAccess::Candidate: return allowIf(!projector && !subjectRoom.empty() && subjectRoom == scope.room);
  }
  return AccessDecision::Forbidden;
}

std::string PercentEncodeSegment(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Every byte outside A–Z, a–z, 0–9 and "-_.~" becomes "%" and two upper-case hex digits from
    // its two nibbles, so "101 B" gives "101%20B" and each byte of a multi-byte UTF-8 character is
    // escaped on its own.
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '_' || byte == '.' || byte == '~';
    if (plain) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kDigits[byte >> 4]);
      encoded.push_back(kDigits[byte & 0xF]);
    }
  }
  return encoded;
}

std::string OwnPagePath(const BoardScope& scope) {
  // Encoding keeps a room name with a slash or space as a single path segment.
  const std::string page = "/rooms/" + PercentEncodeSegment(scope.room);
  return scope.kind == TokenKind::Projector ? page + "/projector" : page;
}

std::vector<RoomTokens> ParseRoomTokens(std::string_view fileBytes, const std::vector<std::string>& rooms) {
  const DecodedText decoded = DecodeSpreadsheetText(fileBytes);
  CsvReader reader(decoded.text);
  std::optional<std::size_t> roomColumn;
  std::optional<std::size_t> tokenColumn;
  std::vector<RoomTokens> result;
  std::set<std::string, std::less<>> tokens;
  bool header = true;
  while (auto row = reader.NextRow()) {
    // Blank rows are skipped everywhere, so the header is the first row with any content.
    if (AllFieldsEmpty(row->fields)) continue;
    if (header) {
      header = false;
      for (std::size_t i = 0; i < row->fields.size(); ++i) {
        const auto column = ColumnNamed(row->fields[i]);
        // If a name appears in two columns, the later column is the one used.
        if (column == SheetColumn::Room) roomColumn = i;
        if (column == SheetColumn::Token) tokenColumn = i;
      }
      if (!roomColumn || !tokenColumn) {
        throw FileError(row->line, "the header must name the columns 考场 (or room) and token");
      }
      continue;
    }
    const auto cell = [&](std::size_t column) {
      // A short row reads its missing cells as empty; a missing room cell then fails as "empty
      // room" below.
      return column < row->fields.size() ? TrimCell(row->fields[column]) : std::string();
    };
    RoomTokens entry{cell(*roomColumn), cell(*tokenColumn), {}};
    if (entry.room.empty()) throw FileError(row->line, "empty room");
    if (std::find(rooms.begin(), rooms.end(), entry.room) == rooms.end()) {
      throw FileError(row->line, "room " + entry.room + " is not in the room plan");
    }
    if (FindRoom(result, entry.room) != nullptr) throw FileError(row->line, "room " + entry.room + " given twice");
    if (!IsAcceptableToken(entry.token)) {
      throw FileError(row->line, "a token is " + std::string(kTokenRule));
    }
    // The set holds every token accepted so far, so no two rooms may share a token.
    if (!tokens.insert(entry.token).second) throw FileError(row->line, "the token is also another room's");
    result.push_back(std::move(entry));
  }
  if (header) throw FileError(0, "the file has no header");
  return result;
}

std::vector<RoomTokens> LoadRoomTokens(const std::filesystem::path& path, const std::vector<std::string>& rooms) {
  return LoadSpreadsheetFile(path, "the room tokens",
                             [&rooms](std::string_view bytes) { return ParseRoomTokens(bytes, rooms); });
}

std::vector<RoomTokens> ParseRoomTokenFile(std::string_view text) {
  std::vector<RoomTokens> rooms;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Each "room=" line starts an entry; a "token=" or "projector=" line fills only the latest
    // entry and only once, so a repeated key, a key before any room, the URL lines and blank lines
    // are all ignored. The value is taken as it stands after the "=", less a trailing CR.
    if (line.starts_with("room=")) {
      rooms.push_back(RoomTokens{std::string(line.substr(5)), {}, {}});
    } else if (!rooms.empty() && rooms.back().token.empty() && line.starts_with("token=")) {
      rooms.back().token = line.substr(6);
    } else if (!rooms.empty() && rooms.back().projectorToken.empty() && line.starts_with("projector=")) {
      rooms.back().projectorToken = line.substr(10);
    }
  }
  return rooms;
}

std::vector<RoomTokens> CompleteRoomTokens(const std::vector<std::string>& rooms,
                                           const std::vector<RoomTokens>& given, std::string_view kept) {
  const std::vector<RoomTokens> keptRooms = ParseRoomTokenFile(kept);
  std::vector<RoomTokens> result;
  // Entries follow the plan's order; kept or given entries for rooms no longer in the plan are
  // dropped.
  for (const std::string& room : rooms) {
    RoomTokens entry{room, {}, {}};
    // A kept entry supplies both tokens; the operator's token then replaces only the room token,
    // so the kept projector token survives a new room token.
    if (const RoomTokens* before = FindRoom(keptRooms, room)) entry = *before;
    if (const RoomTokens* chosen = FindRoom(given, room)) entry.token = chosen->token;
    if (entry.token.empty()) entry.token = GenerateToken();
    // A missing projector token is made anew, and so is one equal to the room token.
    if (entry.projectorToken.empty() || entry.projectorToken == entry.token) entry.projectorToken = GenerateToken();
    result.push_back(std::move(entry));
  }
  return result;
}

std::string RoomTokenFileText(const std::vector<RoomTokens>& rooms, const std::vector<std::string>& baseUrls) {
  std::string text;
  for (const RoomTokens& room : rooms) {
    const std::string page = "/rooms/" + PercentEncodeSegment(room.room);
    // Three key lines per room that ParseRoomTokenFile reads back, then a room URL and a projector
    // URL for each base URL, which it skips; a blank line ends the room. The token goes into the
    // query unencoded, e.g. "<base>/rooms/101?token=<token>".
    text += "room=" + room.room + "\ntoken=" + room.token + "\nprojector=" + room.projectorToken + "\n";
    for (const std::string& base : baseUrls) text += base + page + "?token=" + room.token + "\n";
    for (const std::string& base : baseUrls) text += base + page + "/projector?token=" + room.projectorToken + "\n";
    text += "\n";
  }
  return text;
}

}  // namespace exam
