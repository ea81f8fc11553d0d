#pragma once

// exam-central's command line: which command, with which options. Pure: no
// database, no files. Each command is a row of a table (CentralCommand.cpp)
// naming its word, whether it takes a centre's code and the options it takes.

#include <string>
#include <string_view>
#include <vector>

namespace exam::central {

struct CentralCommand {
  enum class Action { Help, Init, AddCentre, RevokeCentre, Fail };

  Action action = Action::Help;
  std::string db;    // libpq connection string, e.g. "service=exam" or "host=... dbname=..."
  std::string code;  // the centre's code, upper case
  std::string name;
  std::string region;
  std::string contact;
  std::string caCert;  // with caKey and outDir: issue the centre's client certificate
  std::string caKey;
  std::string outDir;
  std::string error;  // for Fail
};

// The arguments after the program's name.
CentralCommand ParseCentralCommand(const std::vector<std::string_view>& arguments);

// A centre's code: 1 to 32 ASCII letters, digits and '-', starting and
// ending with a letter or a digit. Codes are compared in upper case.
bool IsValidCentreCode(std::string_view code);

// The login role of a centre: "centre_" and the code in lower case with
// '-' as '_' (a code is upper case, so no two codes share a role).
std::string CentreRoleName(std::string_view code);

std::string_view CentralUsage();

}  // namespace exam::central
