#include "app/ServerConfig.h"

#include <algorithm>
#include <array>

namespace exam {
namespace {

using Kind = ConfigOption::Kind;

constexpr std::array kServerConfigOptions{
    ConfigOption{"roster"},
    ConfigOption{"listen"},
    ConfigOption{"session"},
    ConfigOption{"log"},
    ConfigOption{"attendance"},
    ConfigOption{"allow-second-seat", Kind::Flag},
    ConfigOption{"max-connections-per-address"},
    ConfigOption{"board"},
    ConfigOption{"board-token"},
    ConfigOption{"room-tokens"},
    ConfigOption{"rooms"},
    ConfigOption{"seat-policy"},
    ConfigOption{"late-entry-until"},
    ConfigOption{"projector-names"},
};

CommandLine Failed(std::string error) {
  CommandLine failed;
  failed.action = CommandLine::Action::Fail;
  failed.error = std::move(error);
  return failed;
}

}  // namespace

std::span<const ConfigOption> ServerConfigOptions() { return kServerConfigOptions; }

ConfiguredCommandLine ReadCommandLine(const std::vector<std::string_view>& arguments) {
  // Help is help, whatever else is wrong.
  if (std::any_of(arguments.begin(), arguments.end(),
                  [](std::string_view argument) { return argument == "--help" || argument == "-h"; })) {
    return {ParseCommandLine(arguments), {}};
  }
  ConfigArgument config = TakeConfigArgument(arguments);
  if (!config.error.empty()) return {Failed(config.error), {}};
  if (!config.path) return {ParseCommandLine(arguments), {}};

  const ConfigFile file = LoadConfigFile(*config.path, ServerConfigOptions());
  if (!file.error.empty()) return {Failed(file.error), *config.path};
  const std::vector<MergedArgument> merged = MergeConfigIntoArguments(file, ServerConfigOptions(), config.rest);

  // Each of the file's values on its own first, so that a wrong one is named
  // by its line. The roster is required, so a stand-in keeps the check to
  // the one value.
  for (const MergedArgument& argument : merged) {
    if (!argument.entry) continue;
    std::vector<std::string_view> alone{argument.text};
    if (argument.entry->name != "roster") alone.push_back("--roster=-");
    const CommandLine checked = ParseCommandLine(alone);
    if (checked.action == CommandLine::Action::Fail) {
      return {Failed(*config.path + ":" + std::to_string(argument.entry->line) + ": " + checked.error), *config.path};
    }
  }
  std::vector<std::string_view> combined;
  for (const MergedArgument& argument : merged) combined.push_back(argument.text);
  return {ParseCommandLine(combined), *config.path};
}

}  // namespace exam
