/*
 * Turns the server's argument list into a CommandLine by way of one constant table, kOptions,
 * whose rows each carry a name, the shape of the value and a store function that writes into the
 * CommandLine or refuses the value. Parse walks the arguments against that table and records which
 * rows were given, so a repeated row can be refused. ParseCommandLine adds the whole-line checks
 * (required options, --replay's session) that ParseOptions leaves out. HelpText reads the same
 * table to lay out the usage lines and an option list wrapped at 79 columns. ParseListenAddress
 * and ResolveSessionFiles turn single values into an address and the sitting's file names.
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "board/BoardAccess.h"
#include "core/Seating.h"

namespace exam {
namespace {

// Accepts only decimal digits that fill the whole text and lie within 0 to 65535. "80x" stops
// from_chars early and "70000" is over the range, so both give nullopt. from_chars takes no sign,
// so "-1" and "+80" fail too.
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

// --- How each option is stored -----------------------------------------------
// A store is handed a value that is there and not empty; false refuses it.

template <std::string ServerOptions::*field>
bool StoreText(std::string_view value, CommandLine& commandLine, std::string&) {
  // The member pointer gives one instantiation per field, so each row's store still has the plain
  // Store signature; the value is copied out of the argument's view.
  commandLine.options.*field = std::string(value);
  return true;
}

// Sets the field to a fixed setting without reading the value, which Parse leaves empty for flags;
// the benchmark's row uses false to turn syncing off.
template <bool ServerOptions::*field, bool setting>
bool StoreFlag(std::string_view, CommandLine& commandLine, std::string&) {
  commandLine.options.*field = setting;
  return true;
}

// Repeating the same mode is accepted, since these rows repeat; only a mix of --check and --replay
// is refused.
template <CommandLine::Action mode>
bool StoreMode(std::string_view, CommandLine& commandLine, std::string& error) {
  // Fail is the action of a command line not yet read to its end.
  if (commandLine.action != CommandLine::Action::Fail && commandLine.action != mode) {
    error = "--check and --replay cannot be given together";
    return false;
  }
  commandLine.action = mode;
  return true;
}

// Parse's main loop never reaches this, because its first pass returns on any help spelling; that
// pass recognises the row by comparing store pointers with this function.
bool StoreHelp(std::string_view, CommandLine& commandLine, std::string&) {
  commandLine.action = CommandLine::Action::ShowHelp;
  return true;
}

// Only notes the path, so --config is checked here for nothing beyond being non-empty.
bool StoreConfigPath(std::string_view value, CommandLine& commandLine, std::string&) {
  commandLine.configPath = std::string(value);
  return true;
}

// ParseListenAddress clears error and fills it only on failure, so an empty error means the
// address was accepted; on failure the default address is stored, but Parse then ends in Fail.
bool StoreListen(std::string_view value, CommandLine& commandLine, std::string& error) {
  commandLine.options.listen = ParseListenAddress(value, error);
  return error.empty();
}

bool StoreSession(std::string_view value, CommandLine& commandLine, std::string& error) {
  // Any one of these characters anywhere refuses the name, since it becomes part of the audit and
  // attendance file names; an empty name never arrives, because Parse refuses it first.
  if (value.find_first_of("/\\:*?\"<>|") != std::string_view::npos) {
    error = "--session names files, so it cannot hold / \\ : * ? \" < > |";
    return false;
  }
  commandLine.options.sessionName = std::string(value);
  return true;
}

bool StoreSeatPolicy(std::string_view value, CommandLine& commandLine, std::string& error) {
  if (value != "warn" && value != "refuse") {
    error = "--seat-policy is warn or refuse";
    return false;
  }
  // Only the two exact lowercase words pass, so "Refuse" is refused.
  commandLine.options.seatPolicy = value == "refuse" ? SeatPolicy::Refuse : SeatPolicy::Warn;
  return true;
}

bool StoreProjectorNames(std::string_view value, CommandLine& commandLine, std::string&) {
  // Refused with an empty error, so Parse reports the row's refusal, "--projector-names is on or
  // off".
  if (value != "on" && value != "off") return false;
  commandLine.options.projectorNames = value == "on";
  return true;
}

bool StoreLateEntryUntil(std::string_view value, CommandLine& commandLine, std::string& error) {
  // The time is only validated here, by asking LocalTimeOfDay for it against a default WallTime;
  // the text itself is kept, not a parsed time.
  if (!LocalTimeOfDay(WallTime{}, value)) {
    error = "--late-entry-until needs a time as HH:MM, e.g. 09:15";
    return false;
  }
  commandLine.options.lateEntryUntil = std::string(value);
  return true;
}

bool StoreMaxConnections(std::string_view value, CommandLine& commandLine, std::string&) {
  unsigned count = 0;
  const auto [end, status] = std::from_chars(value.data(), value.data() + value.size(), count);
  // Overflow past unsigned makes from_chars report an error, trailing text leaves end short, and
  // zero is refused; each falls back to the row's refusal, "needs a number above 0".
  if (status != std::errc() || end != value.data() + value.size() || count == 0) return false;
  commandLine.options.maxConnectionsPerAddress = count;
  return true;
}

bool StoreBoard(std::string_view value, CommandLine& commandLine, std::string& error) {
  // "off" only clears boardEnabled and leaves the board's address as it was; any other value must
  // be a full ADDR:PORT.
  if (value == "off") {
    commandLine.options.boardEnabled = false;
    return true;
  }
  commandLine.options.board = ParseListenAddress(value, error);
  if (error.empty()) return true;
  // Prefixed because the same address messages serve --listen, so the user can tell which option
  // they belong to.
  error = "--board: " + error;
  return false;
}

bool StoreBoardToken(std::string_view value, CommandLine& commandLine, std::string&) {
  // A token that IsAcceptableToken rejects gets the row's refusal, which spells out the rule to
  // the user.
  if (!IsAcceptableToken(value)) return false;
  commandLine.options.boardToken = std::string(value);
  return true;
}

// --- The options -------------------------------------------------------------
// In the order of the help: what a sitting reads and writes, the settings
// file and the other ways to run, then the workstations' and the board's
// network. Those with no help are for the service control manager and the
// benchmark.

constexpr CommandLineOption kOptions[] = {
    {.name = "roster", .takesValue = true, .required = true, .inSettingsFile = true,
     .valueName = "FILE", .refusal = "needs a value",
     .help = "CSV roster: candidate number, ID-card number, name (UTF-8 with or without BOM, or GBK; an optional "
             "header row). Any bad row stops the start-up with its line.",
     .store = StoreText<&ServerOptions::rosterPath>},
    {.name = "listen", .takesValue = true, .inSettingsFile = true,
     .valueName = "ADDR:PORT", .refusal = "needs a value",
     .help = "Where to accept workstations (default 0.0.0.0:19730). IPv6 as [::]:19730. Port 0 picks a free port; "
             "the first output line says \"listening on ADDR:PORT\".",
     .store = StoreListen},
    {.name = "session", .takesValue = true, .inSettingsFile = true,
     .valueName = "NAME", .refusal = "needs a value",
     .help = "Names this sitting's files (default: the date and half-day the server starts in, e.g. 20261212-am). "
             "A restart with the same session continues it: its attendance is rebuilt from the session's audit log.",
     .store = StoreSession},
    {.name = "log", .takesValue = true, .inSettingsFile = true,
     .valueName = "FILE", .refusal = "needs a value",
     .help = "Audit log, one CSV line appended per request; an accepted login's \"1\" leaves once its line is "
             "synced to disk (default exam-audit-SESSION.csv).",
     .store = StoreText<&ServerOptions::logPath>},
    {.name = "attendance", .takesValue = true, .inSettingsFile = true,
     .valueName = "FILE", .refusal = "needs a value",
     .help = "Attendance, rewritten every minute and at stop (default exam-attendance-SESSION.csv beside the log).",
     .store = StoreText<&ServerOptions::attendancePath>},
    {.name = "rooms", .takesValue = true, .inSettingsFile = true,
     .valueName = "FILE", .refusal = "needs a value",
     .help = "Room plan: CSV with a header naming the columns room (考场), seat (座位号), address (IP地址), and "
             "optionally row (行) and column (列). One row per workstation. The roster's room and seat columns "
             "say who sits where.",
     .store = StoreText<&ServerOptions::roomsPath>},
    {.name = "seat-policy", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "warn|refuse", .refusal = "needs a value",
     .help = "A candidate logging in at another seat's workstation, or at one in no plan: accepted and flagged "
             "(warn, the default) or refused.",
     .store = StoreSeatPolicy},
    {.name = "projector-names", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "on|off", .refusal = "is on or off",
     .help = "Show names on the rooms' projector pages (default off: candidate numbers only).",
     .store = StoreProjectorNames},
    {.name = "late-entry-until", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "HH:MM", .refusal = "needs a value",
     .help = "Refuse a candidate's first login after this time of the day until an invigilator admits the "
             "candidate.",
     .store = StoreLateEntryUntil},
    {.name = "config", .takesValue = true,
     .valueName = "FILE", .refusal = "needs a file",
     .help = "Read these options from FILE, one \"name = value\" a line (names without the dashes, flags true or "
             "false, \"#\" comments, UTF-8); the command line wins over it.",
     .store = StoreConfigPath},
    {.name = "check", .repeats = true,
     .help = "Check the roster (and the room plan), print what is doubtful, and exit.",
     .store = StoreMode<CommandLine::Action::Check>},
    {.name = "replay", .repeats = true,
     .help = "Read the session's audit files without serving: print the attendance a restart would rebuild and "
             "every problem found (torn lines, repeated or missing line numbers, lines past a failed file's "
             "durable end, a broken chain). Exit 0 when consistent, 1 otherwise.",
     .store = StoreMode<CommandLine::Action::Replay>},
    {.name = "allow-second-seat", .repeats = true, .inSettingsFile = true,
     .help = "Accept a candidate who is already logged in from another workstation (refused by default).",
     .store = StoreFlag<&ServerOptions::allowSecondLogin, true>},
    {.name = "max-connections-per-address", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "N", .refusal = "needs a number above 0",
     .help = "Connections one address may hold open (default 16). A room behind NAT shares one address: raise it "
             "there.",
     .store = StoreMaxConnections},
    {.name = "board", .takesValue = true, .inSettingsFile = true,
     .valueName = "ADDR:PORT|off", .refusal = "needs ADDR:PORT or off",
     .help = "The invigilators' live board in a browser (default 127.0.0.1:19731); \"off\" turns it off. Bound to "
             "any address but loopback it asks for a token.",
     .store = StoreBoard},
    {.name = "board-token", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "TOKEN", .refusal = "needs a token of at least 16 printable ASCII characters without spaces, &, #, % or +",
     .help = "The board's token (default: one made at first start and kept beside the audit log in "
             "exam-board-token.txt).",
     .store = StoreBoardToken},
    {.name = "room-tokens", .takesValue = true, .repeats = true, .inSettingsFile = true,
     .valueName = "FILE", .refusal = "needs a file",
     .help = "Each room's invigilators' token: CSV with a header 考场,token (or room,token). Without it each room's "
             "tokens are made at first start. Every room also gets a read-only token for its projector page; all "
             "are kept with their URLs beside the audit log in exam-room-tokens.txt.",
     .store = StoreText<&ServerOptions::roomTokensPath>},
    {.name = "central", .takesValue = true, .inSettingsFile = true,
     .valueName = "CONNINFO", .refusal = "needs a connection string",
     .help = "Forward the audit log's durable lines to the exam authority's central record: a PostgreSQL "
             "connection string that logs in with this centre's client certificate, e.g. \"host=record.example "
             "dbname=exam user=centre_bj_0101 sslmode=verify-full sslrootcert=ca.crt sslcert=centre.crt "
             "sslkey=centre.key\". Logins never wait on it; while the link is down the lines wait in the audit log, "
             "and the console says when it goes down and when every line has arrived. Not on Windows yet.",
     .store = StoreText<&ServerOptions::centralConninfo>},
    {.name = "centre", .takesValue = true, .inSettingsFile = true,
     .valueName = "CODE", .refusal = "needs a centre code",
     .help = "This centre's code in the central record, e.g. BJ-0101: forwarding stops if the certificate logs in "
             "as another centre.",
     .store = StoreText<&ServerOptions::centreCode>},
    {.name = "service", .repeats = true,
     .store = StoreFlag<&ServerOptions::asService, true>},
    {.name = "benchmark-unsynced-replies", .repeats = true,
     .store = StoreFlag<&ServerOptions::syncBeforeReply, false>},
    {.name = "help", .letter = 'h', .repeats = true,
     .help = "Show this help.",
     .store = StoreHelp},
};

// Runs at compile time through the static_assert below, so a malformed row stops the build. The
// rows it stops are a blank name, a leading dash, a missing store, a value name or refusal that
// does not match takesValue, a required row that repeats or has no help, and two rows sharing a
// name or a letter. The pairwise loop costs compile time only.
consteval bool OptionsAreWellFormed() {
  for (const CommandLineOption& option : kOptions) {
    if (option.name.empty() || option.name.starts_with('-') || !option.store) return false;
    // A flag has nothing to name or refuse; a value has both.
    if (option.takesValue == (option.valueName.empty() || option.refusal.empty())) return false;
    // A required option that could be given twice, or that nobody is told of, is a mistake.
    if (option.required && (option.repeats || option.help.empty())) return false;
    for (const CommandLineOption& other : kOptions) {
      // Rows are compared by address so that a row does not clash with itself; a '\0' letter means
      // none and is never compared.
      if (&other != &option && (other.name == option.name || (option.letter && other.letter == option.letter))) {
        return false;
      }
    }
  }
  return true;
}
static_assert(OptionsAreWellFormed(), "every option has its own name, a store, and a value's name iff it takes one");

// "--name" or "-letter".
const CommandLineOption* OptionSpelt(std::string_view spelling) {
  // A linear scan. "--roster" matches by the name after the two dashes, and a letter matches only
  // as exactly two characters, so "-h" finds help but "-hx" and "--h" find nothing. The caller
  // must already have cut off an inline "=value".
  for (const CommandLineOption& option : kOptions) {
    if ((spelling.starts_with("--") && spelling.substr(2) == option.name) ||
        (option.letter && spelling.size() == 2 && spelling[0] == '-' && spelling[1] == option.letter)) {
      return &option;
    }
  }
  return nullptr;
}

std::string Dashed(const CommandLineOption& option) { return "--" + std::string(option.name); }

// Parse's result: the command line, plus one pointer per row given, in order; both the duplicate
// check and ParseCommandLine's required check search that list.
struct Parsed {
  CommandLine commandLine;
  std::vector<const CommandLineOption*> given;
};

// Works in two passes. The first returns ShowHelp as soon as any argument spells help, before
// anything else can fail. The second takes each argument in turn: it splits off an inline "=value"
// from a "--" spelling, finds the row, takes the value inline or from the next argument, refuses a
// repeat, records the row and hands the value to its store. The first refusal ends the parse with
// Fail and a one-line error.
Parsed Parse(const std::vector<std::string_view>& arguments) {
  Parsed parsed;
  CommandLine& result = parsed.commandLine;
  // Sets Fail and the message, then returns a copy of everything parsed so far; every caller
  // returns it at once, so the remaining arguments are never looked at.
  const auto fail = [&parsed](std::string message) {
    parsed.commandLine.action = CommandLine::Action::Fail;
    parsed.commandLine.error = std::move(message);
    return parsed;
  };
  // Help is help, whatever else is wrong, before it or after it.
  for (const std::string_view argument : arguments) {
    // The whole argument is compared, so "--help=x" is not caught here; the second loop then
    // refuses it because help takes no value.
    if (const CommandLineOption* option = OptionSpelt(argument); option && option->store == StoreHelp) {
      result.action = CommandLine::Action::ShowHelp;
      return parsed;
    }
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view spelling = arguments[i];
    std::optional<std::string_view> inlineValue;
    // Only a "--" spelling may carry "=value", and it is split at the first '=', so
    // "--central=host=a dbname=b" gives the name --central and the value "host=a dbname=b".
    if (const auto equals = spelling.find('='); spelling.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = spelling.substr(equals + 1);
      spelling = spelling.substr(0, equals);
    }
    const CommandLineOption* option = OptionSpelt(spelling);
    if (!option) {
      // There are no positional arguments: anything starting with '-' is called an unknown option,
      // and anything else an unexpected argument.
      return fail((spelling.starts_with('-') ? "unknown option " : "unexpected argument ") + Quoted(spelling));
    }
    std::string_view value;
    if (!option->takesValue) {
      if (inlineValue) return fail(Dashed(*option) + " takes no value");
    } else {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken whatever it looks like, so "--roster --check" names a roster
        // file called --check; ++i makes the loop skip it.
        value = arguments[++i];
      }
      // A missing value (the option is the last argument) and an explicit empty one ("--roster=")
      // both leave value empty and get the same refusal.
      if (value.empty()) return fail(Dashed(*option) + " " + std::string(option->refusal));
    }
    // The row is searched for before it is recorded, so the second occurrence is the one refused;
    // repeating rows skip this check, and their store overwrites, so the last one counts.
    if (!option->repeats && std::find(parsed.given.begin(), parsed.given.end(), option) != parsed.given.end()) {
      return fail(Dashed(*option) + " given more than once");
    }
    parsed.given.push_back(option);
    // A store that refuses without a message gets the row's refusal, e.g.
    // "--max-connections-per-address needs a number above 0".
    if (std::string error; !option->store(value, result, error)) {
      return fail(error.empty() ? Dashed(*option) + " " + std::string(option->refusal) : error);
    }
  }
  // Fail here is still the initial action, which means no mode option was given, so the server
  // runs; Check and Replay are left as they were set.
  if (result.action == CommandLine::Action::Fail) result.action = CommandLine::Action::Run;
  return parsed;
}

// --- The help ----------------------------------------------------------------

constexpr std::size_t kHelpWidth = 79;
// Descriptions start at this column, which leaves 79 - 24 = 55 columns for each line of a
// description.
constexpr std::size_t kDescriptionColumn = 24;
constexpr std::string_view kProgram = "exam-server";

// Columns on a terminal: a character of three or four bytes in UTF-8 is
// counted as two, which is right for the Chinese of the column names.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes (10xxxxxx) add nothing, so each character counts once, by its lead byte:
    // "考场" is six bytes and four columns.
    if ((byte & 0xC0) != 0x80) columns += byte >= 0xE0 ? 2 : 1;
  }
  return columns;
}

// Appends `words` to the line of `text` that reaches `column`, wrapped at
// kHelpWidth; each line after it starts with `indent` blanks, as this one
// is taken to have done.
void AppendWrapped(std::string& text, std::size_t column, std::size_t indent, const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    // A word wraps only when the line already holds something past the indent and a blank plus the
    // word would pass kHelpWidth. At column 70 a 10-column word needs 70 + 1 + 10 = 81 > 79, so it
    // starts a new line. A word wider than the space left is still put alone on its line and is
    // not split.
    if (column > indent && column + 1 + Columns(word) > kHelpWidth) {
      text += '\n';
      text.append(indent, ' ');
      column = indent;
    }
    // No blank goes before the first word of a line, whether the line was just broken or starts at
    // the indent the caller has already written.
    if (column > indent) {
      text += ' ';
      ++column;
    }
    text += word;
    column += Columns(word);
  }
  // The last line is always ended, even when words is empty.
  text += '\n';
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    // Splits on single spaces only, and the empty pieces between runs of spaces are dropped, so "a
    // b" yields "a" and "b"; when no space is left, find's npos is clamped to the end by min.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string Synopsis(const CommandLineOption& option) {
  std::string synopsis = Dashed(option);
  if (option.takesValue) synopsis += " " + std::string(option.valueName);
  // A required row stands bare, "--roster FILE"; every other row is bracketed, "[--listen
  // ADDR:PORT]", and a flag has no value name.
  return option.required ? synopsis : "[" + synopsis + "]";
}

// One usage line: "exam-server" and its options, wrapped under the first.
void AppendUsage(std::string& text, std::string_view lead, const std::vector<std::string>& options) {
  // The wrap indent is the width of the lead plus the program name, so continuation lines line up
  // under the first option; the later usage lines pass blanks as wide as "Usage: ".
  const std::string start = std::string(lead) + std::string(kProgram) + " ";
  text += start;
  AppendWrapped(text, Columns(start), Columns(start), options);
}

// A usage line given as text; an option and its value stay on one line.
std::vector<std::string> SynopsisParts(std::string_view text) {
  std::vector<std::string> parts;
  for (const std::string& word : Words(text)) {
    // A word starting with '-' or '[' opens a new part, and every other word joins the one before.
    // "[--rooms FILE]" splits into "[--rooms" and "FILE]" and is joined back into one part, so
    // wrapping never separates an option from its value.
    if (parts.empty() || word.starts_with('-') || word.starts_with('[')) {
      parts.push_back(word);
    } else {
      parts.back() += " " + word;
    }
  }
  return parts;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CommandLineOption> CommandLineOptions() { return kOptions; }

// On any failure it fills error and returns a default ListenAddress, so callers must test error,
// not the result. A bracketed host ends at the first "]:" ("[::1]:19730" gives host "::1" and port
// "19730"). Otherwise the text is split at the last colon, and a host that still holds a colon is
// an unbracketed IPv6 literal and is refused. Boost then checks the host is an IP literal, so a
// name such as localhost fails.
ListenAddress ParseListenAddress(std::string_view text, std::string& error) {
  // Cleared first, because an empty error is the only sign of success.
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
    // "::1:80" would split at its last colon into host "::1" and port 80 and pass as an address;
    // this refusal asks for the bracket form instead.
    if (host.find(':') != std::string_view::npos) {
      error = "IPv6 addresses need brackets, e.g. [::1]:19730";
      return {};
    }
  }
  boost::system::error_code addressError;
  // Only the error code is used: the parsed address is dropped, and the host is kept as the text
  // given.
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

// Drops the list of given rows, which only the whole-line checks need.
CommandLine ParseOptions(const std::vector<std::string_view>& arguments) { return Parse(arguments).commandLine; }

// Whole-line checks run only after Parse succeeded, and not for help. The first required row
// missing from the given list fails with its value name, "--roster FILE is required". Then
// --replay without --session fails, since replay reads a named session's files and does not use
// the default name.
CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments) {
  Parsed parsed = Parse(arguments);
  CommandLine& result = parsed.commandLine;
  if (result.action == CommandLine::Action::Fail || result.action == CommandLine::Action::ShowHelp) return result;
  for (const CommandLineOption& option : kOptions) {
    if (option.required && std::find(parsed.given.begin(), parsed.given.end(), &option) == parsed.given.end()) {
      result.action = CommandLine::Action::Fail;
      result.error = Dashed(option) + " " + std::string(option.valueName) + " is required";
      return result;
    }
  }
  if (result.action == CommandLine::Action::Replay && result.options.sessionName.empty()) {
    result.action = CommandLine::Action::Fail;
    result.error = "--replay needs --session NAME: it reads that session's audit files";
  }
  return result;
}

std::string DefaultSessionName(WallTime startTime) {
  // "2026-12-12 09:30:00"
  const std::string readable = FormatReadableTime(startTime);
  // Relies on FormatReadableTime's fixed layout, with the hour at characters 11 and 12. From
  // "YYYY-MM-DD 09:30:00" it takes hour 9 and the three date fields, giving "YYYYMMDD-am"; 12:00
  // and later give -pm.
  const int hour = std::stoi(readable.substr(11, 2));
  return readable.substr(0, 4) + readable.substr(5, 2) + readable.substr(8, 2) + (hour < 12 ? "-am" : "-pm");
}
SessionFiles ResolveSessionFiles(const ServerOptions& options, WallTime startTime) {
  SessionFiles files;
  // Each name gets a default only when its option is empty: the session from the start time, the
  // log from the session name, and the attendance file from the session name in the log's
  // directory. A log of "logs/a.csv" puts attendance at "logs/exam-attendance-S.csv". The default
  // log has no directory, so parent_path is empty and both files land in the working directory.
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
  std::string text;
  // The way to serve names every option a settings file may hold as well.
  std::vector<std::string> serving;
  // The first usage line is built from the rows a settings file may hold; the other three usage
  // lines are written out by hand and only split into parts. Then each row with help gets its
  // spelling padded to kDescriptionColumn and its help wrapped under it, so rows with empty help
  // (service and benchmark) are left out.
  for (const CommandLineOption& option : kOptions) {
    if (option.inSettingsFile) serving.push_back(Synopsis(option));
  }
  AppendUsage(text, "Usage: ", serving);
  for (const std::string_view other : {"--check --roster FILE [--rooms FILE]",
                                       "--replay --session NAME --roster FILE [--rooms FILE] [--log FILE]",
                                       "--config FILE [--check] [OPTION...]"}) {
    AppendUsage(text, "       ", SynopsisParts(other));
  }
  text += "\nChecks the logins of the exam-room workstations against a roster.\n\nOptions:\n";
  for (const CommandLineOption& option : kOptions) {
    if (option.help.empty()) continue;
    std::string head = "  ";
    if (option.letter) head += std::string{'-', option.letter} + ", ";
    head += Dashed(option);
    if (option.takesValue) head += " " + std::string(option.valueName);
    // Two blanks at least between an option and its description.
    if (Columns(head) + 2 > kDescriptionColumn) {
      head += '\n';
      head.append(kDescriptionColumn, ' ');
    } else {
      head.append(kDescriptionColumn - Columns(head), ' ');
    }
    text += head;
    AppendWrapped(text, kDescriptionColumn, kDescriptionColumn, Words(option.help));
  }
  // A raw string, so its line breaks are printed as written, starting with a blank line.
  text += R"(
A request is the candidate number, "fg", and the ID-card number. The reply is
"1" for a match, "0" otherwise. After 10 failures within a minute, an address
gets "0" for the next minute. Ctrl+C or SIGTERM stops the server and prints
who logged in and who did not.

Exit status: 0 after a clean stop, 1 if the server cannot start, 2 for bad
arguments.
)";
  return text;
}

}  // namespace exam
