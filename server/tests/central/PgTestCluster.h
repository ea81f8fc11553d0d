#pragma once

// A private PostgreSQL cluster for one test program, made and removed by
// scripts/pg-test-cluster.sh, and exam-central run as a separate process.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace exam::central::testing {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs a program with these arguments and waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments);

class PgTestCluster {
 public:
  // False, with the script's output, when the cluster did not start.
  bool Start(std::string& error);
  void Stop();

  // The superuser over the cluster's own socket.
  std::string SuperuserConninfo() const;
  // A role over TCP with SSL, verifying the server, authenticated by the
  // client certificate <certDir>/<role>.crt.
  std::string CertificateConninfo(const std::string& role, const std::filesystem::path& certDir) const;
  std::string CaCert() const { return Setting("PGTEST_CA_CERT"); }
  std::string CaKey() const { return Setting("PGTEST_CA_KEY"); }

 private:
  std::string Setting(const std::string& name) const;

  std::map<std::string, std::string> settings_;
};

}  // namespace exam::central::testing
