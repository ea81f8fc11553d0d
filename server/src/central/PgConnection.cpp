/*
 * Wraps libpq so each failure becomes a false or null result plus a trimmed message. Run and
 * RunScript both judge success with Succeeded and take their message from ServerMessage, which
 * prefers the result's own error and otherwise falls back to the connection's.
 */
#include "central/PgConnection.h"

namespace exam::central {
namespace {

std::string ServerMessage(const PGresult* result, PGconn* connection) {
  std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(connection);
  // libpq messages end with a newline; trimming lets the text sit inside a longer line such as
  // "init: ...".
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "the server gave no reason" : message;
}

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

std::optional<PgConnection> PgConnection::Open(const std::string& conninfo, std::string& error) {
  // PQconnectdb returns null only when it cannot allocate; a refused connection still returns an
  // object whose status tells why.
  PgConnection connection(PQconnectdb(conninfo.c_str()));
  if (!connection.connection_) {
    error = "libpq could not allocate a connection";
    return std::nullopt;
  }
  if (PQstatus(connection.Raw()) != CONNECTION_OK) {
    error = ServerMessage(nullptr, connection.Raw());
    return std::nullopt;
  }
  // Notices (CREATE ... IF NOT EXISTS that found the object) are not news.
  PQsetNoticeProcessor(connection.Raw(), [](void*, const char*) {}, nullptr);
  return connection;
}

PgResult PgConnection::Run(std::string_view sql, const std::vector<std::optional<std::string>>& parameters,
                           std::string& error) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    // nullopt becomes a null pointer, which libpq sends as SQL NULL; every value goes as text and
    // the server infers its type.
    values.push_back(parameter ? parameter->c_str() : nullptr);
  }
  // The view is copied because libpq needs a null-terminated string.
  const std::string statement(sql);
  PgResult result(PQexecParams(Raw(), statement.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
  if (!Succeeded(result.get())) {
    error = ServerMessage(result.get(), Raw());
    return nullptr;
  }
  return result;
}

bool PgConnection::RunScript(std::string_view sql, std::string& error) {
  const std::string script(sql);
  const PgResult result(PQexec(Raw(), script.c_str()));
  if (!Succeeded(result.get())) {
    error = ServerMessage(result.get(), Raw());
    return false;
  }
  return true;
}

std::string PgConnection::QuoteIdentifier(std::string_view name) {
  char* quoted = PQescapeIdentifier(Raw(), name.data(), name.size());
  if (!quoted) {
    return {};
  }
  std::string result(quoted);
  PQfreemem(quoted);
  return result;
}

void PgConnection::Rollback() {
  // The result is cleared at once; a failure here is not reported.
  const PgResult ignored(PQexec(Raw(), "ROLLBACK"));
}

std::string FirstValue(const PgResult& result) {
  if (!result || PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) {
    return {};
  }
  return PQgetvalue(result.get(), 0, 0);
}

}  // namespace exam::central
