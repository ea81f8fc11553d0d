#pragma once

// The exam server's command line together with its settings file
// (`--config FILE`): which options the file may hold, and where a wrong
// value in it is named by its line.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConfigFile.h"

namespace exam {

// The options of the command line's table that a settings file may hold:
// all but those that say how this one run is made (--check, --replay,
// --service, --help, --config itself).
std::span<const ConfigOption> ServerConfigOptions();

struct ConfiguredCommandLine {
  CommandLine commandLine;
  std::string configPath;  // empty without --config
};

// arguments excludes the program name. A settings file that cannot be read,
// or with a bad line, fails the command line with "FILE:LINE: reason".
ConfiguredCommandLine ReadCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace exam
