/*
 * Carries out exam-central's database operations over one PgConnection, each between an explicit
 * BEGIN and COMMIT. Every failure goes through Fail, which rolls back before setting the message.
 * InitSchema takes a transaction advisory lock, runs the bootstrap, reads the recorded version and
 * applies newer migrations as exam_owner. AddCentre and RevokeCentre check the centre's row and
 * role before creating or disabling them.
 */
#include "central/CentralAdmin.h"

#include <charconv>

#include "central/CentralCommand.h"
#include "central/CentralSchema.h"

namespace exam::central {
namespace {

// Any fixed number: the key of the lock that makes inits queue.
constexpr std::string_view kInitLock = "SELECT pg_advisory_xact_lock(7305420117)";

// Always returns false, so callers can return its result directly.
bool Fail(PgConnection& connection, std::string& error, std::string message) {
  connection.Rollback();
  error = std::move(message);
  return false;
}

int ToInt(const std::string& text) {
  int value = 0;
  // from_chars leaves value untouched on bad input, so empty or non-numeric text reads as 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

bool InitSchema(PgConnection& connection, InitOutcome& outcome, std::string& error) {
  std::string failure;
  // The lock needs the open transaction and is held until COMMIT or rollback. A second init
  // therefore waits here before it touches roles or the schema.
  if (!connection.RunScript("BEGIN", failure) || !connection.Run(kInitLock, failure) ||
      !connection.RunScript(kSchemaBootstrap, failure)) {
    return Fail(connection, error, failure);
  }
  // coalesce makes an empty table read as 0, so a new database gets every migration.
  const PgResult version = connection.Run("SELECT coalesce(max(version), 0) FROM exam.schema_version", failure);
  if (!version) {
    return Fail(connection, error, failure);
  }
  outcome.versionBefore = ToInt(FirstValue(version));
  outcome.versionAfter = outcome.versionBefore;
  const auto migrations = SchemaMigrations();
  const int latest = migrations.empty() ? 0 : migrations.back().version;
  // Example: if the last migration is 1 and the database records 2, init is refused.
  if (outcome.versionBefore > latest) {
    return Fail(connection, error,
                "the schema is at version " + std::to_string(outcome.versionBefore) +
                    ", newer than this program's " + std::to_string(latest) + ": use a newer exam-central");
  }
  for (const Migration& migration : migrations) {
    if (migration.version <= outcome.versionBefore) {
      continue;
    }
    // SET LOCAL ROLE makes the migration's objects belong to exam_owner until RESET ROLE. The
    // inserted row records the version, so the next init skips this migration.
    if (!connection.RunScript("SET LOCAL ROLE exam_owner", failure) || !connection.RunScript(migration.sql, failure) ||
        !connection.Run("INSERT INTO exam.schema_version (version, description) VALUES ($1, $2)",
                        {std::to_string(migration.version), std::string(migration.description)}, failure) ||
        !connection.RunScript("RESET ROLE", failure)) {
      return Fail(connection, error, "migration " + std::to_string(migration.version) + ": " + failure);
    }
    outcome.versionAfter = migration.version;
  }
  if (!connection.RunScript("COMMIT", failure)) {
    return Fail(connection, error, failure);
  }
  return true;
}

bool AddCentre(PgConnection& connection, const NewCentre& centre, std::string& error) {
  // This is checked before any transaction starts, so there is nothing to roll back.
  if (!IsValidCentreCode(centre.code)) {
    error = "'" + centre.code + "' is not a centre code";
    return false;
  }
  const std::string role = CentreRoleName(centre.code);
  std::string failure;
  if (!connection.RunScript("BEGIN", failure)) {
    return Fail(connection, error, failure);
  }
  const PgResult known = connection.Run("SELECT code FROM exam.centre WHERE code = $1", {centre.code}, failure);
  if (!known) {
    return Fail(connection, error, failure);
  }
  if (PQntuples(known.get()) != 0) {
    return Fail(connection, error, "centre " + centre.code + " is already registered");
  }
  const PgResult roleExists = connection.Run("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}, failure);
  if (!roleExists) {
    return Fail(connection, error, failure);
  }
  if (PQntuples(roleExists.get()) != 0) {
    return Fail(connection, error, "a role " + role + " exists already and is not a registered centre's");
  }
  // Runs as the connecting role, which needs CREATEROLE; only the row insert switches to
  // exam_owner. The role name is quoted as an identifier.
  const std::string createRole = "CREATE ROLE " + connection.QuoteIdentifier(role) + " LOGIN IN ROLE exam_centre";
  if (!connection.RunScript(createRole, failure) || !connection.RunScript("SET LOCAL ROLE exam_owner", failure) ||
      !connection.Run("INSERT INTO exam.centre (code, name, region, contact, role_name) VALUES ($1, $2, $3, $4, $5)",
                      {centre.code, centre.name, centre.region, centre.contact, role}, failure) ||
      !connection.RunScript("RESET ROLE", failure) || !connection.RunScript("COMMIT", failure)) {
    return Fail(connection, error, failure);
  }
  return true;
}

bool RevokeCentre(PgConnection& connection, const std::string& code, int& terminated, std::string& error) {
  std::string failure;
  if (!connection.RunScript("BEGIN", failure) || !connection.RunScript("SET LOCAL ROLE exam_owner", failure)) {
    return Fail(connection, error, failure);
  }
  // coalesce keeps the first disabled_at when a centre is revoked again. If no row is returned,
  // the code is unknown.
  const PgResult disabled = connection.Run(
      "UPDATE exam.centre SET disabled = true, disabled_at = coalesce(disabled_at, now()) WHERE code = $1 "
      "RETURNING role_name",
      {code}, failure);
  if (!disabled) {
    return Fail(connection, error, failure);
  }
  if (PQntuples(disabled.get()) == 0) {
    return Fail(connection, error, "no centre " + code + " is registered");
  }
  const std::string role = FirstValue(disabled);
  // RESET ROLE comes first so that ALTER ROLE runs as the connecting role, not as exam_owner.
  if (!connection.RunScript("RESET ROLE", failure) ||
      !connection.RunScript("ALTER ROLE " + connection.QuoteIdentifier(role) + " NOLOGIN", failure) ||
      !connection.RunScript("COMMIT", failure)) {
    return Fail(connection, error, failure);
  }
  // After the commit, so that a connection cannot come back between the two.
  const PgResult ended = connection.Run(
      "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = $1", {role},
      failure);
  // If the count fails, the function still returns true, with -1; the count's failure message is
  // not passed on.
  terminated = ended ? ToInt(FirstValue(ended)) : -1;
  return true;
}

}  // namespace exam::central
