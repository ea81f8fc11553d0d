// The board's cost to the exam server on 127.0.0.1: 1,000 workstations
// logging in (each from its own 127.0.x.y address) with 10 readers of the
// board's push channel, against the same with the board off, in alternating
// runs; the board's update latency; the board's memory per candidate.
// With --rooms N: N rooms of 50 workstations, a room plan and a roster with
// rooms and seats, one reader per room on that room's own push channel (with
// the room's token), and each room's update latency.
// Writes one JSON object per figure on stdout, progress on stderr.
//
//   bench-board --server EXE --work DIR [--runs N] [--rounds N] [--readers N] [--rooms N]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ArrivalStamp.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::int64_t;

int workstationCount = 1000;
int readerCount = 10;
int roomCount = 0;  // 0: no room plan
constexpr int kSeatsPerRoom = 50;
constexpr Nanoseconds kSecond = 1'000'000'000;
// Long enough for the board's update after a change (a quarter of a second
// later) to be made, sent and fetched by every reader.
constexpr auto kSettle = std::chrono::milliseconds(1500);

Nanoseconds Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

int failures = 0;

void Fail(const std::string& what) {
  ++failures;
  std::fprintf(stderr, "bench-board: %s\n", what.c_str());
  std::printf("{\"error\": \"%s\"}\n", what.c_str());
  std::fflush(stdout);
}

void Emit(const std::string& id, const std::string& who, double value) {
  std::printf("{\"id\": \"%s\", \"who\": \"%s\", \"value\": %.6g}\n", id.c_str(), who.c_str(), value);
  std::fflush(stdout);
}

std::string CandidateNumber(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "2026%06d", i);
  return text;
}

std::string IdCardNumber(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "11010120060101%04d", i);
  return text;
}

std::string RoomName(int room) {
  char text[16];
  std::snprintf(text, sizeof text, "R%02d", room + 1);
  return text;
}

std::string RoomToken(int room) {
  char text[48];
  std::snprintf(text, sizeof text, "bench-room-token-%02d", room + 1);
  return text;
}

// Every workstation its own address; with rooms, 127.1.<room>.<seat>.
std::string WorkstationAddress(int i) {
  if (roomCount > 0) {
    return "127.1." + std::to_string(1 + i / kSeatsPerRoom) + "." + std::to_string(1 + i % kSeatsPerRoom);
  }
  return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

// The server, its output in a file; the first lines name its ports.
class Server {
 public:
  Server(const std::string& exe, const std::string& work, bool board) {
    output_ = work + "/board-bench-server.out";
    log_ = work + "/board-bench-audit.csv";
    std::filesystem::remove(output_);
    std::filesystem::remove(log_);
    std::vector<std::string> arguments = {exe, "--roster", work + "/board-bench-roster.csv", "--listen", "127.0.0.1:0",
                                          "--log", log_, "--board", board ? "127.0.0.1:0" : "off"};
    if (roomCount > 0) {
      arguments.insert(arguments.end(), {"--rooms", work + "/board-bench-rooms.csv", "--room-tokens",
                                         work + "/board-bench-room-tokens.csv"});
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    const Nanoseconds deadline = Now() + 10 * kSecond;
    while (Now() < deadline && (!port_ || (board && !boardPort_))) {
      std::ifstream in(output_);
      std::string line;
      while (std::getline(in, line)) {
        unsigned port = 0;
        if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%u", &port) == 1) port_ = static_cast<std::uint16_t>(port);
        if (std::sscanf(line.c_str(), "board http://127.0.0.1:%u/", &port) == 1) {
          boardPort_ = static_cast<std::uint16_t>(port);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!port_ || (board && !boardPort_)) Fail("the exam server did not start (" + output_ + ")");
  }

  ~Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    std::filesystem::remove(log_);
  }

  std::uint16_t Port() const { return port_; }
  std::uint16_t BoardPort() const { return boardPort_; }

  std::optional<double> ResidentBytes() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
    }
    return std::nullopt;
  }

 private:
  std::string output_;
  std::string log_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t boardPort_ = 0;
};

int ConnectFrom(const std::string& from, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  arrival::EnableStamps(fd);
  return fd;
}

// A reply counts when the kernel stamped its arrival, not when this program,
// still sending the round's other requests, got round to reading it.
// `arrived` is on the steady clock of Now().
ssize_t ReadReply(int fd, char* reply, std::size_t size, Nanoseconds& arrived) {
  std::int64_t stamp = 0;
  const ssize_t count = arrival::Receive(fd, reply, size, stamp);
  arrived = Now() - std::max<Nanoseconds>(arrival::WallNowNs() - stamp, 0);
  return count;
}

// The board's readers: each reads the push channel (with rooms, its room's
// own) and notes, for every candidate whose row arrives after its login's
// reply, how long after.
// Each reader its own machine, as each room's invigilators are: the board
// holds at most 32 connections from one address.
std::string ReaderAddress(std::size_t reader) {
  return "127.2." + std::to_string(reader / 250) + "." + std::to_string(1 + reader % 250);
}

class Readers {
 public:
  Readers(std::uint16_t port, const std::vector<std::atomic<Nanoseconds>>& replyTimes,
          const std::vector<std::atomic<int>>& replyRounds, const std::atomic<int>& round)
      : port_(port), replyTimes_(replyTimes), replyRounds_(replyRounds), round_(round) {
    const int count = roomCount > 0 ? roomCount : readerCount;
    for (int i = 0; i < count; ++i) {
      const int fd = ConnectFrom(ReaderAddress(static_cast<std::size_t>(i)), port);
      const std::string path =
          roomCount > 0 ? "/api/rooms/" + RoomName(i) + "/events?token=" + RoomToken(i) : "/api/events";
      const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (fd < 0 || write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        Fail("cannot open a board reader");
        continue;
      }
      fds_.push_back(fd);
      if (roomCount > 0) statePaths_.push_back("/api/rooms/" + RoomName(i) + "/state?token=" + RoomToken(i));
    }
    pending_.resize(fds_.size());
    fetchFds_.assign(fds_.size(), -1);
    fetched_.resize(fds_.size());
    refetch_.assign(fds_.size(), false);
    latenciesMs_.resize(fds_.size());
    started_.assign(fds_.size(), false);
    seen_.assign(fds_.size(), std::vector<std::string>(workstationCount));
    thread_ = std::thread([this] { Run(); });
    // The logins start once every reader has the whole state, as boards
    // opened before the exam would.
    const Nanoseconds deadline = Now() + 10 * kSecond;
    while (firstMessages_ < static_cast<int>(fds_.size()) && Now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (firstMessages_ < static_cast<int>(fds_.size())) Fail("a board reader got no state");
  }

  ~Readers() {
    stop_ = true;
    thread_.join();
    for (const int fd : fds_) close(fd);
    for (const int fd : fetchFds_) {
      if (fd >= 0) close(fd);
    }
  }

  // Per reader: with rooms, per room.
  std::vector<std::vector<double>> TakeLatenciesMs() {
    std::lock_guard lock(mutex_);
    return std::exchange(latenciesMs_, std::vector<std::vector<double>>(fds_.size()));
  }

 private:
  // A room's push channel only says that something changed: its reader then
  // fetches the room's state, as the room's page does, one fetch at a time.
  void StartFetch(std::size_t reader) {
    if (fetchFds_[reader] >= 0) {
      refetch_[reader] = true;
      return;
    }
    refetch_[reader] = false;
    const int fd = ConnectFrom(ReaderAddress(reader), port_);
    const std::string request =
        "GET " + statePaths_[reader] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (fd < 0 || write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      if (fd >= 0) close(fd);
      Fail("cannot fetch a room's state");
      return;
    }
    fetchFds_[reader] = fd;
    fetched_[reader].clear();
  }

  void ReadFetch(std::size_t reader, std::vector<char>& chunk) {
    const ssize_t got = read(fetchFds_[reader], chunk.data(), chunk.size());
    if (got > 0) {
      fetched_[reader].append(chunk.data(), static_cast<std::size_t>(got));
      return;
    }
    const Nanoseconds arrived = Now();
    close(fetchFds_[reader]);
    fetchFds_[reader] = -1;
    if (!started_[reader]) {
      started_[reader] = true;
      ++firstMessages_;
    }
    TakeRoom(reader, fetched_[reader], arrived);
    if (refetch_[reader]) StartFetch(reader);
  }

  void Run() {
    // Each reader's push channel, then (with rooms) its state fetch, if one is open.
    std::vector<pollfd> polled;
    for (const int fd : fds_) polled.push_back({fd, POLLIN, 0});
    if (roomCount > 0) polled.resize(2 * fds_.size());
    std::vector<char> chunk(1 << 20);
    while (!stop_) {
      for (std::size_t r = 0; r < fetchFds_.size() && roomCount > 0; ++r) {
        polled[fds_.size() + r] = {fetchFds_[r], POLLIN, 0};
      }
      if (poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t r = fds_.size(); r < polled.size(); ++r) {
        if (polled[r].fd >= 0 && (polled[r].revents & (POLLIN | POLLHUP | POLLERR))) ReadFetch(r - fds_.size(), chunk);
      }
      for (std::size_t r = 0; r < fds_.size(); ++r) {
        if (!(polled[r].revents & POLLIN)) continue;
        const ssize_t got = read(polled[r].fd, chunk.data(), chunk.size());
        if (got <= 0) continue;
        const Nanoseconds arrived = Now();
        std::string& pending = pending_[r];
        pending.append(chunk.data(), static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
          const std::size_t data = pending.find("data: ");
          if (data == std::string::npos || data > end) continue;
          if (roomCount > 0) {
            StartFetch(r);
            continue;
          }
          if (!started_[r]) {
            started_[r] = true;
            ++firstMessages_;
          }
          Take(r, std::string_view(pending).substr(data + 6, end - data - 6), arrived);
        }
      }
    }
  }

  // The value of "key":"..." at or after `from`, or empty; `from` moves past it.
  static std::string_view Field(std::string_view text, std::string_view key, std::size_t& from) {
    const std::string quoted = "\"" + std::string(key) + "\":\"";
    const std::size_t at = text.find(quoted, from);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + quoted.size();
    const std::size_t end = text.find('"', start);
    from = end;
    return text.substr(start, end - start);
  }

  // Rows are scanned, not parsed: a reader must cost the machine little, or
  // it would slow the server it measures. The board writes an object's keys
  // in order: candidateNumber, ..., lastLogin, name, notes, status, ...
  void Take(std::size_t reader, std::string_view message, Nanoseconds arrived) {
    const std::size_t rows = message.find("\"candidates\":[");
    const std::size_t rowsEnd = message.find("],\"events\"", rows);
    if (rows == std::string_view::npos || rowsEnd == std::string_view::npos) return;
    message = message.substr(rows, rowsEnd - rows);
    for (std::size_t from = 0;;) {
      const std::string_view number = Field(message, "candidateNumber", from);
      if (number.size() < 5) return;
      const std::string_view lastLogin = Field(message, "lastLogin", from);
      const std::string_view status = Field(message, "status", from);
      if (status != "present" || lastLogin.empty()) continue;
      const int index = std::atoi(std::string(number.substr(4)).c_str());
      if (index < 0 || index >= workstationCount) continue;
      // A new login time is a new login: the one of this round.
      if (seen_[reader][index] == lastLogin) continue;
      seen_[reader][index] = std::string(lastLogin);
      // The push may come before this program has read the reply: then no time passed.
      const bool replyRead = replyRounds_[index].load() == round_.load();
      const Nanoseconds latency = replyRead ? std::max<Nanoseconds>(arrived - replyTimes_[index].load(), 0) : 0;
      std::lock_guard lock(mutex_);
      latenciesMs_[reader].push_back(static_cast<double>(latency) / 1e6);
    }
  }

  // A room's seats, in key order: candidateNumber, ..., state. A seat's
  // latency is that of its first login: later logins change nothing in it.
  void TakeRoom(std::size_t reader, std::string_view message, Nanoseconds arrived) {
    for (std::size_t from = 0;;) {
      const std::string_view number = Field(message, "candidateNumber", from);
      if (number.size() < 5) return;
      const std::string_view state = Field(message, "state", from);
      const int index = std::atoi(std::string(number.substr(4)).c_str());
      if (index < 0 || index >= workstationCount || seen_[reader][index] == state) continue;
      seen_[reader][index] = std::string(state);
      if (state != "logged-in") continue;
      const bool replyRead = replyRounds_[index].load() == round_.load();
      const Nanoseconds latency = replyRead ? std::max<Nanoseconds>(arrived - replyTimes_[index].load(), 0) : 0;
      std::lock_guard lock(mutex_);
      latenciesMs_[reader].push_back(static_cast<double>(latency) / 1e6);
    }
  }

  std::uint16_t port_;
  const std::vector<std::atomic<Nanoseconds>>& replyTimes_;
  const std::vector<std::atomic<int>>& replyRounds_;
  const std::atomic<int>& round_;
  std::vector<int> fds_;
  std::vector<std::string> statePaths_;  // with rooms, per reader
  std::vector<int> fetchFds_;            // per reader, -1 while no fetch is open
  std::vector<std::string> fetched_;
  std::vector<bool> refetch_;  // a change came while a fetch was open
  std::vector<std::string> pending_;
  std::vector<bool> started_;
  std::atomic<int> firstMessages_{0};
  std::vector<std::vector<std::string>> seen_;  // per reader, each candidate's last login time seen
  std::mutex mutex_;
  std::vector<std::vector<double>> latenciesMs_;  // per reader
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct RunResult {
  double loginsPerSecond = 0;
  double p99Ms = 0;
  std::vector<std::vector<double>> updateMs;  // per reader
  std::optional<double> residentBytes;
};

// One server: every workstation connects, then log in all at once, `rounds` times.
RunResult Run(const std::string& exe, const std::string& work, bool board, int rounds) {
  RunResult result;
  Server server(exe, work, board);
  if (!server.Port()) return result;
  std::vector<std::atomic<Nanoseconds>> replyTimes(workstationCount);
  std::vector<std::atomic<int>> replyRounds(workstationCount);
  for (auto& replyRound : replyRounds) replyRound = -1;
  std::atomic<int> currentRound{-1};
  std::optional<Readers> readers;
  if (board) readers.emplace(server.BoardPort(), replyTimes, replyRounds, currentRound);

  std::vector<int> fds;
  for (int i = 0; i < workstationCount; ++i) {
    const int fd = ConnectFrom(WorkstationAddress(i), server.Port());
    if (fd < 0) {
      Fail("cannot connect workstation " + std::to_string(i));
      for (const int open : fds) close(open);
      return result;
    }
    fds.push_back(fd);
  }
  // Workstations are switched on well before the candidates log in: the
  // board's updates about the connections are out before the first round,
  // as the rounds leave time for theirs.
  std::this_thread::sleep_for(kSettle);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < workstationCount; ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(i);
    epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
  }

  // Each round is a rush of its own: its rate and its p99, and the run's
  // figures are the medians over its rounds, so that one pause of the
  // machine in one round does not stand for the whole run.
  std::vector<double> rates;
  std::vector<double> roundP99s;
  std::vector<Nanoseconds> sent(workstationCount);
  for (int round = 0; round < rounds; ++round) {
    currentRound = round;
    const Nanoseconds start = Now();
    for (int i = 0; i < workstationCount; ++i) {
      const std::string request = CandidateNumber(i) + "fg" + IdCardNumber(i);
      sent[i] = Now();
      if (write(fds[i], request.data(), request.size()) != static_cast<ssize_t>(request.size())) Fail("write failed");
    }
    int replies = 0;
    Nanoseconds last = start;
    std::vector<double> latencies;
    std::vector<epoll_event> events(256);
    const Nanoseconds deadline = start + 30 * kSecond;
    while (replies < workstationCount && Now() < deadline) {
      const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 1000);
      for (int e = 0; e < ready; ++e) {
        const int i = static_cast<int>(events[e].data.u32);
        char reply[16];
        Nanoseconds arrived = 0;
        if (ReadReply(fds[i], reply, sizeof reply, arrived) <= 0) continue;
        if (reply[0] != '1') Fail("a login was refused");
        replyTimes[i] = arrived;
        replyRounds[i] = round;
        latencies.push_back(static_cast<double>(arrived - sent[i]) / 1e6);
        last = std::max(last, arrived);
        ++replies;
      }
    }
    if (replies < workstationCount) Fail("replies missing");
    rates.push_back(workstationCount * 1e9 / static_cast<double>(last - start));
    roundP99s.push_back(Percentile(std::move(latencies), 0.99));
    // Lets the board's last update of the round reach its readers.
    std::this_thread::sleep_for(kSettle);
  }
  result.loginsPerSecond = Median(rates);
  result.p99Ms = Median(roundP99s);
  if (readers) result.updateMs = readers->TakeLatenciesMs();
  result.residentBytes = server.ResidentBytes();
  close(epoll);
  for (const int fd : fds) close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe;
  std::string work;
  int runs = 3;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--server") exe = argv[i + 1];
    if (key == "--work") work = argv[i + 1];
    if (key == "--runs") runs = std::atoi(argv[i + 1]);
    if (key == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (key == "--readers") readerCount = std::atoi(argv[i + 1]);
    if (key == "--rooms") roomCount = std::atoi(argv[i + 1]);
  }
  if (exe.empty() || work.empty() || runs < 1 || rounds < 1 || roomCount < 0 || roomCount > 250) {
    std::fprintf(stderr,
                 "usage: bench-board --server EXE --work DIR [--runs N] [--rounds N] [--readers N] [--rooms N]\n");
    return 2;
  }
  if (roomCount > 0) workstationCount = roomCount * kSeatsPerRoom;
  signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::filesystem::create_directories(work);
  {
    std::ofstream roster(work + "/board-bench-roster.csv", std::ios::binary | std::ios::trunc);
    roster << (roomCount > 0 ? "准考证号,身份证号,姓名,考场,座位号\n" : "准考证号,身份证号,姓名\n");
    for (int i = 0; i < workstationCount; ++i) {
      roster << CandidateNumber(i) << ',' << IdCardNumber(i) << ",考生" << i;
      if (roomCount > 0) roster << ',' << RoomName(i / kSeatsPerRoom) << ',' << 1 + i % kSeatsPerRoom;
      roster << '\n';
    }
  }
  if (roomCount > 0) {
    std::ofstream plan(work + "/board-bench-rooms.csv", std::ios::binary | std::ios::trunc);
    plan << "考场,座位号,IP地址,行,列\n";
    for (int i = 0; i < workstationCount; ++i) {
      const int seat = i % kSeatsPerRoom;
      plan << RoomName(i / kSeatsPerRoom) << ',' << 1 + seat << ',' << WorkstationAddress(i) << ',' << 1 + seat / 10
           << ',' << 1 + seat % 10 << '\n';
    }
    std::ofstream tokens(work + "/board-bench-room-tokens.csv", std::ios::binary | std::ios::trunc);
    tokens << "考场,token\n";
    for (int room = 0; room < roomCount; ++room) tokens << RoomName(room) << ',' << RoomToken(room) << '\n';
  }
  const std::string prefix = roomCount > 0 ? "server.rooms_" : "server.board_";

  std::vector<std::vector<double>> updateMs;  // per reader, over all runs
  std::vector<double> memoryOn;
  std::vector<double> memoryOff;
  for (int run = 0; run < runs; ++run) {
    // Alternating, so that a change in the machine's load falls on both.
    for (const bool board : {run % 2 == 0, run % 2 != 0}) {
      std::fprintf(stderr, "bench-board: run %d, board %s%s\n", run + 1, board ? "on" : "off",
                   roomCount > 0 ? ", rooms" : "");
      const RunResult result = Run(exe, work, board, rounds);
      const std::string who = board ? "server" : "board_off";
      Emit(prefix + "logins_per_s", who, result.loginsPerSecond);
      Emit(prefix + "p99_ms", who, result.p99Ms);
      if (result.residentBytes) (board ? memoryOn : memoryOff).push_back(*result.residentBytes);
      updateMs.resize(std::max(updateMs.size(), result.updateMs.size()));
      for (std::size_t r = 0; r < result.updateMs.size(); ++r) {
        updateMs[r].insert(updateMs[r].end(), result.updateMs[r].begin(), result.updateMs[r].end());
      }
    }
  }
  if (roomCount > 0) {
    // Each room's own p99; the figure is the worst room's.
    std::optional<double> worst;
    for (std::size_t room = 0; room < updateMs.size(); ++room) {
      if (updateMs[room].empty()) {
        Fail("no board update reached the reader of room " + RoomName(static_cast<int>(room)));
        continue;
      }
      worst = std::max(worst.value_or(0), Percentile(updateMs[room], 0.99));
    }
    if (updateMs.size() != static_cast<std::size_t>(roomCount)) Fail("a room's reader is missing");
    if (worst) Emit("server.rooms_update_p99_ms", "server", *worst);
    return failures == 0 ? 0 : 1;
  }
  std::vector<double> allUpdateMs;
  for (const auto& reader : updateMs) allUpdateMs.insert(allUpdateMs.end(), reader.begin(), reader.end());
  if (allUpdateMs.empty()) {
    Fail("no board update reached a reader");
  } else {
    Emit("server.board_update_p99_ms", "server", Percentile(allUpdateMs, 0.99));
  }
  if (!memoryOn.empty() && !memoryOff.empty()) {
    Emit("server.board_bytes_per_candidate", "server", (Median(memoryOn) - Median(memoryOff)) / workstationCount);
  }
  return failures == 0 ? 0 : 1;
}
