#include "console/ConsolePrinter.h"

#include "core/AuditLine.h"

namespace exam {

void ConsolePrinter::OnSessionEvent(const SessionEvent& event) {
  if (const auto entry = AuditEntryFor(event)) queue_.Post(FormatConsoleLine(*entry));
}

}  // namespace exam
