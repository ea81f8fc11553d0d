#include "app/ServerConfig.h"

namespace exam {
namespace {

CommandLine Failed(std::string error) {
  CommandLine failed;
  failed.action = CommandLine::Action::Fail;
  failed.error = std::move(error);
  return failed;
}

}  // namespace

std::span<const ConfigOption> ServerConfigOptions() {
  static const std::vector<ConfigOption> settings = [] {
    std::vector<ConfigOption> options;
    for (const CommandLineOption& option : CommandLineOptions()) {
      if (!option.inSettingsFile) continue;
      options.push_back({option.name, option.takesValue ? ConfigOption::Kind::Value : ConfigOption::Kind::Flag});
    }
    return options;
  }();
  return settings;
}

ConfiguredCommandLine ReadCommandLine(const std::vector<std::string_view>& arguments) {
  // The command line's own mistakes, and help, come first; without --config
  // it is read as it is.
  const CommandLine first = ParseOptions(arguments);
  if (first.action == CommandLine::Action::Fail || first.action == CommandLine::Action::ShowHelp) return {first, {}};
  if (first.configPath.empty()) return {ParseCommandLine(arguments), {}};

  const std::string& path = first.configPath;
  const ConfigFile file = LoadConfigFile(path, ServerConfigOptions());
  if (!file.error.empty()) return {Failed(file.error), path};
  const std::vector<MergedArgument> merged =
      MergeConfigIntoArguments(file, ServerConfigOptions(), {arguments.begin(), arguments.end()});

  // Each of the file's values on its own first, so that a wrong one is named
  // by its line.
  for (const MergedArgument& argument : merged) {
    if (!argument.entry) continue;
    const CommandLine alone = ParseOptions({argument.text});
    if (alone.action == CommandLine::Action::Fail) {
      return {Failed(path + ":" + std::to_string(argument.entry->line) + ": " + alone.error), path};
    }
  }
  std::vector<std::string_view> combined;
  for (const MergedArgument& argument : merged) combined.push_back(argument.text);
  return {ParseCommandLine(combined), path};
}

}  // namespace exam
