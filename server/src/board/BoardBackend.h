#pragma once

// The session as the board's HTTP side sees it: the board's state, kept up
// to date on request, and the invigilators' actions. `actor` is the address
// of the invigilator's browser.

#include <cstdint>
#include <string>
#include <string_view>

#include "board/BoardState.h"
#include "core/Durability.h"

namespace exam {

class BoardBackend {
 public:
  enum class Result { Done, NotFound, Failed, Conflict };

  virtual ~BoardBackend() = default;
  virtual const BoardState& State() const = 0;
  // Brings the state's rows up to the session's present.
  virtual void Refresh() = 0;
  // Whether the session has changed since the last Refresh.
  virtual bool ChangedSinceRefresh() const = 0;
  virtual Result Release(std::string_view candidateNumber, std::string_view reason, std::string_view actor) = 0;
  virtual Result AddNote(std::string_view candidateNumber, std::string_view text, std::string_view actor) = 0;
  virtual Result DismissAlert(std::uint64_t alertId, std::string_view actor) = 0;
  // The attendance as the session writes it: UTF-8 CSV with a BOM.
  virtual std::string AttendanceCsv() = 0;
  // The audit log's last durable line, which a printed record pins.
  virtual AuditMark LastDurableAuditLine() const { return {}; }
  // Rooms and seats; a board without them answers NotFound. `error` says
  // why a Failed happened.
  virtual Result Move(std::string_view /*candidateNumber*/, std::string_view /*room*/, std::string_view /*seat*/,
                      std::string_view /*reason*/, std::string_view /*actor*/) {
    return Result::NotFound;
  }
  virtual Result Admit(std::string_view /*candidateNumber*/, std::string_view /*actor*/) { return Result::NotFound; }
  // An empty room: the whole centre.
  virtual Result DeclareExamOver(std::string_view /*room*/, std::string_view /*actor*/) { return Result::NotFound; }
  virtual Result ReloadPlan(std::string_view /*actor*/, std::string& /*error*/) { return Result::NotFound; }
};

}  // namespace exam
