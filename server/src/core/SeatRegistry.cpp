/*
 * Keeps two maps in step: connection to its candidate and address, and candidate to the set of its
 * connections. Occupy releases any earlier seat of the connection first, so a connection stays in
 * at most one candidate's set. Release removes the connection from both maps and drops a candidate
 * whose set empties. HolderOtherThan therefore finds a candidate only while at least one
 * connection holds the seat.
 */
#include "core/SeatRegistry.h"

namespace exam {

std::optional<std::string> SeatRegistry::HolderOtherThan(std::string_view candidateNumber,
                                                         std::string_view address) const {
  const auto found = connectionsByCandidate_.find(candidateNumber);
  if (found == connectionsByCandidate_.end()) {
    return std::nullopt;
  }
  // The set is ordered, so the lowest connection id at a different address is the one reported.
  for (const ConnectionId connection : found->second) {
    const Seat& seat = seatByConnection_.at(connection);
    if (seat.address != address) {
      return seat.address;
    }
  }
  return std::nullopt;
}

void SeatRegistry::Occupy(std::string_view candidateNumber, ConnectionId connection, std::string_view address) {
  // This lets a connection that logs in as someone else leave its old candidate's set.
  Release(connection);
  seatByConnection_.emplace(connection, Seat{std::string(candidateNumber), std::string(address)});
  auto found = connectionsByCandidate_.find(candidateNumber);
  if (found == connectionsByCandidate_.end()) {
    found = connectionsByCandidate_.emplace(std::string(candidateNumber), std::set<ConnectionId>{}).first;
  }
  found->second.insert(connection);
}

void SeatRegistry::Release(ConnectionId connection) {
  const auto seat = seatByConnection_.find(connection);
  if (seat == seatByConnection_.end()) {
    return;
  }
  const auto holders = connectionsByCandidate_.find(seat->second.candidateNumber);
  holders->second.erase(connection);
  if (holders->second.empty()) {
    connectionsByCandidate_.erase(holders);
  }
  seatByConnection_.erase(seat);
}

}  // namespace exam
