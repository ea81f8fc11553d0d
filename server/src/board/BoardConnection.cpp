/*
 * Serves one board TCP connection on the io loop, one request at a time. Each request is parsed
 * within size limits, answered by AnswerBoardRequest and written back; the connection then reads
 * the next request, lingers and closes, or hands its stream to a BoardViewer. The hub is told when
 * it joins, waits for a request and leaves, so that a full board can pick the longest waiter.
 * Every async handler holds a shared_ptr to the connection, and closed_ keeps handlers from acting
 * after a close.
 */
#include "board/BoardConnection.h"

#include <chrono>
#include <utility>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "board/BoardViewer.h"
#include "io/ConnectionAcceptor.h"

namespace exam {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A request must arrive whole within this time, and a kept-alive connection
// sends its next one within it; a slow sender is dropped.
constexpr auto kRequestTimeout = 10s;
// A response other than the push channel must be taken within this time.
constexpr auto kResponseTimeout = 30s;
// After the last response, Drain reads and drops the client's input for at most this long; the
// timeout then ends it.
constexpr auto kLingerTime = 2s;

}  // namespace

BoardConnection::BoardConnection(BoardHub& hub, tcp::socket socket) : hub_(hub), stream_(std::move(socket)) {
  beast::error_code error;
  // The peer may already be gone; clientAddress_ then stays empty, and the hub counts the
  // connection under the empty address.
  const auto remote = stream_.socket().remote_endpoint(error);
  if (!error) clientAddress_ = AddressText(remote.address());
}

void BoardConnection::Start() {
  // Join comes first because AwaitingRequest and Leave look up id_, and the hub ignores an id it
  // does not know.
  id_ = hub_.Join(weak_from_this(), clientAddress_);
  ReadRequest();
}

void BoardConnection::Close() {
  // Close is reached from several handlers and from the hub's Stop, so the socket is shut and the
  // hub left once only.
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  hub_.Leave(id_);
}

void BoardConnection::ReadRequest() {
  // A parser holds one message, so each request gets a new one; bytes already read past the last
  // request stay in buffer_.
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBytes);
  parser_->body_limit(kMaxBodyBytes);
  stream_.expires_after(kRequestTimeout);
  // The connection counts as idle only while it waits, so MakeRoomFor never closes one that is
  // answering a request.
  hub_.AwaitingRequest(id_, true);
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->hub_.AwaitingRequest(self->id_, false);
    self->OnRequest(error);
  });
}

void BoardConnection::OnRequest(beast::error_code error) {
  if (closed_) return;
  // A peer that closed, an idle timeout, or a cancel from Close ends the connection without an
  // answer.
  if (error == http::error::end_of_stream || error == net::error::eof || error == beast::error::timeout ||
      error == net::error::operation_aborted || error == net::error::connection_reset) {
    Close();
    return;
  }
  if (error) {
    // Answered, then closed: the rest of the stream cannot be trusted.
    const bool tooLarge = error == http::error::body_limit || error == http::error::buffer_overflow;
    const bool headerTooLarge = error == http::error::header_limit;
    // 11 is HTTP/1.1 in Beast's version numbering.
    BoardResponse response{headerTooLarge ? http::status::request_header_fields_too_large
                           : tooLarge     ? http::status::payload_too_large
                                          : http::status::bad_request,
                           11};
    Send(FinishResponse(std::move(response), "text/plain; charset=utf-8",
                        headerTooLarge ? "header too large\n" : tooLarge ? "request too large\n" : "malformed request\n"),
         false);
    return;
  }
  const BoardRequest request = parser_->release();
  BoardAnswer answer = AnswerBoardRequest(hub_, request, clientAddress_);
  // No response means the request asked for the push channel.
  if (!answer.response) {
    BecomeViewer(answer.toldOnlyOfChange);
    return;
  }
  Send(std::move(*answer.response), request.keep_alive() && !answer.close);
}

void BoardConnection::Send(BoardResponse response, bool keepAlive) {
  response.keep_alive(keepAlive);
  // The response must outlive async_write, so the connection holds it until the handler runs.
  response_ = std::make_shared<BoardResponse>(std::move(response));
  stream_.expires_after(kResponseTimeout);
  http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
    self->response_.reset();
    // The hub may have closed this connection while the write was under way.
    if (error || self->closed_) {
      self->Close();
    } else if (!keepAlive) {
      self->Linger();
    } else {
      self->ReadRequest();
    }
  });
}

void BoardConnection::Linger() {
  beast::error_code ignored;
  // Only the send side is shut, so the client sees the end of the response while its leftover
  // input is still read.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLingerTime);
  Drain();
}

void BoardConnection::Drain() {
  // It repeats until the client closes, a read fails, or kLingerTime runs out; each of these ends
  // in Close.
  stream_.async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error || self->closed_) {
      self->Close();
    } else {
      self->Drain();
    }
  });
}

void BoardConnection::BecomeViewer(bool toldOnlyOfChange) {
  // The socket now belongs to the viewer; this connection is done with it.
  closed_ = true;
  hub_.Leave(id_);
  std::make_shared<BoardViewer>(hub_, std::move(stream_), toldOnlyOfChange)->Start(clientAddress_);
}

}  // namespace exam
