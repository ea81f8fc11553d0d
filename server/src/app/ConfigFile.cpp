/*
 * Reads a settings file of "name = value" lines into a list of entries, checked against the
 * caller's ConfigOption rows, and turns those entries into command-line arguments. LoadConfigFile
 * reads the whole file and hands the text to ParseConfigText; the first bad line clears every
 * entry and leaves a "file:line: reason" error. MergeConfigIntoArguments puts each entry not also
 * named on the command line ahead of the command-line arguments, with a pointer back to its entry,
 * so the ConfigFile must outlive the merged list.
 */
#include "app/ConfigFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/TextEncoding.h"

namespace exam {
namespace {

constexpr std::string_view kBlanks = " \t";

// Trims spaces and tabs only; an all-blank text gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

const ConfigOption* FindOption(std::span<const ConfigOption> options, std::string_view name) {
  const auto found = std::find_if(options.begin(), options.end(),
                                  [name](const ConfigOption& option) { return option.name == name; });
  return found == options.end() ? nullptr : &*found;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');  // built in place: MinGW's g++ 12 warns on "'" + temporary
  quoted += EscapeBytes(text);
  quoted += '\'';
  return quoted;
}

// The name of an option argument ("--name" or "--name=value"), or empty.
std::string_view OptionName(std::string_view argument) {
  if (!argument.starts_with("--")) return {};
  // "--roster=a.csv" gives "roster". With no '=', find returns npos, npos - 2 still lies past the
  // end, and substr clamps to the rest. A single-dash spelling such as -h gives an empty name and
  // so matches no entry.
  return argument.substr(2, argument.find('=') - 2);
}

}  // namespace

ConfigFile ParseConfigText(std::string_view text, std::string_view fileName, std::span<const ConfigOption> options) {
  ConfigFile file;
  // Clearing the entries means a caller gets either entries or an error, never both.
  const auto fail = [&](std::size_t line, const std::string& reason) {
    file.entries.clear();
    file.error = std::string(fileName) + ":" + std::to_string(line) + ": " + reason;
    return file;
  };
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());

  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without '\n' is taken whole, and a final '\n' ends the loop without adding an
    // empty line; a '\r' kept by binary reading is stripped from CRLF lines just below.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (!IsValidUtf8(line)) return fail(lineNumber, "not UTF-8 (save the file as UTF-8)");
    // Tab is the only control character allowed, since it counts as a blank.
    if (std::any_of(line.begin(), line.end(), [](char c) { return c != '\t' && static_cast<unsigned char>(c) < 0x20; })) {
      return fail(lineNumber, "control character in the line");
    }
    const std::string_view content = Trimmed(line);
    // Only whole-line comments are skipped: a '#' after a value stays in the value.
    if (content.empty() || content.starts_with('#')) continue;

    // The line is split at the first '=', so "central = host=a dbname=b" gives the value "host=a
    // dbname=b".
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) return fail(lineNumber, "expected name = value, got " + Quoted(content));
    const std::string_view name = Trimmed(content.substr(0, equals));
    const std::string_view value = Trimmed(content.substr(equals + 1));
    if (name.empty()) return fail(lineNumber, "no name before '='");

    const ConfigOption* option = FindOption(options, name);
    if (!option) {
      // "--roster = x" names a known option once the dashes are gone, so the message suggests the
      // bare name.
      if (name.starts_with('-') && FindOption(options, name.substr(name.find_first_not_of('-')))) {
        return fail(lineNumber, "write " + Quoted(name.substr(name.find_first_not_of('-'))) + " without the dashes");
      }
      return fail(lineNumber, "unknown setting " + Quoted(name));
    }
    // Names are compared exactly; no name may appear twice, even for options that may repeat on
    // the command line, and the message points to the first line.
    const auto earlier = std::find_if(file.entries.begin(), file.entries.end(),
                                      [name](const ConfigEntry& entry) { return entry.name == name; });
    if (earlier != file.entries.end()) {
      return fail(lineNumber, std::string(name) + " given again (first on line " + std::to_string(earlier->line) + ")");
    }
    if (value.empty()) return fail(lineNumber, std::string(name) + " needs a value");
    // Only lowercase true or false pass.
    if (option->kind == ConfigOption::Kind::Flag && value != "true" && value != "false") {
      return fail(lineNumber, std::string(name) + " is true or false, not " + Quoted(value));
    }
    file.entries.push_back({std::string(name), std::string(value), lineNumber});
  }
  return file;
}

ConfigFile LoadConfigFile(const std::string& path, std::span<const ConfigOption> options) {
  std::ifstream in(path, std::ios::binary);
  // Both failures return no entries and an error that names the path.
  if (!in) return {{}, path + ": cannot open settings file"};
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {{}, path + ": cannot read settings file"};
  return ParseConfigText(text, path, options);
}

std::vector<MergedArgument> MergeConfigIntoArguments(const ConfigFile& file, std::span<const ConfigOption> options,
                                                     const std::vector<std::string>& commandLine) {
  std::vector<MergedArgument> merged;
  for (const ConfigEntry& entry : file.entries) {
    const bool onCommandLine = std::any_of(commandLine.begin(), commandLine.end(), [&](const std::string& argument) {
      return OptionName(argument) == entry.name;
    });
    // An entry named on the command line, as "--name" or as "--name=value", is dropped, so the
    // command line wins even for repeating options.
    if (onCommandLine) continue;
    const ConfigOption* option = FindOption(options, entry.name);
    // A flag set to true becomes "--name" and one set to false adds nothing. A value becomes a
    // single "--name=value" argument, so Parse never takes a value that starts with a dash for
    // another option.
    if (option && option->kind == ConfigOption::Kind::Flag) {
      if (entry.value == "true") merged.push_back({"--" + entry.name, &entry});
    } else {
      merged.push_back({"--" + entry.name + "=" + entry.value, &entry});
    }
  }
  // The command-line arguments follow the file's, unchanged and with no entry.
  for (const std::string& argument : commandLine) merged.push_back({argument, nullptr});
  return merged;
}

}  // namespace exam
