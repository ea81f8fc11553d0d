/*
 * Listens for the board's TCP connections and gives each a BoardConnection sharing the one hub.
 */
#include "board/BoardServer.h"

#include <memory>
#include <utility>

#include "board/BoardConnection.h"

namespace exam {

using boost::asio::ip::tcp;

BoardServer::BoardServer(boost::asio::io_context& io, const tcp::endpoint& endpoint, BoardBackend& backend,
                         BoardAccessSettings access, ConnectionAcceptor::Warn warn)
    : hub_(io, backend, std::move(access)), acceptor_(io, endpoint, "cannot open the board on", std::move(warn)) {}

void BoardServer::Start() {
  // The hub starts before the acceptor, so no connection arrives before it runs.
  hub_.Start();
  acceptor_.Start([this](tcp::socket socket) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    // A socket whose peer address cannot be read, or whose address the hub has no room for, is
    // closed at once.
    if (error || !hub_.MakeRoomFor(AddressText(remote.address()))) {
      socket.close(error);  // a full board refuses rather than grows
      return;
    }
    std::make_shared<BoardConnection>(hub_, std::move(socket))->Start();
  });
}

void BoardServer::Stop() {
  // Accepting stops first, so no new connection reaches a stopped hub.
  acceptor_.Stop();
  hub_.Stop();
}

}  // namespace exam
