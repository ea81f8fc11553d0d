#pragma once

// What every connection of the board shares: the session's side (the
// backend), the access rules, and the push channel's updates. Connections
// and viewers join when they start and leave when they close; a change of the
// session is turned into one update, published to every viewer.
//
// A viewer remembers only the revision it was last sent; when its socket can
// take more it gets what changed since, never a queue of messages.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "board/BoardBackend.h"
#include "board/BoardScope.h"
#include "board/BoardState.h"

namespace exam {

struct BoardAccessSettings {
  // Empty when the board is bound to a loopback address: no token needed.
  std::string token;
  // The rooms' projector pages show names only when the operator said so.
  bool projectorNames = false;
  // Each room's invigilators' and projector's tokens, accepted on any board.
  std::vector<RoomTokens> roomTokens = {};
};

// A connection the hub can close when the board stops.
class BoardPeer {
 public:
  virtual void Close() = 0;

 protected:
  ~BoardPeer() = default;
};

class BoardViewer;

class BoardHub {
 public:
  // The board holds at most this many connections and viewers, and at most
  // kMaxConnectionsPerAddress from one address (a browser opens about six
  // per page; a laptop with a few tabs open stays well within it).
  static constexpr std::size_t kMaxConnections = 256;
  static constexpr std::size_t kMaxConnectionsPerAddress = 32;
  // A change reaches the viewers this long after it, with every change made
  // meanwhile: a room logging in at once costs a few updates a second, made
  // after the rush rather than during it.
  static constexpr auto kPushDelay = std::chrono::milliseconds(250);
  // How often the rows are refreshed while a workstation is throttled, so
  // that the end of a block shows without another change.
  static constexpr auto kThrottleRecheck = std::chrono::seconds(5);
  // The longest a read is answered from an earlier refresh.
  static constexpr auto kReadFromRefreshFor = std::chrono::seconds(1);

  // An update as sent: the changes after `since` up to `upTo`, one message.
  struct Update {
    BoardRevision since = 0;
    BoardRevision upTo = 0;
    std::shared_ptr<const std::string> text;
  };

  BoardHub(boost::asio::io_context& io, BoardBackend& backend, BoardAccessSettings access);
  ~BoardHub();
  BoardHub(const BoardHub&) = delete;
  BoardHub& operator=(const BoardHub&) = delete;

  BoardBackend& Backend() { return backend_; }
  const BoardAccessSettings& Access() const { return access_; }
  const BoardTokens& Tokens() const { return tokens_; }

  void Start();
  // Closes every connection that joined.
  void Stop();
  bool Stopping() const { return stopping_; }

  // The session changed: viewers are brought up to date kPushDelay later.
  void StateChanged();
  // For a page or a tool reading the state: a refresh of the whole session
  // per read would cost the loop dearly when every room's page reads at
  // once, so a read is answered from the last refresh when nothing changed
  // since, or when the next refresh, with its push, is due shortly.
  void RefreshForReading();
  // Now, whatever was refreshed before: for access decisions.
  void Refresh();

  // Whether a new connection from `address` may join. A full board makes
  // room by closing the connection that has waited longest for a request,
  // so clients that never finish one cannot lock the invigilators out.
  bool MakeRoomFor(const std::string& address);
  std::uint64_t Join(std::weak_ptr<BoardPeer> peer, const std::string& address);
  std::uint64_t JoinAsViewer(const std::shared_ptr<BoardViewer>& viewer, const std::string& address);
  // A connection waits for a request (true) or is answering one (false).
  void AwaitingRequest(std::uint64_t id, bool awaiting);
  void Leave(std::uint64_t id);
  std::size_t ViewerCount() const { return viewers_.size(); }
  std::size_t ConnectionCount() const { return peers_.size(); }

  BoardRevision PublishedRevision() const { return publishedRevision_; }
  // The last updates published, oldest first.
  const std::deque<Update>& Updates() const { return updates_; }
  // The whole state as one push message.
  std::shared_ptr<const std::string> WholeStateMessage();

 private:
  void ArmRefresh(std::chrono::steady_clock::duration delay);
  void RefreshAndSerialize();
  void Publish(Update update);

  boost::asio::io_context& io_;
  BoardBackend& backend_;
  BoardAccessSettings access_;
  BoardTokens tokens_;
  boost::asio::steady_timer refreshTimer_;
  bool refreshArmed_ = false;
  std::chrono::steady_clock::time_point refreshDue_;
  std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
  // The changes are turned into JSON off the loop, one update at a time;
  // viewers are sent the updates published, so that every viewer shares one
  // message and the rows of a message agree with its events.
  boost::asio::thread_pool serializer_{1};
  bool serializing_ = false;
  BoardRevision publishedRevision_ = 0;
  // The last updates, for viewers still writing when they came out; one
  // further behind gets the whole state instead.
  static constexpr std::size_t kKeptUpdates = 4;
  std::deque<Update> updates_;
  bool stopping_ = false;
  std::uint64_t nextId_ = 1;
  struct Joined {
    std::weak_ptr<BoardPeer> peer;
    std::string address;
    bool awaitingRequest = false;
    std::chrono::steady_clock::time_point awaitingSince;
  };
  std::unordered_map<std::uint64_t, Joined> peers_;
  std::unordered_map<std::string, std::size_t> connectionsByAddress_;
  std::unordered_map<std::uint64_t, std::weak_ptr<BoardViewer>> viewers_;
  // Set to false on destruction, so that posted work finds the hub gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace exam
