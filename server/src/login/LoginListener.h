#pragma once

// The workstations' side: one TCP listener on the event loop, one
// connection object per workstation. Judging is the session's; the reply to
// an accepted login waits until the audit log says its line is durable.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Durability.h"
#include "core/ExamSession.h"
#include "io/ConnectionAcceptor.h"

namespace exam {

class Connection;

class LoginListener {
 public:
  using Warn = std::function<void(std::string line)>;

  LoginListener(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, ExamSession& session,
                Durability& durability, Warn warn);  // throws std::runtime_error

  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.LocalEndpoint(); }
  void Start();
  // Closes every connection so that io_context::run returns once the rest is done.
  void Stop();

 private:
  friend class Connection;

  void OnAccepted(boost::asio::ip::tcp::socket socket);
  void ConnectionClosed(ConnectionId connection);

  ExamSession& session_;
  Durability& durability_;
  ConnectionAcceptor acceptor_;
  bool stopping_ = false;
  ConnectionId nextConnectionId_ = 1;
  std::unordered_map<ConnectionId, std::weak_ptr<Connection>> openConnections_;
};

}  // namespace exam
