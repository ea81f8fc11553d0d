/*
 * Streams board changes to one viewer as server-sent events over a socket that stays open. Start
 * joins the hub, sends the header together with the first whole-state message, and starts a read
 * that only notices the viewer leaving. Push keeps at most one write in flight: while writing_ is
 * set it returns, and each finished write calls Push again, so revisions published in the meantime
 * go out next. Every handler holds a shared_ptr to the viewer, so the viewer outlives its pending
 * operations; Close acts only once.
 */
#include "board/BoardViewer.h"

#include <utility>

#include <boost/asio/write.hpp>

namespace exam {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

BoardViewer::BoardViewer(BoardHub& hub, beast::tcp_stream stream, bool toldOnlyOfChange)
    : hub_(hub), stream_(std::move(stream)), toldOnlyOfChange_(toldOnlyOfChange) {}

void BoardViewer::Start(const std::string& clientAddress) {
  // shared_from_this needs the viewer to be owned by a shared_ptr already; Close later hands the
  // returned id to Leave.
  id_ = hub_.JoinAsViewer(shared_from_this(), clientAddress);
  stream_.expires_never();
  // No length: the stream ends when the connection does.
  header_ = "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/event-stream; charset=utf-8\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n";
  // The first message is the whole state; the header goes with it.
  Push();
  WatchForClose();
}

void BoardViewer::Push() {
  if (closed_ || writing_) return;
  const auto& updates = hub_.Updates();
  const BoardRevision published = hub_.PublishedRevision();
  messages_.clear();
  // Example: revision 10 was sent and 14 is published. If the oldest kept update starts at 12,
  // there is a gap, so the whole state is sent; if it starts at 10, the updates follow.
  if (!sentFirst_ || (sentRevision_ < published && (updates.empty() || updates.front().since > sentRevision_))) {
    // New, or further behind than the updates kept: the whole state.
    messages_.push_back(hub_.WholeStateMessage());
    sentRevision_ = hub_.Backend().State().Revision();
    sentFirst_ = true;
  } else {
    if (sentRevision_ >= published) return;
    for (const auto& update : updates) {
      if (update.upTo > sentRevision_) messages_.push_back(update.text);
    }
    sentRevision_ = published;
  }
  if (toldOnlyOfChange_) {
    static const auto kChanged = std::make_shared<const std::string>("data: {\"type\":\"changed\"}\n\n");
    messages_.assign(1, kChanged);
  }
  writing_ = true;
  std::vector<net::const_buffer> buffers;
  if (!header_.empty()) buffers.push_back(net::buffer(header_));
  for (const auto& message : messages_) buffers.push_back(net::buffer(*message));
  // header_ and messages_ are cleared only in the handler, because the buffers point into them
  // until the write ends.
  net::async_write(stream_.socket(), buffers, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->writing_ = false;
    self->header_.clear();
    self->messages_.clear();
    if (error) {
      self->Close();
    } else {
      self->Push();
    }
  });
}

void BoardViewer::Close() {
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  hub_.Leave(id_);
}

void BoardViewer::WatchForClose() {
  stream_.socket().async_read_some(net::buffer(sink_), [self = shared_from_this()](beast::error_code error,
                                                                                    std::size_t) {
    if (error) {
      self->Close();
    } else {
      self->WatchForClose();
    }
  });
}

}  // namespace exam
