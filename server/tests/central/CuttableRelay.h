#pragma once

// A TCP relay on 127.0.0.1 to the test cluster's port, for the forwarder's
// tests: the link between a centre and the central record, cut on demand.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace exam::central::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

// A TCP relay to the cluster's port that the test can cut: once armed, the
// connection that carries the given number of bytes more (both ways) is
// closed with a reset on both sides, wherever the conversation stands.
class CuttableRelay {
 public:
  explicit CuttableRelay(std::uint16_t target) : target_(target) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CuttableRelay() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  void CutAfter(std::uint64_t bytes) { armedAt_ = carried_.load() + bytes; }
  // While blocked, every connection is reset: those open now, and each new
  // one as soon as it is accepted.
  void Block(bool blocked) {
    blocked_ = blocked;
    if (blocked) {
      asio::post(io_, [this] {
        for (const auto& weak : pipes_) {
          if (const auto pipe = weak.lock()) Close(*pipe, true);
        }
        pipes_.clear();
      });
    }
  }
  // While frozen, what either side sends is swallowed and the connections
  // stay open: a link that hangs without a reset.
  void Freeze(bool frozen) { frozen_ = frozen; }
  std::uint64_t Swallowed() const { return swallowed_.load(); }
  int Cuts() const { return cuts_.load(); }

 private:
  struct Pipe {
    tcp::socket client;
    tcp::socket server;
    bool closed = false;
    explicit Pipe(asio::io_context& io) : client(io), server(io) {}
  };

  void Accept() {
    auto pipe = std::make_shared<Pipe>(io_);
    acceptor_.async_accept(pipe->client, [this, pipe](boost::system::error_code error) {
      if (error) return;
      Accept();
      if (blocked_) return Close(*pipe, true);
      std::erase_if(pipes_, [](const std::weak_ptr<Pipe>& weak) { return weak.expired(); });
      pipes_.push_back(pipe);
      boost::system::error_code ignored;
      pipe->server.connect({asio::ip::make_address("127.0.0.1"), target_}, ignored);
      if (ignored) return Close(*pipe, false);
      Relay(pipe, pipe->client, pipe->server);
      Relay(pipe, pipe->server, pipe->client);
    });
  }

  void Relay(std::shared_ptr<Pipe> pipe, tcp::socket& from, tcp::socket& to) {
    auto buffer = std::make_shared<std::array<char, 4096>>();
    from.async_read_some(asio::buffer(*buffer), [this, pipe, buffer, &from, &to](boost::system::error_code error,
                                                                                std::size_t n) {
      if (error || pipe->closed) return Close(*pipe, false);
      const std::uint64_t carried = carried_ += n;
      std::uint64_t armed = armedAt_.load();
      if (armed != 0 && carried >= armed && armedAt_.compare_exchange_strong(armed, 0)) {
        ++cuts_;
        return Close(*pipe, true);
      }
      if (frozen_) {
        swallowed_ += n;
        return Relay(pipe, from, to);
      }
      asio::async_write(to, asio::buffer(*buffer, n), [this, pipe, buffer, &from, &to](boost::system::error_code error,
                                                                                      std::size_t) {
        if (error) return Close(*pipe, false);
        Relay(pipe, from, to);
      });
    });
  }

  static void Close(Pipe& pipe, bool reset) {
    if (pipe.closed) return;
    pipe.closed = true;
    boost::system::error_code ignored;
    for (tcp::socket* socket : {&pipe.client, &pipe.server}) {
      if (reset && socket->is_open()) socket->set_option(asio::socket_base::linger(true, 0), ignored);
      socket->close(ignored);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t target_;
  std::atomic<std::uint64_t> carried_{0};
  std::atomic<std::uint64_t> armedAt_{0};
  std::atomic<int> cuts_{0};
  std::atomic<bool> blocked_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<std::uint64_t> swallowed_{0};
  std::vector<std::weak_ptr<Pipe>> pipes_;  // the loop's own
  std::thread thread_;
};

}  // namespace exam::central::testing
