/*
 * Opens a libpq connection with keepalive and timeout defaults that the conninfo may override, and
 * keeps a duplicate of its socket of its own so that Interrupt can shut it down. Run and Copy hand
 * every result to Judge, which copies the rows out and clears the PGresult. A failure with
 * SQLSTATE class 22 or 23 on a connection still in order is marked refused; anything else is left
 * as a link failure. Copy streams its data in 64 KiB pieces and drains every result before it
 * returns.
 */
#include "forward/CentralLink.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace exam::forward {
namespace {

// Strips trailing newlines and spaces from libpq's messages; an empty or blank message becomes a
// fixed phrase, which Judge recognises so that it can fall back to the connection's own message.
std::string Trimmed(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message.empty() ? "the server gave no reason" : message;
}

}  // namespace

std::unique_ptr<CentralLink> CentralLink::Open(const std::string& conninfo, std::string& error) {
  // Processed in order, the last value of a keyword winning: the defaults
  // first, then whatever the conninfo (expanded from dbname) says.
  const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                            "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "1", "10", "5", "3", "30000", "exam-server forwarder", conninfo.c_str(), nullptr};
  // The last argument makes libpq expand the dbname value as a whole conninfo string, which is why
  // it comes after the defaults: any keyword it names replaces the default.
  PGconn* connection = PQconnectdbParams(keywords, values, 1);
  if (!connection) {
    error = "libpq could not allocate a connection";
    return nullptr;
  }
  if (PQstatus(connection) != CONNECTION_OK) {
    error = Trimmed(PQerrorMessage(connection));
    PQfinish(connection);
    return nullptr;
  }
  // Server notices are dropped instead of going to libpq's default printer on stderr.
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  // A duplicate with close-on-exec; when PQsocket or fcntl fails this is -1, and then Interrupt
  // and the destructor leave the socket alone.
  const int socket = ::fcntl(PQsocket(connection), F_DUPFD_CLOEXEC, 0);
  return std::unique_ptr<CentralLink>(new CentralLink(connection, socket));
}

CentralLink::~CentralLink() {
  PQfinish(connection_);
  if (socket_ >= 0) ::close(socket_);
}

bool CentralLink::Usable() const { return PQstatus(connection_) == CONNECTION_OK; }

void CentralLink::Interrupt() {
  std::lock_guard lock(interruptMutex_);
  // A second Interrupt does nothing, so shutdown runs at most once per link.
  if (interrupted_) return;
  interrupted_ = true;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

LinkResult CentralLink::Judge(PGresult* result) {
  LinkResult judged;
  // A null result is judged as a fatal error, with the connection's message.
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    judged.ok = true;
    for (int row = 0; row < PQntuples(result); ++row) {
      auto& values = judged.rows.emplace_back();
      for (int column = 0; column < PQnfields(result); ++column) {
        // SQL NULL becomes nullopt, so NULL and an empty string stay apart.
        values.push_back(PQgetisnull(result, row, column) ? std::nullopt
                                                          : std::optional<std::string>(PQgetvalue(result, row, column)));
      }
    }
  } else {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    judged.sqlState = state ? state : "";
    judged.message = Trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    if (judged.message == "the server gave no reason") judged.message = Trimmed(PQerrorMessage(connection_));
    // Class 23 is an integrity constraint violation and class 22 a data exception. For example,
    // 23505 on a live link is refused, but the same code after the link broke is a link failure,
    // so the forwarder reconnects.
    judged.refused = Usable() && (judged.sqlState.starts_with("23") || judged.sqlState.starts_with("22"));
  }
  PQclear(result);
  return judged;
}

LinkResult CentralLink::Run(std::string_view sql, const std::vector<std::optional<std::string>>& parameters) {
  std::vector<const char*> values;
  // A nullopt parameter goes as a null pointer, which libpq sends as SQL NULL; with no types or
  // formats given, every parameter is sent as text.
  for (const auto& parameter : parameters) values.push_back(parameter ? parameter->c_str() : nullptr);
  const std::string statement(sql);
  return Judge(PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                            nullptr, nullptr, 0));
}

LinkResult CentralLink::Copy(std::string_view sql, std::string_view data) {
  const std::string statement(sql);
  PGresult* started = PQexec(connection_, statement.c_str());
  // A statement that did not enter the COPY IN state is judged as it is.
  if (!started || PQresultStatus(started) != PGRES_COPY_IN) return Judge(started);
  PQclear(started);
  // In pieces, so that libpq's buffer stays small.
  constexpr std::size_t kPiece = 64 * 1024;
  bool sent = true;
  // For example, 150000 bytes go as 65536, 65536 and 18928; the loop stops at the first piece that
  // libpq does not accept.
  for (std::size_t at = 0; at < data.size() && sent; at += kPiece) {
    const std::string_view piece = data.substr(at, kPiece);
    sent = PQputCopyData(connection_, piece.data(), static_cast<int>(piece.size())) == 1;
  }
  // After a failed piece, the error message makes the server abort the COPY instead of taking part
  // of the data.
  if (PQputCopyEnd(connection_, sent ? nullptr : "the forwarder could not send the batch") != 1) {
    return Judge(nullptr);
  }
  LinkResult judged = Judge(PQgetResult(connection_));
  // Drain what follows, so the connection is ready for the next statement.
  while (PGresult* more = PQgetResult(connection_)) {
    // Only the first failure is kept; later results are only cleared.
    if (judged.ok) {
      judged = Judge(more);
    } else {
      PQclear(more);
    }
  }
  return judged;
}

void CentralLink::Rollback() {
  // ROLLBACK is sent only on a connection still in order, and its result is discarded.
  if (Usable()) PQclear(PQexec(connection_, "ROLLBACK"));
}

}  // namespace exam::forward
