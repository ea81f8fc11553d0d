// exam-central: the authority's tool for the central record on PostgreSQL.
// Exit status 0 when done, 1 when the database or openssl refused, 2 for a
// command line that is not one.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "central/CentralAdmin.h"
#include "central/CentralCommand.h"
#include "central/CentreCertificate.h"
#include "central/PgConnection.h"

namespace {

using exam::central::CentralCommand;

// Prints the reason on standard error and gives exit status 1, the status for a refusal by the
// database or openssl.
int Refused(std::string_view what, const std::string& error) {
  std::cerr << "exam-central: " << what << ": " << error << "\n";
  return 1;
}

// Connects before looking at the action, so every action needs a reachable database; main never
// passes Help or Fail here, and both fall through to status 2.
int Run(const CentralCommand& command) {
  std::string error;
  auto connection = exam::central::PgConnection::Open(command.db, error);
  if (!connection) {
    return Refused("cannot connect", error);
  }
  switch (command.action) {
    case CentralCommand::Action::Init: {
      exam::central::InitOutcome outcome;
      if (!exam::central::InitSchema(*connection, outcome, error)) {
        return Refused("init", error);
      }
      if (outcome.versionAfter == outcome.versionBefore) {
        std::cout << "schema exam is at version " << outcome.versionAfter << ", nothing to do\n";
      } else {
        std::cout << "schema exam brought from version " << outcome.versionBefore << " to "
                  << outcome.versionAfter << "\n";
      }
      return 0;
    }
    case CentralCommand::Action::AddCentre: {
      const std::string role = exam::central::CentreRoleName(command.code);
      exam::central::CentreCertificateFiles files;
      // An empty CA certificate path means the centre is registered without any certificate being
      // issued.
      const bool withCertificate = !command.caCert.empty();
      // The certificate first: a centre registered without the certificate
      // it was meant to get would have to be revoked to try again.
      if (withCertificate &&
          !exam::central::IssueCentreCertificate(role, command.caCert, command.caKey, command.outDir, files, error)) {
        return Refused("add-centre", error);
      }
      const exam::central::NewCentre centre{command.code, command.name, command.region, command.contact};
      if (!exam::central::AddCentre(*connection, centre, error)) {
        // The files were written by the certificate step above, so a failed registration deletes
        // them rather than leaving a key for a centre that was never added.
        if (withCertificate) {
          exam::central::RemoveCentreCertificate(files);
        }
        return Refused("add-centre", error);
      }
      std::cout << "centre " << command.code << " registered; it logs in as " << role << "\n";
      if (withCertificate) {
        std::cout << "client certificate " << files.certificate.string() << ", key " << files.key.string() << "\n";
      }
      return 0;
    }
    case CentralCommand::Action::RevokeCentre: {
      int terminated = 0;
      if (!exam::central::RevokeCentre(*connection, command.code, terminated, error)) {
        return Refused("revoke-centre", error);
      }
      std::cout << "centre " << command.code << " disabled; its role may no longer log in";
      // RevokeCentre reports how many connections it ended, or a negative number when it could not
      // signal them; zero prints nothing.
      if (terminated > 0) {
        std::cout << "; " << terminated << " open connection(s) ended";
      } else if (terminated < 0) {
        std::cout << "; its open connections could not be ended (no right to signal them)";
      }
      // Printed on every successful revoke: the certificate stays valid, and access ends only
      // because the role is refused.
      std::cout << "\nits certificate is not on a revocation list: PostgreSQL refuses the role, not the certificate\n";
      return 0;
    }
    case CentralCommand::Action::Help:
    case CentralCommand::Action::Fail:
      break;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program name, is skipped.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CentralCommand command = exam::central::ParseCentralCommand(arguments);
  if (command.action == CentralCommand::Action::Help) {
    std::cout << exam::central::CentralUsage();
    // Usage shown for an empty command line exits 2, the status for a command line that is not
    // one; an explicit request for help exits 0.
    return arguments.empty() ? 2 : 0;
  }
  if (command.action == CentralCommand::Action::Fail) {
    std::cerr << "exam-central: " << command.error << "\n" << exam::central::CentralUsage();
    return 2;
  }
  return Run(command);
}
