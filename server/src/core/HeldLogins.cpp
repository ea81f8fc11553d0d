/*
 * Keeps two maps in step, connection to held login and candidate to holding connections. Hold and
 * Release update both, and a candidate whose set empties is erased, so the second map lists only
 * candidates that still have a holder.
 */
#include "core/HeldLogins.h"

namespace exam {

// Returns the first holder, in ConnectionId order, whose address differs; connections from the
// same address do not count. The `.at` call relies on the two maps staying in step.
std::optional<std::string> HeldLogins::HolderOtherThan(std::string_view candidateNumber,
                                                         std::string_view address) const {
  const auto found = connectionsByCandidate_.find(candidateNumber);
  if (found == connectionsByCandidate_.end()) {
    return std::nullopt;
  }
  for (const ConnectionId connection : found->second) {
    const HeldLogin& login = loginByConnection_.at(connection);
    if (login.address != address) {
      return login.address;
    }
  }
  return std::nullopt;
}

void HeldLogins::Hold(std::string_view candidateNumber, ConnectionId connection, std::string_view address) {
  // Releasing first means a connection that switches candidates leaves the old candidate's set, so
  // it holds at most one login.
  Release(connection);
  loginByConnection_.emplace(connection, HeldLogin{std::string(candidateNumber), std::string(address)});
  auto found = connectionsByCandidate_.find(candidateNumber);
  if (found == connectionsByCandidate_.end()) {
    found = connectionsByCandidate_.emplace(std::string(candidateNumber), std::set<ConnectionId>{}).first;
  }
  found->second.insert(connection);
}

void HeldLogins::Release(ConnectionId connection) {
  const auto login = loginByConnection_.find(connection);
  if (login == loginByConnection_.end()) {
    return;
  }
  const auto holders = connectionsByCandidate_.find(login->second.candidateNumber);
  holders->second.erase(connection);
  if (holders->second.empty()) {
    connectionsByCandidate_.erase(holders);
  }
  loginByConnection_.erase(login);
}

}  // namespace exam
