#pragma once

// The board as the program starts it: the link to the session, the HTTP
// server on the session's loop, and the token when the board is reachable
// from other machines.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "board/BoardLink.h"
#include "board/BoardServer.h"
#include "core/ExamSession.h"

namespace exam {

struct BoardSettings {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string token;  // empty: the kept one, or a new one
  // Where a board off loopback keeps its token and URLs, readable by the owner only.
  std::filesystem::path tokenFile;
  bool projectorNames = false;  // names on the rooms' projector pages
  // The operator's room tokens (CSV); empty: each room's kept or new ones.
  std::filesystem::path roomTokensFile;
  // Where each room's tokens and URLs are kept, readable by the owner only.
  std::filesystem::path keptRoomTokensFile;
  // The audit log's last durable line, for the printed record and the attendance.
  std::function<AuditMark()> auditPosition;
};

// The token file's usual place: beside the audit log.
std::filesystem::path BoardTokenFileBeside(const std::filesystem::path& auditLog);
std::filesystem::path RoomTokenFileBeside(const std::filesystem::path& auditLog);

class Board {
 public:
  // Subscribes to the session. Throws std::runtime_error when the address
  // cannot be bound or the token file cannot be written.
  Board(boost::asio::io_context& io, ExamSession& session, BoardSettings settings);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // What the console says at start: the URLs, and where the token is kept.
  std::vector<std::string> StartupLines() const;
  void Stop() { server_->Stop(); }

 private:
  BoardSettings settings_;
  bool needsToken_ = false;
  bool roomTokensKept_ = false;
  BoardLink link_;
  std::unique_ptr<BoardServer> server_;
  std::vector<std::string> urls_;
};

}  // namespace exam
