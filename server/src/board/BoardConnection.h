#pragma once

// One HTTP connection of the board: requests read and answered one at a
// time (BoardRequests.h), until it closes or turns into a viewer's push
// channel.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "board/BoardHub.h"
#include "board/BoardRequests.h"

namespace exam {

class BoardConnection final : public BoardPeer, public std::enable_shared_from_this<BoardConnection> {
 public:
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024;
  static constexpr std::size_t kMaxHeaderBytes = 8 * 1024;

  BoardConnection(BoardHub& hub, boost::asio::ip::tcp::socket socket);

  // Joins the hub and reads the first request.
  void Start();
  void Close() override;

 private:
  void ReadRequest();
  void OnRequest(boost::beast::error_code error);
  void Send(BoardResponse response, bool keepAlive);
  // After a last response, the rest of what the client sends is read and
  // dropped for a while, so that closing does not reset the connection and
  // destroy the response before the client has read it.
  void Linger();
  void Drain();
  void BecomeViewer(bool toldOnlyOfChange);

  BoardHub& hub_;
  boost::beast::tcp_stream stream_;
  std::uint64_t id_ = 0;
  std::string clientAddress_;
  boost::beast::flat_buffer buffer_{kMaxHeaderBytes + kMaxBodyBytes};
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<BoardResponse> response_;
  std::array<char, 4096> sink_{};
  bool closed_ = false;
};

}  // namespace exam
