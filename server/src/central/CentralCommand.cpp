/*
 * Parses exam-central's arguments using the kCommands table. The first argument picks a row; the
 * rest are read as that row's options, each followed by its value, plus at most one centre code
 * when the row takes one. Options are written into CentralCommand through member pointers, so one
 * loop serves every command. After the loop, it checks the code, the required options and, for
 * add-centre, the certificate options. Any problem returns a Fail command with its message, and no
 * arguments or a help word give Help.
 */
#include "central/CentralCommand.h"

#include <algorithm>
#include <array>
#include <span>

namespace exam::central {
namespace {

using Field = std::string CentralCommand::*;

struct OptionRow {
  std::string_view name;
  Field field;
  bool required = false;
};

struct CommandRow {
  std::string_view word;
  CentralCommand::Action action;
  bool takesCode;
  // Views one of the constexpr option arrays below, which live for the whole program.
  std::span<const OptionRow> options;
};

constexpr std::array kInitOptions{
    OptionRow{.name = "--db", .field = &CentralCommand::db, .required = true},
};
constexpr std::array kAddCentreOptions{
    OptionRow{.name = "--db", .field = &CentralCommand::db, .required = true},
    OptionRow{.name = "--name", .field = &CentralCommand::name, .required = true},
    OptionRow{.name = "--region", .field = &CentralCommand::region},
    OptionRow{.name = "--contact", .field = &CentralCommand::contact},
    OptionRow{.name = "--ca-cert", .field = &CentralCommand::caCert},
    OptionRow{.name = "--ca-key", .field = &CentralCommand::caKey},
    OptionRow{.name = "--out", .field = &CentralCommand::outDir},
};
constexpr std::array kRevokeCentreOptions{
    OptionRow{.name = "--db", .field = &CentralCommand::db, .required = true},
};

constexpr std::array kCommands{
    CommandRow{.word = "init", .action = CentralCommand::Action::Init, .takesCode = false,
                .options = kInitOptions},
    CommandRow{.word = "add-centre", .action = CentralCommand::Action::AddCentre, .takesCode = true,
                .options = kAddCentreOptions},
    CommandRow{.word = "revoke-centre", .action = CentralCommand::Action::RevokeCentre, .takesCode = true,
                .options = kRevokeCentreOptions},
};

CentralCommand Failed(std::string message) {
  CentralCommand command;
  command.action = CentralCommand::Action::Fail;
  command.error = std::move(message);
  return command;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// ASCII only and independent of locale; other bytes pass through unchanged.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool LetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsValidCentreCode(std::string_view code) {
  // The size is checked before front and back, so an empty code never reaches them. Examples:
  // "A-1" is valid, but "-A1", "A1-" and any 33-character code are not.
  if (code.empty() || code.size() > 32 || !LetterOrDigit(code.front()) || !LetterOrDigit(code.back())) {
    return false;
  }
  return std::all_of(code.begin(), code.end(), [](char c) { return LetterOrDigit(c) || c == '-'; });
}

std::string CentreRoleName(std::string_view code) {
  std::string role = "centre_";
  for (const char c : code) {
    // Example: "AB-12" becomes "centre_ab_12".
    role += c == '-' ? '_' : Lower(c);
  }
  return role;
}

CentralCommand ParseCentralCommand(const std::vector<std::string_view>& arguments) {
  // Only the first argument is taken as a request for help, so "init --help" is reported as an
  // unknown option.
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    return {};
  }
  const auto row = std::find_if(kCommands.begin(), kCommands.end(),
                                 [&](const CommandRow& s) { return s.word == arguments[0]; });
  if (row == kCommands.end()) {
    return Failed("unknown command " + Quoted(arguments[0]) + " (init, add-centre or revoke-centre)");
  }

  CentralCommand command;
  command.action = row->action;
  std::vector<std::string_view> given;
  bool haveCode = false;
  // Options and the code may come in any order.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with("--")) {
      // A second code, or any code given to init, is refused.
      if (!row->takesCode || haveCode) {
        return Failed(std::string(row->word) + ": unexpected argument " + Quoted(argument));
      }
      if (!IsValidCentreCode(argument)) {
        return Failed("centre code " + Quoted(argument) +
                      " must be 1 to 32 letters, digits and '-', starting and ending with a letter or digit");
      }
      command.code.clear();
      // Stored in upper case: "ab-1" becomes "AB-1".
      std::transform(argument.begin(), argument.end(), std::back_inserter(command.code), Upper);
      haveCode = true;
      continue;
    }
    const auto option = std::find_if(row->options.begin(), row->options.end(),
                                     [&](const OptionRow& o) { return o.name == argument; });
    if (option == row->options.end()) {
      return Failed(std::string(row->word) + ": unknown option " + Quoted(argument));
    }
    // given records the option names already seen, so an option given twice is refused rather than
    // overwritten.
    if (std::find(given.begin(), given.end(), option->name) != given.end()) {
      return Failed(std::string(row->word) + ": " + Quoted(argument) + " given twice");
    }
    // The next argument is taken as the value whatever it is: "--db --name" sets db to "--name".
    if (i + 1 >= arguments.size()) {
      return Failed(std::string(row->word) + ": " + Quoted(argument) + " needs a value");
    }
    command.*(option->field) = std::string(arguments[++i]);
    given.push_back(option->name);
  }

  // Checked after the loop, because the code may follow the options.
  if (row->takesCode && !haveCode) {
    return Failed(std::string(row->word) + ": which centre? Give its CODE");
  }
  for (const OptionRow& option : row->options) {
    // An explicitly empty value, as in --db "", counts as missing.
    if (option.required && (command.*(option.field)).empty()) {
      return Failed(std::string(row->word) + ": " + Quoted(option.name) + " is required");
    }
  }
  if (command.action == CentralCommand::Action::AddCentre) {
    // Each non-empty option adds 1. With only --ca-cert and --out the sum is 2 and the command is
    // refused; a sum of 0 or 3 passes.
    const int certificateOptions = !command.caCert.empty() + !command.caKey.empty() + !command.outDir.empty();
    if (certificateOptions != 0 && certificateOptions != 3) {
      return Failed("add-centre: '--ca-cert', '--ca-key' and '--out' go together");
    }
  }
  return command;
}

std::string_view CentralUsage() {
  return "usage:\n"
         "  exam-central init --db CONNINFO\n"
         "      create the schema `exam`, or bring it up to this program's version\n"
         "  exam-central add-centre --db CONNINFO CODE --name NAME [--region REGION]\n"
         "               [--contact \"NAME PHONE\"] [--ca-cert FILE --ca-key FILE --out DIR]\n"
         "      register a centre and its login role centre_<code>; with the CA's\n"
         "      certificate and key, write its client certificate and key to DIR\n"
         "  exam-central revoke-centre --db CONNINFO CODE\n"
         "      disable the centre: its role may no longer log in, and its open\n"
         "      connections are ended\n"
         "CONNINFO is a libpq connection string (\"service=exam\", \"host=... dbname=...\");\n"
         "the role needs to create roles (a superuser, or CREATEROLE).\n"
         "CODE: letters, digits and '-', kept in upper case.\n";
}

}  // namespace exam::central
