#pragma once

// A settings file: the command line's options, one `name = value` a line, so
// that a service reads its settings from a file the administrator edits
// rather than from its registered command line. Each program gives its own
// table of the options a file may hold; reading the text knows nothing else
// of the program.
//
//   # the exam server of building 3
//   roster = /etc/exam-server/roster.csv
//   allow-second-seat = false
//
// UTF-8, with or without a BOM, LF or CRLF. A `#` starts a comment only as
// the first character of a line that is not blank, since a path may hold one.
// Blanks around the name and the value are dropped; the value is otherwise
// taken as it is, without quotes or escapes.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace exam {

struct ConfigOption {
  enum class Kind { Value, Flag };

  std::string_view name;  // as on the command line, without the dashes
  Kind kind = Kind::Value;
};

struct ConfigEntry {
  std::string name;
  std::string value;  // a flag's is "true" or "false"
  std::size_t line = 0;

  bool operator==(const ConfigEntry&) const = default;
};

struct ConfigFile {
  std::vector<ConfigEntry> entries;
  std::string error;  // "FILE:LINE: reason" or "FILE: reason"; empty when read
};

// `fileName` only names the file in errors.
ConfigFile ParseConfigText(std::string_view text, std::string_view fileName, std::span<const ConfigOption> options);

// The file from disk, then ParseConfigText.
ConfigFile LoadConfigFile(const std::string& path, std::span<const ConfigOption> options);

// The file's entries as arguments (`--name=value`; a flag that is true as
// `--name`, one that is false not at all), except those the command line
// gives itself, followed by the command line: what the command line says wins.
struct MergedArgument {
  std::string text;
  const ConfigEntry* entry = nullptr;  // the file's line it came from; null for the command line's
};
std::vector<MergedArgument> MergeConfigIntoArguments(const ConfigFile& file, std::span<const ConfigOption> options,
                                                     const std::vector<std::string>& commandLine);

}  // namespace exam
