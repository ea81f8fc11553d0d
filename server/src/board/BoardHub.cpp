#include "board/BoardHub.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "board/BoardJson.h"
#include "board/BoardViewer.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace exam {
namespace {

namespace net = boost::asio;

// The serializer's thread gives way to the loop's, which answers the
// workstations: the board may be late, a login may not.
void YieldToTheLoop() {
#ifdef __linux__
  static thread_local bool lowered = false;
  if (!lowered) {
    lowered = true;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
  }
#endif
}

// Closing removes a peer from the maps, so the living ones are copied first.
template <typename Map, typename GetPeer>
auto Alive(const Map& peers, GetPeer get) {
  std::vector<decltype(get(peers.begin()->second))> alive;
  alive.reserve(peers.size());
  for (const auto& entry : peers) {
    if (auto peer = get(entry.second)) alive.push_back(std::move(peer));
  }
  return alive;
}

}  // namespace

BoardHub::BoardHub(net::io_context& io, BoardBackend& backend, BoardAccessSettings access)
    : io_(io), backend_(backend), access_(std::move(access)), refreshTimer_(io) {
  tokens_ = BoardTokens{access_.token, access_.roomTokens};
}

BoardHub::~BoardHub() {
  Stop();
  *alive_ = false;
  serializer_.join();
}

void BoardHub::Start() { publishedRevision_ = backend_.State().Revision(); }

void BoardHub::Stop() {
  if (stopping_) return;
  stopping_ = true;
  refreshTimer_.cancel();
  for (const auto& peer : Alive(peers_, [](const Joined& joined) { return joined.peer.lock(); })) peer->Close();
}

bool BoardHub::MakeRoomFor(const std::string& address) {
  if (stopping_) return false;
  if (const auto found = connectionsByAddress_.find(address);
      found != connectionsByAddress_.end() && found->second >= kMaxConnectionsPerAddress) {
    return false;
  }
  if (peers_.size() < kMaxConnections) return true;
  const Joined* longest = nullptr;
  for (const auto& [id, joined] : peers_) {
    if (joined.awaitingRequest && (longest == nullptr || joined.awaitingSince < longest->awaitingSince)) {
      longest = &joined;
    }
  }
  if (longest == nullptr) return false;  // every connection is busy or a viewer
  if (const auto peer = longest->peer.lock()) peer->Close();
  return peers_.size() < kMaxConnections;
}

std::uint64_t BoardHub::Join(std::weak_ptr<BoardPeer> peer, const std::string& address) {
  const std::uint64_t id = nextId_++;
  peers_.emplace(id, Joined{std::move(peer), address, false, {}});
  ++connectionsByAddress_[address];
  return id;
}

std::uint64_t BoardHub::JoinAsViewer(const std::shared_ptr<BoardViewer>& viewer, const std::string& address) {
  const std::uint64_t id = Join(std::static_pointer_cast<BoardPeer>(viewer), address);
  viewers_.emplace(id, viewer);
  return id;
}

void BoardHub::AwaitingRequest(std::uint64_t id, bool awaiting) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  found->second.awaitingRequest = awaiting;
  if (awaiting) found->second.awaitingSince = std::chrono::steady_clock::now();
}

void BoardHub::Leave(std::uint64_t id) {
  const auto found = peers_.find(id);
  if (found == peers_.end()) return;
  const auto address = connectionsByAddress_.find(found->second.address);
  if (address != connectionsByAddress_.end() && --address->second == 0) connectionsByAddress_.erase(address);
  peers_.erase(found);
  viewers_.erase(id);
}

std::shared_ptr<const std::string> BoardHub::WholeStateMessage() {
  RefreshForReading();
  return std::make_shared<const std::string>(
      "data: " + DumpJson(StateJson(backend_.State(), std::chrono::system_clock::now())) + "\n\n");
}

void BoardHub::StateChanged() {
  if (refreshArmed_ || serializing_ || viewers_.empty() || stopping_) return;
  ArmRefresh(kPushDelay);
}

void BoardHub::ArmRefresh(std::chrono::steady_clock::duration delay) {
  refreshArmed_ = true;
  refreshDue_ = std::chrono::steady_clock::now() + delay;
  refreshTimer_.expires_after(delay);
  refreshTimer_.async_wait([this, alive = alive_](boost::system::error_code error) {
    if (!*alive || error || stopping_) return;
    refreshArmed_ = false;
    RefreshAndSerialize();
  });
}

void BoardHub::Refresh() {
  backend_.Refresh();
  lastRefresh_ = std::chrono::steady_clock::now();
}

void BoardHub::RefreshForReading() {
  const auto now = std::chrono::steady_clock::now();
  // Time alone changes some rows (a block ends, failures age), so an old
  // refresh is not served even when nothing happened since.
  if (lastRefresh_ && now - *lastRefresh_ < kReadFromRefreshFor) {
    if (!backend_.ChangedSinceRefresh()) return;
    if (serializing_ || (refreshArmed_ && refreshDue_ <= now + kPushDelay)) return;
  }
  Refresh();
}

// The snapshot and the copy of what changed are taken on the loop; the JSON
// is made on the serializer's thread and published back on the loop.
void BoardHub::RefreshAndSerialize() {
  if (viewers_.empty() || serializing_) return;
  Refresh();
  const BoardState& state = backend_.State();
  if (state.Revision() > publishedRevision_) {
    serializing_ = true;
    auto changes = std::make_shared<BoardChanges>(CollectChanges(state, publishedRevision_));
    net::post(serializer_, [this, alive = alive_, changes, since = publishedRevision_,
                            now = std::chrono::system_clock::now()] {
      YieldToTheLoop();
      auto text = std::make_shared<const std::string>("data: " + DumpJson(ChangesJson(*changes, now)) + "\n\n");
      net::post(io_, [this, alive, update = Update{since, changes->upTo, std::move(text)}]() mutable {
        if (!*alive) return;
        serializing_ = false;
        Publish(std::move(update));
      });
    });
  } else if (state.AnyThrottled() && !refreshArmed_) {
    ArmRefresh(kThrottleRecheck);
  }
}

void BoardHub::Publish(Update update) {
  if (stopping_) return;
  publishedRevision_ = update.upTo;
  updates_.push_back(std::move(update));
  if (updates_.size() > kKeptUpdates) updates_.pop_front();
  for (const auto& viewer : Alive(viewers_, [](const auto& viewer) { return viewer.lock(); })) viewer->Push();
  // What changed while this update was being made goes out next; a
  // throttled workstation is looked at again until its block ends.
  if (backend_.State().Revision() > publishedRevision_ || backend_.ChangedSinceRefresh()) {
    StateChanged();
  } else if (backend_.State().AnyThrottled() && !refreshArmed_) {
    ArmRefresh(kThrottleRecheck);
  }
}

}  // namespace exam
