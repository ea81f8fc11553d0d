#pragma once

// The push channel of one viewer, after its request was answered with the
// event-stream header. Holds at most one message in flight.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/core/tcp_stream.hpp>

#include "board/BoardHub.h"

namespace exam {

class BoardViewer final : public BoardPeer, public std::enable_shared_from_this<BoardViewer> {
 public:
  // A viewer limited to one room is told only that something changed, and
  // asks for its room's state, so that no other room's rows reach it.
  BoardViewer(BoardHub& hub, boost::beast::tcp_stream stream, bool toldOnlyOfChange);

  // Joins the hub and sends the header with the whole state.
  void Start(const std::string& clientAddress);
  // Sends what was published since the last message, if it can take more.
  void Push();
  void Close() override;

 private:
  // The viewer sends nothing more; a read ends only when it goes away.
  void WatchForClose();

  BoardHub& hub_;
  boost::beast::tcp_stream stream_;
  const bool toldOnlyOfChange_;
  std::uint64_t id_ = 0;
  std::string header_;
  // What is being written: shared with the other viewers, never copied.
  std::vector<std::shared_ptr<const std::string>> messages_;
  std::array<char, 256> sink_{};
  BoardRevision sentRevision_ = 0;
  bool sentFirst_ = false;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace exam
