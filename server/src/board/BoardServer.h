#pragma once

// The board's HTTP adapter: the page, the state as JSON, the push channel
// (server-sent events) and the invigilators' actions, on the server's own
// io_context. A viewer remembers only the revision it was last sent; when its
// socket can take more it gets what changed since, never a queue of messages.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "board/BoardScope.h"
#include "board/BoardState.h"
#include "core/Durability.h"

namespace exam {

// The session as the board's HTTP side sees it: the board's state, kept
// up to date on request, and the invigilators' actions.
class BoardBackend {
 public:
  enum class Result { Done, NotFound, Failed, Conflict };

  virtual ~BoardBackend() = default;
  virtual const BoardState& State() const = 0;
  // Brings the state's rows up to the session's present.
  virtual void Refresh() = 0;
  // Whether the session has changed since the last Refresh.
  virtual bool ChangedSinceRefresh() const = 0;
  virtual Result Release(std::string_view candidateNumber, std::string_view reason, std::string_view byAddress) = 0;
  virtual Result AddNote(std::string_view candidateNumber, std::string_view text, std::string_view byAddress) = 0;
  virtual Result DismissAlert(std::uint64_t alertId, std::string_view byAddress) = 0;
  // The attendance as the session writes it: UTF-8 CSV with a BOM.
  virtual std::string AttendanceCsv() = 0;
  // The audit log's last durable line, which a printed record pins.
  virtual AuditMark LastDurableAuditLine() const { return {}; }
  // Rooms and seats; a board without them answers NotFound. `error` says
  // why a Failed happened.
  virtual Result Move(std::string_view /*candidateNumber*/, std::string_view /*room*/, std::string_view /*seat*/,
                      std::string_view /*reason*/, std::string_view /*byAddress*/) {
    return Result::NotFound;
  }
  virtual Result Admit(std::string_view /*candidateNumber*/, std::string_view /*byAddress*/) { return Result::NotFound; }
  // An empty room: the whole centre.
  virtual Result EndExam(std::string_view /*room*/, std::string_view /*byAddress*/) { return Result::NotFound; }
  virtual Result ReloadPlan(std::string_view /*byAddress*/, std::string& /*error*/) { return Result::NotFound; }
};

struct BoardAccessSettings {
  // Empty when the board is bound to a loopback address: no token needed.
  std::string token;
  // The rooms' projector pages show names only when the operator said so.
  bool projectorNames = false;
  // Each room's invigilators' and projector's tokens, accepted on any board.
  std::vector<RoomTokens> roomTokens = {};
};

class BoardConnection;
class BoardViewer;

class BoardServer {
 public:
  static constexpr std::size_t kMaxConnections = 256;
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024;
  static constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
  // A change reaches the viewers this long after it, with every change made
  // meanwhile: a room logging in at once costs a few updates a second, made
  // after the rush rather than during it.
  static constexpr auto kPushDelay = std::chrono::milliseconds(250);
  // How often the rows are refreshed while a workstation is throttled, so
  // that the end of a block shows without another change.
  static constexpr auto kThrottleRecheck = std::chrono::seconds(5);
  // The longest a read is answered from an earlier refresh.
  static constexpr auto kReadFromRefreshFor = std::chrono::seconds(1);

  // Throws std::runtime_error when the address cannot be bound.
  BoardServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint, BoardBackend& backend,
              BoardAccessSettings access);
  ~BoardServer();
  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  void Start();
  void Stop();

  // The session changed: viewers are brought up to date kPushDelay later.
  void StateChanged();

  std::size_t ViewerCount() const;

 private:
  friend class BoardConnection;
  friend class BoardViewer;

  // An update as sent: the changes after `since` up to `upTo`, one message.
  struct Published {
    BoardRevision since = 0;
    BoardRevision upTo = 0;
    std::shared_ptr<const std::string> text;
  };

  void AcceptNext();
  void ArmRefresh(std::chrono::steady_clock::duration delay);
  void Refresh();
  // For a page or a tool reading the state: a refresh of the whole session
  // per read would cost the loop dearly when every room's page reads at
  // once, so a read is answered from the last refresh when nothing changed
  // since, or when the next refresh, with its push, is due shortly.
  void RefreshForReading();
  void RefreshAndSerialize();
  void Publish(Published update);
  void Forget(std::uint64_t id);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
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
  std::deque<Published> published_;
  bool stopping_ = false;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::weak_ptr<BoardConnection>> connections_;
  std::unordered_map<std::uint64_t, std::weak_ptr<BoardViewer>> viewers_;
  // Set to false on destruction, so that posted work finds the server gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace exam
