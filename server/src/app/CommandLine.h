#pragma once

// The exam server's command line. Its options are one table
// (CommandLineOptions): the parser, the check that an option is not given
// twice, the names a settings file may hold and --help are all made from it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/LocalTime.h"
#include "core/RoomSnapshot.h"

namespace exam {

inline constexpr std::uint16_t kDefaultPort = 19730;
inline constexpr std::size_t kDefaultConnectionsPerAddress = 16;
inline constexpr std::uint16_t kDefaultBoardPort = 19731;

struct ListenAddress {
  std::string host = "0.0.0.0";
  std::uint16_t port = kDefaultPort;

  bool operator==(const ListenAddress&) const = default;
};

struct ServerOptions {
  std::string rosterPath;
  ListenAddress listen;
  std::string sessionName;     // empty: the date and half-day of the start
  std::string logPath;         // empty: exam-audit-SESSION.csv
  std::string attendancePath;  // empty: exam-attendance-SESSION.csv beside the audit log
  bool allowSecondLogin = false;
  std::string roomsPath;       // empty: no room plan
  SeatPolicy seatPolicy = SeatPolicy::Warn;
  std::string lateEntryUntil;  // HH:MM of the day the server starts; empty: no limit
  bool projectorNames = false;  // names on the rooms' projector pages
  std::string roomTokensPath;   // empty: each room's tokens made at first start and kept
  std::size_t maxConnectionsPerAddress = kDefaultConnectionsPerAddress;
  // The invigilators' board: on by default, on loopback only.
  bool boardEnabled = true;
  ListenAddress board{"127.0.0.1", kDefaultBoardPort};
  std::string boardToken;  // empty: none on loopback, else generated and kept
  // Started by the Windows service control manager.
  bool asService = false;
  // Only the benchmark turns this off, to compare; not in the help.
  bool syncBeforeReply = true;
  // The exam authority's central record (libpq's connection string); empty:
  // the audit log is not forwarded. `centreCode` is this centre's code there.
  std::string centralConninfo;
  std::string centreCode;

  bool operator==(const ServerOptions&) const = default;
};

struct CommandLine {
  enum class Action { Run, Check, Replay, ShowHelp, Fail };

  Action action = Action::Fail;
  ServerOptions options;
  std::string configPath;  // --config FILE; ReadCommandLine (ServerConfig.h) reads it
  std::string error;       // one line, for Fail
};

// One row of the table of options. A flag is `--name` alone; an option with
// a value is `--name VALUE` or `--name=VALUE`, and a missing or empty value
// is refused as "--name " + refusal. `store` keeps the value in the command
// line, or refuses it: with a message of its own in `error`, or with `error`
// left empty for the row's refusal.
struct CommandLineOption {
  using Store = bool (*)(std::string_view value, CommandLine& commandLine, std::string& error);

  std::string_view name{};       // without the dashes, as a settings file names it too
  char letter = '\0';            // also spelt -letter; '\0' for none
  bool takesValue = false;
  bool repeats = false;          // the last one counts; otherwise "given more than once"
  bool required = false;         // "--name VALUE is required"
  bool inSettingsFile = false;   // may be a line of the --config file
  std::string_view valueName{};  // for the help: FILE, ADDR:PORT, warn|refuse
  std::string_view refusal{};    // for a missing, empty or refused value
  std::string_view help{};       // one paragraph, wrapped by HelpText; empty: not in the help
  Store store = nullptr;
};

// Every option, in the order of the help.
std::span<const CommandLineOption> CommandLineOptions();

struct SessionFiles {
  std::string sessionName;
  std::string logPath;
  std::string attendancePath;
};

// e.g. 20261212-am: morning and afternoon sittings share a day.
std::string DefaultSessionName(WallTime startTime);
SessionFiles ResolveSessionFiles(const ServerOptions& options, WallTime startTime);

// arguments excludes the program name. --help or -h anywhere wins over
// everything else. A --config FILE is only noted: ReadCommandLine reads it.
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments);

// The options alone, without what a whole command line needs (the required
// options, --replay's --session): a first look at a command line whose
// settings file may give the rest, or one value of that file on its own.
CommandLine ParseOptions(const std::vector<std::string_view>& arguments);

// "ADDR:PORT" with an IPv4 or a bracketed IPv6 literal; empty error when fine.
ListenAddress ParseListenAddress(std::string_view text, std::string& error);

std::string HelpText();

}  // namespace exam
