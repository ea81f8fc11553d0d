/*
 * Runs programs through the shell and drives a PostgreSQL test cluster with a script whose
 * KEY=value output becomes the settings that build connection strings. Start must succeed before
 * the conninfo methods give usable values, since every missing setting reads as empty.
 */
#include "PgTestCluster.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

namespace exam::central::testing {
namespace {

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string command = ShellQuoted(program);
  for (const std::string& argument : arguments) {
    command += " " + ShellQuoted(argument);
  }
  // Merges stderr into stdout, so the output holds both.
  command += " 2>&1";
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    run.output = "popen failed";
    return run;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    run.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  // A program that does not exit normally, such as one killed by a signal, gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool PgTestCluster::Start(std::string& error) {
  const ProgramRun run = RunProgram(EXAM_PG_TEST_CLUSTER, {"start"});
  if (run.exitCode != 0) {
    error = "pg-test-cluster.sh start exited " + std::to_string(run.exitCode) + ":\n" + run.output;
    return false;
  }
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      // Splits at the first '=', so values may hold '='; a repeated key keeps its last value, and
      // lines without '=' are ignored.
      settings_[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  // An empty value counts as missing.
  for (const char* name : {"PGTEST_DIR", "PGHOST", "PGPORT", "PGUSER", "PGTEST_CA_CERT", "PGTEST_CA_KEY"}) {
    if (Setting(name).empty()) {
      error = std::string("pg-test-cluster.sh start did not say ") + name + ":\n" + run.output;
      return false;
    }
  }
  return true;
}

void PgTestCluster::Stop() {
  if (!Setting("PGTEST_DIR").empty()) {
    RunProgram(EXAM_PG_TEST_CLUSTER, {"stop", Setting("PGTEST_DIR")});
    // Clearing the settings makes a second Stop do nothing.
    settings_.clear();
  }
}

std::string PgTestCluster::SuperuserConninfo() const {
  return "host=" + Setting("PGHOST") + " port=" + Setting("PGPORT") + " user=" + Setting("PGUSER") +
         " dbname=postgres";
}

std::string PgTestCluster::CertificateConninfo(const std::string& role, const std::filesystem::path& certDir) const {
  return "host=127.0.0.1 port=" + Setting("PGPORT") + " user=" + role +
         " dbname=postgres sslmode=verify-full sslrootcert=" + CaCert() +
         " sslcert=" + (certDir / (role + ".crt")).string() + " sslkey=" + (certDir / (role + ".key")).string() +
         " connect_timeout=10";
}

std::string PgTestCluster::Setting(const std::string& name) const {
  const auto found = settings_.find(name);
  return found == settings_.end() ? std::string() : found->second;
}

}  // namespace exam::central::testing
