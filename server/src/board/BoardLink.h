#pragma once

// Ties the board to the exam session: told of each change, it keeps the
// board's state and wakes the HTTP side; the invigilators' actions go to the
// session, which puts them in the audit log with the invigilator's address.

#include <functional>

#include "board/BoardServer.h"
#include "board/BoardState.h"
#include "core/ExamSession.h"
#include "io/Clock.h"

namespace exam {

class BoardLink : public SessionListener, public BoardBackend {
 public:
  using Clock = std::function<Instant()>;

  explicit BoardLink(ExamSession& session, Clock clock = &InstantNow);
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  // The server to wake on changes; nullptr for none.
  void Attach(BoardServer* server) { server_ = server; }
  // Where the audit log stands, for the record and the attendance.
  void SetAuditPosition(std::function<AuditMark()> position) { auditPosition_ = std::move(position); }
  AuditMark LastDurableAuditLine() const override { return auditPosition_ ? auditPosition_() : AuditMark{}; }

  void OnSessionEvent(const SessionEvent& event) override;

  const BoardState& State() const override { return state_; }
  void Refresh() override;
  bool ChangedSinceRefresh() const override { return changedSinceRefresh_; }
  Result Release(std::string_view candidateNumber, std::string_view reason, std::string_view actor) override;
  Result AddNote(std::string_view candidateNumber, std::string_view text, std::string_view actor) override;
  Result DismissAlert(std::uint64_t alertId, std::string_view actor) override;
  std::string AttendanceCsv() override;
  Result Move(std::string_view candidateNumber, std::string_view room, std::string_view seat, std::string_view reason,
              std::string_view actor) override;
  Result Admit(std::string_view candidateNumber, std::string_view actor) override;
  Result DeclareExamOver(std::string_view room, std::string_view actor) override;
  Result ReloadPlan(std::string_view actor, std::string& error) override;

 private:
  ExamSession& session_;
  Clock clock_;
  BoardState state_;
  BoardServer* server_ = nullptr;
  std::function<AuditMark()> auditPosition_;
  bool changedSinceRefresh_ = false;
};

}  // namespace exam
