#pragma once

// Who may read the board and act on it, and what the actions accept. Pure
// functions over header values and bodies, so that they are tested as tables.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

// The header the page's own requests carry. A cross-site form cannot set a
// header, and a cross-site script that tries needs a preflight this server
// never grants.
inline constexpr std::string_view kActionHeader = "X-Exam-Board";

bool IsLoopbackHost(std::string_view host);

// 32 hex digits from the system's random source.
std::string GenerateToken();

// The one rule of every token, the board's and each room's: it travels in
// URLs and headers, and must not be guessed.
inline constexpr std::string_view kTokenRule =
    "at least 16 printable ASCII characters without spaces, &, #, % or +";
bool IsAcceptableToken(std::string_view token);

// Compares without stopping at the first difference.
bool TokensEqual(std::string_view expected, std::string_view presented);

// Percent-decoding; nullopt for a broken escape.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

struct RequestTarget {
  std::vector<std::string> segments;  // the path's, each decoded (BoardRoutes.h)
  std::string token;                  // the ?token= query parameter, decoded
  bool valid = true;  // false for a broken percent escape or a path that is not UTF-8
  bool IsApi() const { return !segments.empty() && segments.front() == "api"; }
};
RequestTarget ParseTarget(std::string_view target);

// The token of "Authorization: Bearer TOKEN", else the query's, else empty.
std::string PresentedToken(std::string_view authorization, const RequestTarget& target);

// An action passes when it carries kActionHeader and, if the browser says
// where it came from, comes from this board's own origin.
bool PassesCrossSiteCheck(std::string_view actionHeader, std::string_view origin, std::string_view host);

// The body of a note or a release, checked. Empty error when fine.
struct ActionText {
  std::string text;
  std::string error;
};
inline constexpr std::size_t kMaxActionTextCharacters = 200;
// `field` must be present when `required`; a missing body counts as {}.
ActionText ReadActionText(std::string_view body, std::string_view field, bool required);

// The board's token file beside the audit log: "token=…" on its first line
// and the URLs after it. Reads the kept token, or makes and keeps a new one;
// the file is rewritten with the URLs, readable by its owner only.
// Throws std::runtime_error when the file cannot be written.
std::string LoadOrCreateToken(const std::filesystem::path& tokenFile);
void WriteTokenFile(const std::filesystem::path& tokenFile, std::string_view token,
                    const std::vector<std::string>& urls);
// Created 0600 (narrowed if it existed) and written whole.
void WriteOwnerOnlyFile(const std::filesystem::path& tokenFile, std::string_view text);

}  // namespace exam
