/*
 * Fills the typed fields of an audit entry read from the older line form, using its English detail
 * text: the room of an exam over, a note's text, and a move's target seat matched against the
 * current plan. It also copies the peer address into the actor field for invigilator actions, and
 * it reads a revocation's login time from the detail.
 */
#include "core/LegacyAuditLines.h"

namespace exam {
namespace {

constexpr std::string_view kRoomPrefix = "room ";
constexpr std::string_view kMovedToPrefix = "to ";
constexpr std::string_view kRevokedPrefix = "login of ";
constexpr std::size_t kIsoTimestampLength = 29;

}  // namespace

void UpgradeLegacyEntry(AuditEntry& entry, const RoomPlan* plan) {
  const std::string_view detail = entry.detail;
  if (entry.result == audit_result::kEnded) {
    if (detail.starts_with(kRoomPrefix)) entry.targetSeat.room = std::string(detail.substr(kRoomPrefix.size()));
  } else if (entry.result == audit_result::kNoted) {
    entry.text = entry.detail;
  } else if (entry.result == audit_result::kMoved && plan != nullptr && detail.starts_with(kMovedToPrefix)) {
    const std::string_view rest = detail.substr(kMovedToPrefix.size());
    std::size_t matched = 0;
    for (const PlanSeat& seat : plan->Seats()) {
      const std::string text = SeatText(seat.room, seat.seat);
      const bool ends = rest.size() == text.size() || (rest.size() > text.size() && (rest[text.size()] == ',' ||
                                                                                      rest[text.size()] == ':'));
      if (rest.starts_with(text) && ends && text.size() > matched) {
        entry.targetSeat = {seat.room, seat.seat};
        matched = text.size();
      }
    }
  }
  // Invigilators' actions named the invigilator as the peer.
  for (const std::string_view action : {audit_result::kMoved, audit_result::kAdmitted, audit_result::kNoted,
                                        audit_result::kEnded, audit_result::kDismissed, audit_result::kReloaded,
                                        audit_result::kKept}) {
    if (entry.result == action) entry.actorAddress = entry.peerAddress;
  }
}

std::optional<WallTime> LegacyRevokedLoginTime(const AuditEntry& entry) {
  if (entry.result != audit_result::kRevoked || !entry.detail.starts_with(kRevokedPrefix)) return std::nullopt;
  // Exactly the fixed ISO length is taken after the prefix; a shorter or malformed remainder fails
  // ParseIsoTimestamp and gives nullopt.
  return ParseIsoTimestamp(std::string_view(entry.detail).substr(kRevokedPrefix.size(), kIsoTimestampLength));
}

}  // namespace exam
