#pragma once

#include <cstddef>
#include <cstdint>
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
  bool allowSecondSeat = false;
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
};

struct CommandLine {
  enum class Action { Run, Check, Replay, ShowHelp, Fail };

  Action action = Action::Fail;
  ServerOptions options;
  std::string error;  // one line, for Fail
};

struct SessionFiles {
  std::string sessionName;
  std::string logPath;
  std::string attendancePath;
};

// e.g. 20261212-am: morning and afternoon sittings share a day.
std::string DefaultSessionName(WallTime startTime);
SessionFiles ResolveSessionFiles(const ServerOptions& options, WallTime startTime);

// arguments excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments);

// "ADDR:PORT" with an IPv4 or a bracketed IPv6 literal; empty error when fine.
ListenAddress ParseListenAddress(std::string_view text, std::string& error);

std::string HelpText();

}  // namespace exam
