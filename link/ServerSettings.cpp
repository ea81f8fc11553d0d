/*
 * Reads the server address and port as text from a profile file into one process-wide record, and
 * turns text into a 32-bit integer after folding two-byte forms of ASCII characters to single
 * bytes. LoadServerSettings replaces each held string and frees the old one. ReleaseServerSettings
 * frees both strings and leaves them null, so readers of the record must allow for null texts.
 */
#include "link/ServerSettings.h"

#include <windows.h>

#include <cstring>

#include "base/Memory.h"
#include "link/Texts.h"

namespace {

// Control bytes and the space, not bytes of a double-byte character.
const char* SkipLeadingBlanks(const char* text) {
  if (!text) return nullptr;
  // The terminating zero is outside the range, so the loop stops there; text made only of blanks
  // ends up empty.
  while (static_cast<unsigned char>(*text) >= 0x01 && static_cast<unsigned char>(*text) <= 0x20) {
    ++text;
  }
  return text;
}

char* CopyOrAbsent(const char* text) {
  // Null and empty text both give null, so callers see an absent value rather than an empty
  // allocation.
  return TextLength(text) ? ConcatTexts(text) : nullptr;
}

// Space, tab, newline, vertical tab, form feed and carriage return, matching isspace in the C
// locale.
bool IsNumberSpace(unsigned char byte) { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

}  // namespace

// A function-local static, built on the first call and shared by every caller.
ServerSettingsRecord& ServerSettings() {
  static ServerSettingsRecord record;
  return record;
}

char* ReadProfileText(const char* fileName, const char* section, const char* key,
                      const char* defaultText) {
  // The platform wants a real default string even when there is none.
  char* defaultCopy = ConcatTexts(defaultText);
  auto* area = static_cast<char*>(AllocateMemory(kProfileTextRoom));
  area[0] = '\0';

  fileName = SkipLeadingBlanks(fileName);
  section = SkipLeadingBlanks(section);
  key = SkipLeadingBlanks(key);
  // If any name is missing, the area stays empty and the result is null, even when a default was
  // given.
  if (TextLength(fileName) && TextLength(section) && TextLength(key)) {
    GetPrivateProfileStringA(section, key, defaultCopy, area, static_cast<DWORD>(kProfileTextRoom),
                             fileName);
  }

  // The copy is sized to the value rather than to kProfileTextRoom, and an empty value returns
  // null.
  char* result = CopyOrAbsent(area);
  FreeMemory(defaultCopy);
  FreeMemory(area);
  return result;
}

char* FoldFullWidth(const char* text) {
  std::size_t length = TextLength(text);
  if (!length) return nullptr;
  // Folding never lengthens the text.
  auto* scratch = static_cast<char*>(AllocateMemory(length + 1));
  auto* in = reinterpret_cast<const unsigned char*>(text);
  char* out = scratch;
  while (*in) {
    unsigned char lead = *in++;
    // A byte below 0x80 passes through unchanged; any other byte starts a two-byte pair.
    if (lead < 0x80) {
      *out++ = static_cast<char>(lead);
      continue;
    }
    unsigned char trail = *in;
    // A lead byte with no trail byte at the end of the text is dropped.
    if (!trail) break;
    ++in;
    // For example, 0xA3 0xB1 becomes 0xB1 - 0x80 = 0x31, the digit 1. A pair that matches no case
    // is copied unchanged.
    if (lead == 0xA1 && trail == 0xA1) {
      *out++ = ' ';
    } else if (lead == 0xA1 && trail == 0xAB) {
      *out++ = '~';
    } else if (lead == 0xA1 && (trail == 0xEE || trail == 0xEF)) {
      *out++ = '*';
    } else if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
      *out++ = static_cast<char>(trail - 0x80);
    } else {
      *out++ = static_cast<char>(lead);
      *out++ = static_cast<char>(trail);
    }
  }
  *out = '\0';
  char* result = CopyOrAbsent(scratch);
  FreeMemory(scratch);
  return result;
}

// For example, " 12" gives 12 and "-5x" gives -5. Text with no digits gives 0, and "4294967296"
// wraps to 0.
std::int32_t TextToInteger(const char* text) {
  char* folded = FoldFullWidth(text);
  auto* at = reinterpret_cast<const unsigned char*>(folded ? folded : "");
  while (IsNumberSpace(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  // Unsigned arithmetic wraps where a signed one would overflow.
  std::uint32_t value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) value = value * 10u + static_cast<std::uint32_t>(*at - '0');
  // The negation is done in unsigned arithmetic, so "-2147483648" comes out as INT32_MIN after the
  // cast.
  if (negative) value = 0u - value;
  FreeMemory(folded);
  return static_cast<std::int32_t>(value);
}

void LoadServerSettings() {
  ServerSettingsRecord& settings = ServerSettings();
  // Each new string is read before the old one is freed, so the record never holds a freed
  // pointer.
  char* ip = ReadProfileText(kSettingsFileName, kServerSection, kIpKey, kDefaultIp);
  FreeMemory(settings.ipText);
  settings.ipText = ip;
  char* port = ReadProfileText(kSettingsFileName, kServerSection, kPortKey, kDefaultPort);
  FreeMemory(settings.portText);
  settings.portText = port;
}

void ReleaseServerSettings() {
  ServerSettingsRecord& settings = ServerSettings();
  FreeMemory(settings.ipText);
  settings.ipText = nullptr;
  FreeMemory(settings.portText);
  settings.portText = nullptr;
}
