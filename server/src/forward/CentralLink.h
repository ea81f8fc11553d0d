#pragma once

// The forwarder's connection to the central record (libpq): statements with
// text parameters, COPY FROM STDIN, and how a failure is to be taken: a
// refusal of the data (SQLSTATE class 23 or 22: the same batch would be
// refused again) or a link that failed (anything else: reconnect). Blocking
// calls, made on the forwarder's thread only; Interrupt, from any thread,
// makes the call in progress fail at once.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace exam::forward {

struct LinkResult {
  bool ok = false;
  bool refused = false;  // the server refused the data; the link is fine
  std::string sqlState;
  std::string message;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

class CentralLink {
 public:
  // Dead links are found within about half a minute: keepalives and a TCP
  // user timeout, unless the conninfo says otherwise.
  static std::unique_ptr<CentralLink> Open(const std::string& conninfo, std::string& error);
  ~CentralLink();

  CentralLink(const CentralLink&) = delete;
  CentralLink& operator=(const CentralLink&) = delete;

  LinkResult Run(std::string_view sql, const std::vector<std::optional<std::string>>& parameters = {});
  // COPY ... FROM STDIN with these bytes as its data.
  LinkResult Copy(std::string_view sql, std::string_view data);
  void Rollback();
  bool Usable() const;

  // From another thread: shuts the socket down, so that a call waiting on
  // the network returns with an error. The connection is unusable after it.
  void Interrupt();

 private:
  CentralLink(PGconn* connection, int socket) : connection_(connection), socket_(socket) {}
  LinkResult Judge(PGresult* result);

  PGconn* connection_;
  // A descriptor of the connection's socket of our own, closed only with
  // the link: libpq closes its own on an error, and a number it freed may
  // already be another file's when Interrupt comes.
  int socket_;
  std::mutex interruptMutex_;
  bool interrupted_ = false;
};

}  // namespace exam::forward
