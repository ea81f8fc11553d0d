#pragma once

// The board's HTTP adapter on the server's own io_context: a listener that
// hands each connection to a BoardConnection (BoardConnection.h), which
// answers requests through the route table (BoardRoutes.h) and may become a
// viewer of the push channel (BoardViewer.h); all of them share the hub
// (BoardHub.h), which publishes the session's changes.

#include <cstddef>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "board/BoardBackend.h"
#include "board/BoardHub.h"
#include "io/ConnectionAcceptor.h"

namespace exam {

class BoardServer {
 public:
  // Throws std::runtime_error when the address cannot be bound. `warn`
  // hears of accepts failing (descriptors exhausted).
  BoardServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, BoardBackend& backend,
              BoardAccessSettings access, ConnectionAcceptor::Warn warn = {});
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.LocalEndpoint(); }
  void Start();
  void Stop();

  // The session changed: viewers are brought up to date a moment later.
  void StateChanged() { hub_.StateChanged(); }
  std::size_t ViewerCount() const { return hub_.ViewerCount(); }
  // Connections and viewers held now.
  std::size_t ConnectionCount() const { return hub_.ConnectionCount(); }

 private:
  BoardHub hub_;
  ConnectionAcceptor acceptor_;
};

}  // namespace exam
