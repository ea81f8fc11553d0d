#pragma once

// The listening socket of the workstations' listener and of the board, set
// up once: bound, accepting on the event loop, and patient when accepting
// fails. Out of descriptors, a waiting connection makes every accept fail at
// once; trying again at once would spin a core until a descriptor is free,
// so the acceptor says so once and tries again a moment later.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace exam {

// "192.168.1.5" for IPv4 peers also when they reach a dual-stack socket.
std::string AddressText(const boost::asio::ip::address& address);
// "192.168.1.5:19730" or "[::1]:19730".
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

class ConnectionAcceptor {
 public:
  using Accepted = std::function<void(boost::asio::ip::tcp::socket socket)>;
  using Warn = std::function<void(std::string line)>;

  static constexpr auto kRetryDelay = std::chrono::milliseconds(100);

  // Binds and listens; an unspecified IPv6 address takes IPv4 too. Throws
  // std::runtime_error "<failure> ADDRESS:PORT: reason" when it cannot.
  ConnectionAcceptor(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
                     const std::string& failure, Warn warn);
  ~ConnectionAcceptor();
  ConnectionAcceptor(const ConnectionAcceptor&) = delete;
  ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

  boost::asio::ip::tcp::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
  // Each accepted connection goes to `accepted`, on the loop, until Stop.
  void Start(Accepted accepted);
  void Stop();

 private:
  void AcceptNext();
  void RetryLater(const boost::system::error_code& error);

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryTimer_;
  Warn warn_;
  std::string endpointText_;
  Accepted accepted_;
  bool failing_ = false;
  bool stopping_ = false;
  // Set to false on destruction, so that a completion finds the acceptor gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace exam
