#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "core/Seating.h"

namespace exam {
namespace {

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || status != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

}  // namespace

ListenAddress ParseListenAddress(std::string_view text, std::string& error) {
  error.clear();
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) {
      error = "listen address " + Quoted(text) + " should look like [IPV6]:PORT";
      return {};
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "listen address " + Quoted(text) + " should look like ADDR:PORT, e.g. 0.0.0.0:19730";
      return {};
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      error = "IPv6 addresses need brackets, e.g. [::1]:19730";
      return {};
    }
  }
  boost::system::error_code addressError;
  boost::asio::ip::make_address(std::string(host), addressError);
  if (addressError) {
    error = Quoted(host) + " is not an IP address (host names are not accepted)";
    return {};
  }
  const auto portNumber = ParsePort(port);
  if (!portNumber) {
    error = Quoted(port) + " is not a port number (0-65535)";
    return {};
  }
  return {std::string(host), *portNumber};
}

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments) {
  CommandLine result;
  const auto fail = [&result](std::string message) {
    result.action = CommandLine::Action::Fail;
    result.error = std::move(message);
    return result;
  };
  for (const std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      result.action = CommandLine::Action::ShowHelp;
      return result;
    }
  }
  bool sawRoster = false;
  bool sawListen = false;
  bool sawLog = false;
  bool sawSession = false;
  bool sawAttendance = false;
  bool sawRooms = false;
  bool sawBoard = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view option = arguments[i];
    std::optional<std::string_view> inlineValue;
    if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    const auto takeValue = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };
    const auto once = [&](bool& seen) {
      const bool first = !seen;
      seen = true;
      return first;
    };

    if (option == "--allow-second-seat") {
      if (inlineValue) return fail("--allow-second-seat takes no value");
      result.options.allowSecondSeat = true;
      continue;
    }
    if (option == "--benchmark-unsynced-replies") {
      result.options.syncBeforeReply = false;
      continue;
    }
    if (option == "--max-connections-per-address") {
      const auto value = takeValue();
      unsigned count = 0;
      if (!value || std::from_chars(value->data(), value->data() + value->size(), count).ptr !=
                        value->data() + value->size() || value->empty() || count == 0) {
        return fail("--max-connections-per-address needs a number above 0");
      }
      result.options.maxConnectionsPerAddress = count;
      continue;
    }
    if (option == "--board") {
      const auto value = takeValue();
      if (!value || value->empty()) return fail("--board needs ADDR:PORT or off");
      if (!once(sawBoard)) return fail("--board given more than once");
      if (*value == "off") {
        result.options.boardEnabled = false;
      } else {
        std::string error;
        result.options.board = ParseListenAddress(*value, error);
        if (!error.empty()) return fail("--board: " + error);
      }
      continue;
    }
    if (option == "--projector-names") {
      const auto value = takeValue();
      if (!value || (*value != "on" && *value != "off")) return fail("--projector-names is on or off");
      result.options.projectorNames = *value == "on";
      continue;
    }
    if (option == "--room-tokens") {
      const auto value = takeValue();
      if (!value || value->empty()) return fail("--room-tokens needs a file");
      result.options.roomTokensPath = std::string(*value);
      continue;
    }
    if (option == "--board-token") {
      const auto value = takeValue();
      // It travels in URLs and headers: printable ASCII without spaces.
      if (!value || value->empty() || !std::all_of(value->begin(), value->end(), [](char c) {
            return c > ' ' && c < 0x7F && c != '&' && c != '#' && c != '%' && c != '+';
          })) {
        return fail("--board-token needs a token of printable ASCII without spaces, &, #, % or +");
      }
      result.options.boardToken = std::string(*value);
      continue;
    }
    if (option == "--service") {
      if (inlineValue) return fail("--service takes no value");
      result.options.asService = true;
      continue;
    }
    if (option == "--check" || option == "--replay") {
      if (inlineValue) return fail(std::string(option) + " takes no value");
      const auto action = option == "--check" ? CommandLine::Action::Check : CommandLine::Action::Replay;
      if (result.action != CommandLine::Action::Fail && result.action != action) {
        return fail("--check and --replay cannot be given together");
      }
      result.action = action;
      continue;
    }
    if (option == "--rooms" || option == "--seat-policy" || option == "--late-entry-until") {
      const auto value = takeValue();
      if (!value || value->empty()) return fail(std::string(option) + " needs a value");
      if (option == "--rooms") {
        if (!once(sawRooms)) return fail("--rooms given more than once");
        result.options.roomsPath = std::string(*value);
      } else if (option == "--seat-policy") {
        if (*value != "warn" && *value != "refuse") return fail("--seat-policy is warn or refuse");
        result.options.seatPolicy = *value == "refuse" ? SeatPolicy::Refuse : SeatPolicy::Warn;
      } else {
        if (!LocalTimeOfDay(WallTime{}, *value)) return fail("--late-entry-until needs a time as HH:MM, e.g. 09:15");
        result.options.lateEntryUntil = std::string(*value);
      }
      continue;
    }
    if (option == "--session" || option == "--attendance") {
      const auto value = takeValue();
      if (!value || value->empty()) return fail(std::string(option) + " needs a value");
      if (option == "--session") {
        if (!once(sawSession)) return fail("--session given more than once");
        if (value->find_first_of("/\\:*?\"<>|") != std::string_view::npos) {
          return fail("--session names files, so it cannot hold / \\ : * ? \" < > |");
        }
        result.options.sessionName = std::string(*value);
      } else {
        if (!once(sawAttendance)) return fail("--attendance given more than once");
        result.options.attendancePath = std::string(*value);
      }
      continue;
    }
    if (option == "--roster" || option == "--listen" || option == "--log") {
      const auto value = takeValue();
      if (!value || value->empty()) return fail(std::string(option) + " needs a value");
      if (option == "--roster") {
        if (!once(sawRoster)) return fail("--roster given more than once");
        result.options.rosterPath = std::string(*value);
      } else if (option == "--log") {
        if (!once(sawLog)) return fail("--log given more than once");
        result.options.logPath = std::string(*value);
      } else {
        if (!once(sawListen)) return fail("--listen given more than once");
        std::string error;
        result.options.listen = ParseListenAddress(*value, error);
        if (!error.empty()) return fail(error);
      }
      continue;
    }
    if (option.starts_with('-')) {
      return fail("unknown option " + Quoted(option));
    }
    return fail("unexpected argument " + Quoted(option));
  }
  if (!sawRoster) {
    return fail("--roster FILE is required");
  }
  if (result.action == CommandLine::Action::Replay && !sawSession) {
    return fail("--replay needs --session NAME: it reads that session's audit files");
  }
  if (result.action == CommandLine::Action::Fail) result.action = CommandLine::Action::Run;
  return result;
}

std::string DefaultSessionName(WallTime startTime) {
  // "2026-12-12 09:30:00"
  const std::string readable = FormatReadableTime(startTime);
  const int hour = std::stoi(readable.substr(11, 2));
  return readable.substr(0, 4) + readable.substr(5, 2) + readable.substr(8, 2) + (hour < 12 ? "-am" : "-pm");
}

SessionFiles ResolveSessionFiles(const ServerOptions& options, WallTime startTime) {
  SessionFiles files;
  files.sessionName = options.sessionName.empty() ? DefaultSessionName(startTime) : options.sessionName;
  files.logPath = options.logPath.empty() ? "exam-audit-" + files.sessionName + ".csv" : options.logPath;
  if (options.attendancePath.empty()) {
    const std::filesystem::path beside = std::filesystem::path(files.logPath).parent_path();
    files.attendancePath = (beside / ("exam-attendance-" + files.sessionName + ".csv")).string();
  } else {
    files.attendancePath = options.attendancePath;
  }
  return files;
}

std::string HelpText() {
  return R"(Usage: exam-server --roster FILE [--session NAME] [--listen ADDR:PORT] [--log FILE]
                   [--attendance FILE] [--allow-second-seat]
                   [--max-connections-per-address N]
                   [--board ADDR:PORT|off] [--board-token TOKEN]
                   [--rooms FILE] [--seat-policy warn|refuse] [--late-entry-until HH:MM]
                   [--projector-names on|off] [--room-tokens FILE]
       exam-server --check --roster FILE [--rooms FILE]
       exam-server --replay --session NAME --roster FILE [--rooms FILE] [--log FILE]
       exam-server --config FILE [--check] [OPTION...]

Checks the logins of the exam-room workstations against a roster.

Options:
  --roster FILE         CSV roster: candidate number, ID-card number, name
                        (UTF-8 with or without BOM, or GBK; an optional header
                        row). Any bad row stops the start-up with its line.
  --listen ADDR:PORT    Where to accept workstations (default 0.0.0.0:19730).
                        IPv6 as [::]:19730. Port 0 picks a free port; the
                        first output line says "listening on ADDR:PORT".
  --session NAME        Names this sitting's files (default: the date and
                        half-day the server starts in, e.g. 20261212-am).
                        A restart with the same session continues it: its
                        attendance is rebuilt from the session's audit log.
  --log FILE            Audit log, one CSV line appended per request; an
                        accepted login's "1" leaves once its line is synced
                        to disk (default exam-audit-SESSION.csv).
  --attendance FILE     Attendance, rewritten every minute and at stop
                        (default exam-attendance-SESSION.csv beside the log).
  --rooms FILE          Room plan: CSV with a header naming the columns room
                        (考场), seat (座位号), address (IP地址), and optionally
                        row (行) and column (列). One row per workstation. The
                        roster's room and seat columns say who sits where.
  --seat-policy warn|refuse
                        A candidate logging in at another seat's workstation,
                        or at one in no plan: accepted and flagged (warn, the
                        default) or refused.
  --projector-names on|off
                        Show names on the rooms' projector pages (default off:
                        candidate numbers only).
  --late-entry-until HH:MM
                        Refuse a candidate's first login after this time of
                        the day until an invigilator admits the candidate.
  --config FILE         Read these options from FILE, one "name = value" a line
                        (names without the dashes, flags true or false, "#"
                        comments, UTF-8); the command line wins over it.
  --check               Check the roster (and the room plan), print what is
                        doubtful, and exit.
  --replay              Read the session's audit files without serving: print
                        the attendance a restart would rebuild and every
                        problem found (torn lines, repeated or missing line
                        numbers, lines past a failed file's durable end, a
                        broken chain). Exit 0 when consistent, 1 otherwise.
  --allow-second-seat   Accept a candidate who is already logged in from
                        another workstation (refused by default).
  --max-connections-per-address N
                        Connections one address may hold open (default 16).
                        A room behind NAT shares one address: raise it there.
  --board ADDR:PORT     The invigilators' live board in a browser (default
                        127.0.0.1:19731); "off" turns it off. Bound to any
                        address but loopback it asks for a token.
  --board-token TOKEN   The board's token (default: one made at first start
                        and kept beside the audit log in exam-board-token.txt).
  --room-tokens FILE    Each room's invigilators' token: CSV with a header
                        考场,token (or room,token). Without it each room's
                        tokens are made at first start. Every room also gets a
                        read-only token for its projector page; all are kept
                        with their URLs beside the audit log in
                        exam-room-tokens.txt.
  -h, --help            Show this help.

A request is the candidate number, "fg", and the ID-card number. The reply is
"1" for a match, "0" otherwise. After 10 failures within a minute, an address
gets "0" for the next minute. Ctrl+C or SIGTERM stops the server and prints
who logged in and who did not.

Exit status: 0 after a clean stop, 1 if the server cannot start, 2 for bad
arguments.
)";
}

}  // namespace exam
