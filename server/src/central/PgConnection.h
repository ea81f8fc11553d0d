#pragma once

// A libpq connection and its results, each owned once, and the few calls
// exam-central makes: a statement with text parameters, a script of several
// statements, a transaction. Failures are results (the server's message),
// never exceptions.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace exam::central {

struct PgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

class PgConnection {
 public:
  // nullopt and the reason when the server cannot be reached or refuses.
  static std::optional<PgConnection> Open(const std::string& conninfo, std::string& error);

  PgConnection(PgConnection&&) noexcept = default;
  PgConnection& operator=(PgConnection&&) noexcept = default;

  // One statement with $1, $2, ... as text (nullopt is NULL). The result,
  // or null with `error` set; the connection stays usable after an error
  // (a transaction is then aborted until Rollback).
  PgResult Run(std::string_view sql, const std::vector<std::optional<std::string>>& parameters,
               std::string& error);
  PgResult Run(std::string_view sql, std::string& error) { return Run(sql, {}, error); }

  // Several statements without parameters, as one simple query.
  bool RunScript(std::string_view sql, std::string& error);

  // `name` as a quoted identifier, for statements that take no parameters
  // where a name goes (CREATE ROLE).
  std::string QuoteIdentifier(std::string_view name);

  void Rollback();
  PGconn* Raw() const { return connection_.get(); }

 private:
  struct Finish {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };
  explicit PgConnection(PGconn* connection) : connection_(connection) {}

  std::unique_ptr<PGconn, Finish> connection_;
};

// The first column of the first row, or "" when there is none.
std::string FirstValue(const PgResult& result);

}  // namespace exam::central
