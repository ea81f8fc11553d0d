#include "console/ConsolePrinter.h"

#include "core/AuditLine.h"

namespace exam {
namespace {

constexpr auto kCapReportInterval = std::chrono::minutes(1);

}  // namespace

void ConsolePrinter::OnSessionEvent(const SessionEvent& event) {
  if (event.kind == SessionEventKind::ConnectionRefused) {
    // A room behind NAT shares one address, so this may be a whole room, not
    // an attack: say how to let it in, but not for every connection.
    auto found = capReports_.find(event.workstationAddress);
    if (found != capReports_.end() && event.time - found->second.at < kCapReportInterval) {
      ++found->second.since;
      return;
    }
    const std::size_t earlier = found != capReports_.end() ? found->second.since : 0;
    capReports_[event.workstationAddress] = {event.time, 0};
    std::string line = "WARNING " + FormatReadableTime(event.time) + "  " + event.workstationAddress + " has " +
                       std::to_string(connectionCap_) + " connections open; further ones are closed (" +
                       capOption_ + " N raises the limit, e.g. for a room behind NAT)";
    if (earlier > 0) line += "; " + std::to_string(earlier) + " more refused in the last minute";
    queue_.Post(std::move(line));
    return;
  }
  if (const auto entry = AuditEntryFor(event)) queue_.Post(FormatConsoleLine(*entry));
}

}  // namespace exam
