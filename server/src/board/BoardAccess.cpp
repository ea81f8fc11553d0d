/*
 * Provides the board's request checks and token storage. This covers query parsing with
 * percent-decoding and taking the token from an Authorization header or the query. It also covers
 * a token comparison, the cross-site check for actions, validation of a JSON action body, and
 * reading, generating and writing the token file. The helpers keep no shared state, and token
 * files are replaced whole through ReplaceWholeFile.
 */
#include "board/BoardAccess.h"

#include "io/ReplaceWholeFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "board/BoardRoutes.h"
#include "common/TextEncoding.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace exam {
namespace {

int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // A % needs two more characters. For "a%4" at i 1, i + 2 is 3, not below the size 3, so the
      // text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 × 16 + 1 = 65, the byte 'A'.
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (plusIsSpace && text[i] == '+') {
      decoded.push_back(' ');
    } else {
      decoded.push_back(text[i]);
    }
  }
  return decoded;
}

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "张三", six bytes, counts as
// 2.
std::size_t CountCodePoints(std::string_view utf8) {
  std::size_t count = 0;
  for (const char byte : utf8) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool HasControlCharacter(std::string_view utf8) {
  for (const char byte : utf8) {
    const auto value = static_cast<unsigned char>(byte);
    // Every byte of a multi-byte UTF-8 character is 0x80 or above, so only ASCII controls and DEL
    // are caught.
    if (value < 0x20 || value == 0x7F) return true;
  }
  return false;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (host == "::1" || host == "localhost") return true;
  if (host.substr(0, 4) != "127.") return false;
  int dots = 0;
  for (const char c : host) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

std::string GenerateToken() {
  std::random_device source;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  // Four 32-bit draws, each written as eight hex digits from its low nibble up, give a
  // 32-character token.
  for (int word = 0; word < 4; ++word) {
    std::uint32_t bits = source();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4) token.push_back(kDigits[bits & 0xF]);
  }
  return token;
}

bool IsAcceptableToken(std::string_view token) {
  constexpr std::size_t kMinCharacters = 16;
  // A token needs at least 16 printable ASCII characters and must not contain space, &, #, % or +.
  // ParseTarget splits a query at & and PercentDecode decodes % and +.
  return token.size() >= kMinCharacters && std::all_of(token.begin(), token.end(), [](char c) {
           return c > ' ' && c < 0x7F && c != '&' && c != '#' && c != '%' && c != '+';
         });
}

bool TokensEqual(std::string_view expected, std::string_view presented) {
  // A length mismatch sets the difference up front. The loop then runs over the whole expected
  // token, reading '\0' past the end of a shorter one, so it does the same work wherever the first
  // mismatch is.
  unsigned difference = expected.size() == presented.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char other = i < presented.size() ? presented[i] : '\0';
    difference |= static_cast<unsigned>(static_cast<unsigned char>(expected[i] ^ other));
  }
  // An empty expected token matches nothing, not even an empty one presented.
  return difference == 0 && !expected.empty();
}

RequestTarget ParseTarget(std::string_view target) {
  RequestTarget result;
  const std::size_t question = target.find('?');
  const std::string_view rawPath = target.substr(0, question);
  auto segments = SplitPath(rawPath);
  if (!segments) {
    result.valid = false;
    return result;
  }
  result.segments = std::move(*segments);
  if (question == std::string_view::npos) return result;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Only token= pairs are kept, and with several of them the last one wins. A bad escape in one
    // invalidates the whole target.
    if (pair.substr(0, 6) == "token=") {
      const auto token = PercentDecode(pair.substr(6), true);
      if (!token) {
        result.valid = false;
        return result;
      }
      result.token = *token;
    }
  }
  return result;
}

std::string PresentedToken(std::string_view authorization, const RequestTarget& target) {
  constexpr std::string_view kBearer = "Bearer ";
  // The scheme is matched without regard to case, so "bearer x" works. A header no longer than
  // "Bearer " itself falls back to the query token.
  if (authorization.size() > kBearer.size()) {
    std::string scheme(authorization.substr(0, kBearer.size()));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "bearer ") return std::string(Trim(authorization.substr(kBearer.size())));
  }
  return target.token;
}

bool PassesCrossSiteCheck(std::string_view actionHeader, std::string_view origin, std::string_view host) {
  if (actionHeader != "1") return false;
  if (origin.empty()) return true;
  // The origin is "http://host[:port]" and must name this very board.
  constexpr std::string_view kScheme = "http://";
  return origin.substr(0, kScheme.size()) == kScheme && origin.substr(kScheme.size()) == host;
}

ActionText ReadActionText(std::string_view body, std::string_view field, bool required) {
  ActionText result;
  // When the field is optional, an all-blank body is no error, and the result then has neither
  // text nor error.
  if (Trim(body).empty()) {
    if (required) result.error = std::string("the body must be JSON with \"") + std::string(field) + "\"";
    return result;
  }
  if (!IsValidUtf8(body)) {
    result.error = "the body is not UTF-8";
    return result;
  }
  // The body is parsed without exceptions, so a malformed body comes back discarded instead of
  // throwing.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    result.error = "the body is not a JSON object";
    return result;
  }
  const auto found = parsed.find(std::string(field));
  if (found == parsed.end() || found->is_null()) {
    if (required) result.error = std::string("\"") + std::string(field) + "\" is missing";
    return result;
  }
  if (!found->is_string()) {
    result.error = std::string("\"") + std::string(field) + "\" must be a string";
    return result;
  }
  std::string text = found->get<std::string>();
  // The limit counts code points, not bytes.
  if (CountCodePoints(text) > kMaxActionTextCharacters) {
    result.error = std::string("\"") + std::string(field) + "\" is longer than 200 characters";
  } else if (HasControlCharacter(text)) {
    result.error = std::string("\"") + std::string(field) + "\" holds a control character";
  } else if (required && Trim(text).empty()) {
    result.error = std::string("\"") + std::string(field) + "\" is empty";
  } else {
    result.text = std::move(text);
  }
  return result;
}

std::string LoadOrCreateToken(const std::filesystem::path& tokenFile) {
  std::ifstream in(tokenFile);
  std::string firstLine;
  if (in && std::getline(in, firstLine)) {
    // A trailing \r is dropped. The first line must be token= with something after it, or a new
    // token is generated.
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    constexpr std::string_view kPrefix = "token=";
    if (firstLine.rfind(kPrefix, 0) == 0 && firstLine.size() > kPrefix.size()) {
      return firstLine.substr(kPrefix.size());
    }
  }
  return GenerateToken();
}

void WriteTokenFile(const std::filesystem::path& tokenFile, std::string_view token,
                    const std::vector<std::string>& urls) {
  // The first line is token=..., followed by one URL per line, which is the layout
  // LoadOrCreateToken reads back.
  std::string text = "token=" + std::string(token) + "\n";
  for (const std::string& url : urls) text += url + "\n";
  WriteOwnerOnlyFile(tokenFile, text);
}

void WriteOwnerOnlyFile(const std::filesystem::path& tokenFile, std::string_view text) {
  // Replaced whole (a new file, owner-only, renamed over the old one), so a
  // crash or a full disk never leaves half a token behind.
  if (const std::string error = ReplaceWholeFile(tokenFile, text); !error.empty()) {
    throw std::runtime_error("cannot write the token file " + tokenFile.string() + ": " + error);
  }
}

}  // namespace exam
