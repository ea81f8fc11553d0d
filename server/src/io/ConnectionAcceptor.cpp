/*
 * Sets up a listening TCP socket on the io_context and hands each accepted socket to a callback,
 * keeping one accept outstanding at a time. A failed accept goes to a retry timer that starts
 * accepting again after kRetryDelay, warning only on the first failure of a run; the next success
 * ends the run. Each completion captures the shared alive flag, which the destructor clears, so a
 * handler that fires later returns without touching members. Stop closes the acceptor and cancels
 * the timer, and the stopping flag keeps a completion already queued from accepting again.
 */
#include "io/ConnectionAcceptor.h"

#include <stdexcept>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>

namespace exam {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::string AddressText(const asio::ip::address& address) {
  // An IPv4 peer on a dual-stack socket appears as ::ffff:a.b.c.d; unmapping gives the plain
  // dotted form.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string EndpointText(const tcp::endpoint& endpoint) {
  const std::string host = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + host + "]:" + port : host + ":" + port;
}

ConnectionAcceptor::ConnectionAcceptor(asio::io_context& io, const tcp::endpoint& endpoint, const std::string& failure,
                                       Warn warn)
    : acceptor_(io), retryTimer_(io), warn_(std::move(warn)) {
  const auto fail = [&](const error_code& error) {
    throw std::runtime_error(failure + " " + EndpointText(endpoint) + ": " + error.message());
  };
  error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (error) fail(error);
#ifndef _WIN32
  // On Windows this would let another program take the port over.
  acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  // Only the unspecified IPv6 address is made dual-stack, so "[::]:PORT" takes IPv4 too; a
  // specific address stays single-stack.
  if (endpoint.address() == asio::ip::address(asio::ip::address_v6::any())) {
    acceptor_.set_option(asio::ip::v6_only(false), error);
  }
  acceptor_.bind(endpoint, error);
  if (error) fail(error);
  acceptor_.listen(asio::socket_base::max_listen_connections, error);
  if (error) fail(error);
  // Read back after bind so that port 0 shows the port the system chose.
  endpointText_ = EndpointText(acceptor_.local_endpoint(error));
}

ConnectionAcceptor::~ConnectionAcceptor() { *alive_ = false; }

void ConnectionAcceptor::Start(Accepted accepted) {
  accepted_ = std::move(accepted);
  AcceptNext();
}

void ConnectionAcceptor::Stop() {
  stopping_ = true;
  error_code ignored;
  acceptor_.close(ignored);
  retryTimer_.cancel();
}

void ConnectionAcceptor::AcceptNext() {
  acceptor_.async_accept([this, alive = alive_](error_code error, tcp::socket socket) {
    if (!*alive || stopping_ || error == asio::error::operation_aborted) return;
    if (error) {
      RetryLater(error);
      return;
    }
    failing_ = false;
    accepted_(std::move(socket));
    AcceptNext();
  });
}

void ConnectionAcceptor::RetryLater(const error_code& error) {
  if (!failing_) {
    if (warn_) warn_("WARNING cannot accept connections on " + endpointText_ + ": " + error.message() + " (retrying)");
    failing_ = true;
  }
  retryTimer_.expires_after(kRetryDelay);
  retryTimer_.async_wait([this, alive = alive_](error_code timerError) {
    if (*alive && !timerError && !stopping_) AcceptNext();
  });
}

}  // namespace exam
