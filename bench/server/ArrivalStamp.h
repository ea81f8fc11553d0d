#pragma once

// A reply's arrival as the kernel stamped it (SO_TIMESTAMPNS), so that a load
// generator's own delays in reading leave a latency alone: on a shared
// machine the generator itself is sometimes kept waiting.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace arrival {

// The clock the kernel stamps with, in nanoseconds.
inline std::int64_t WallNowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Asks the kernel to stamp what arrives on `fd`.
inline void EnableStamps(int fd) {
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
}

// Reads like recv(); `stampNs` is the kernel's stamp on the WallNowNs clock,
// or the time of the read when no stamp came.
inline ssize_t Receive(int fd, char* buffer, std::size_t size, std::int64_t& stampNs) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  iovec data{buffer, size};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t count = recvmsg(fd, &message, 0);
  stampNs = WallNowNs();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      stampNs = static_cast<std::int64_t>(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
    }
  }
  return count;
}

}  // namespace arrival
