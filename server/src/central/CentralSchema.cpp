/*
 * The SQL that exam-central init runs: a bootstrap script on every init, then each versioned
 * migration not yet recorded. Version 1 builds the centre, audit, cursor and heartbeat tables, the
 * functions a centre uses to advance its cursor and report its head, row-level security, views and
 * grants. A centre's inserted lines survive commit only if exam.advance_cursor covered them in the
 * same transaction. In exam.centres a session's lag is the reported head minus the cursor, never
 * below 0: head 120 with cursor 100 gives 20, and the state reads behind.
 */
#include "central/CentralSchema.h"

#include <array>

namespace exam::central {

// Each step is guarded (IF NOT EXISTS, pg_has_role), so running this on a database that is already
// set up changes nothing. The schema and exam.schema_version are owned by exam_owner, and the
// caller is made a member of exam_owner. This lets the migrations run under SET LOCAL ROLE
// exam_owner and insert their version rows. All three group roles are NOLOGIN; centres log in
// through roles created as members of exam_centre.
const std::string_view kSchemaBootstrap = R"sql(
DO $bootstrap$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'exam_owner') THEN
    CREATE ROLE exam_owner NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'exam_centre') THEN
    CREATE ROLE exam_centre NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'exam_reader') THEN
    CREATE ROLE exam_reader NOLOGIN;
  END IF;
  -- Whoever runs init acts as the owner for the migrations; a superuser
  -- already may, a role with CREATEROLE is made a member.
  IF NOT pg_has_role(current_user, 'exam_owner', 'MEMBER') THEN
    EXECUTE format('GRANT exam_owner TO %I', current_user);
  END IF;
END
$bootstrap$;
CREATE SCHEMA IF NOT EXISTS exam AUTHORIZATION exam_owner;
CREATE TABLE IF NOT EXISTS exam.schema_version (
  version integer PRIMARY KEY,
  description text NOT NULL,
  applied_at timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE exam.schema_version OWNER TO exam_owner;
)sql";

namespace {

// Version 1: centres, their audit lines, a cursor per session, heartbeats.
//
// A centre writes its lines with INSERT (row-level security keeps it to its
// own code), then calls exam.advance_cursor in the same transaction, which
// checks that the lines continue the session's cursor without a gap and
// that every digest continues the chain, and moves the cursor. A deferred
// trigger refuses at commit any line that the cursor does not cover, so
// nothing reaches the record without that check. Centres have no UPDATE,
// DELETE or TRUNCATE on anything.
constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE exam.centre (
  code text PRIMARY KEY CHECK (code ~ '^[A-Z0-9]([A-Z0-9-]{0,30}[A-Z0-9])?$'),
  name text NOT NULL CHECK (name <> ''),
  region text NOT NULL DEFAULT '',
  contact text NOT NULL DEFAULT '',
  role_name name NOT NULL UNIQUE,
  disabled boolean NOT NULL DEFAULT false,
  registered_at timestamptz NOT NULL DEFAULT now(),
  disabled_at timestamptz
);
COMMENT ON TABLE exam.centre IS
  'One row per exam centre: its code, its people-facing name, and the login role its server forwards with.';

-- The centre whose role is logged in, while the centre is enabled. Policies
-- and functions use the session's role: a centre logs in as its own role.
CREATE FUNCTION exam.caller_centre() RETURNS text
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$ SELECT code FROM exam.centre WHERE role_name = session_user AND NOT disabled $$;

-- Every column of the audit file, typed; `body` is the line as written up
-- to the comma before its digest, which is what the digest covers, so the
-- chain can be checked here. `time` keeps the instant; the centre's own
-- offset is in `body`.
CREATE TABLE exam.audit_line (
  centre text NOT NULL DEFAULT exam.caller_centre() REFERENCES exam.centre (code),
  session text NOT NULL CHECK (session <> ''),
  seq bigint NOT NULL CHECK (seq > 0),
  time timestamptz NOT NULL,
  peer_address text NOT NULL DEFAULT '',
  peer_port integer CHECK (peer_port BETWEEN 1 AND 65535),
  candidate_number text NOT NULL DEFAULT '',
  name text NOT NULL DEFAULT '',
  result text NOT NULL CHECK (result <> ''),
  reason text NOT NULL DEFAULT '',
  detail text NOT NULL DEFAULT '',
  workstation_room text NOT NULL DEFAULT '',
  workstation_seat text NOT NULL DEFAULT '',
  assigned_room text NOT NULL DEFAULT '',
  assigned_seat text NOT NULL DEFAULT '',
  target_room text NOT NULL DEFAULT '',
  target_seat text NOT NULL DEFAULT '',
  actor_address text NOT NULL DEFAULT '',
  revokes_seq bigint CHECK (revokes_seq > 0),
  text text NOT NULL DEFAULT '',
  failed_file text NOT NULL DEFAULT '',
  failed_durable_seq bigint CHECK (failed_durable_seq >= 0),
  failed_durable_bytes bigint CHECK (failed_durable_bytes >= 0),
  digest text NOT NULL CHECK (digest ~ '^[0-9a-f]{64}$'),
  body text NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (centre, session, seq)
);
CREATE INDEX audit_line_candidate ON exam.audit_line (centre, session, candidate_number, seq);
COMMENT ON TABLE exam.audit_line IS
  'The centres'' audit lines that count, as their servers wrote them; the columns are those of the audit file.';

-- How far each session of each centre has arrived: every line from 1 to
-- last_seq is here, and last_digest is last_seq''s digest.
CREATE TABLE exam.session_cursor (
  centre text NOT NULL REFERENCES exam.centre (code),
  session text NOT NULL,
  last_seq bigint NOT NULL CHECK (last_seq > 0),
  last_digest text NOT NULL CHECK (last_digest ~ '^[0-9a-f]{64}$'),
  updated_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (centre, session)
);

-- What each centre last said of its own head: the last seq it wrote in a
-- session, whether or not it has arrived yet.
CREATE TABLE exam.heartbeat (
  centre text NOT NULL REFERENCES exam.centre (code),
  session text NOT NULL CHECK (session <> ''),
  head_seq bigint NOT NULL CHECK (head_seq >= 0),
  heard_at timestamptz NOT NULL DEFAULT now(),
  PRIMARY KEY (centre, session)
);

-- Takes the lines of one session already inserted in this transaction,
-- from the cursor + 1 to p_last_seq, and moves the cursor there; refuses
-- (the transaction fails) a gap, a broken chain or a caller that is not an
-- enabled centre. The first line of a session continues the session's name,
-- as in the files. Concurrent batches of one session queue on the cursor.
CREATE FUNCTION exam.advance_cursor(p_session text, p_last_seq bigint) RETURNS bigint
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  caller text := exam.caller_centre();
  cursor_seq bigint;
  previous text;
  expected bigint;
  line record;
BEGIN
  IF caller IS NULL THEN
    RAISE EXCEPTION 'role % is not an enabled centre', session_user USING ERRCODE = 'insufficient_privilege';
  END IF;
  SELECT c.last_seq, c.last_digest INTO cursor_seq, previous
    FROM exam.session_cursor c WHERE c.centre = caller AND c.session = p_session FOR UPDATE;
  IF NOT FOUND THEN
    cursor_seq := 0;
    previous := p_session;
  END IF;
  IF p_last_seq IS NULL OR p_last_seq <= cursor_seq THEN
    RAISE EXCEPTION 'session %: the batch ends at seq %, the cursor is at %', p_session, p_last_seq, cursor_seq
      USING ERRCODE = 'check_violation';
  END IF;
  expected := cursor_seq + 1;
  FOR line IN
    SELECT a.seq, a.body, a.digest FROM exam.audit_line a
     WHERE a.centre = caller AND a.session = p_session AND a.seq > cursor_seq AND a.seq <= p_last_seq
     ORDER BY a.seq
  LOOP
    IF line.seq <> expected THEN
      RAISE EXCEPTION 'session %: seq % is missing (the batch goes on at %)', p_session, expected, line.seq
        USING ERRCODE = 'check_violation';
    END IF;
    IF line.digest <> encode(sha256(convert_to(previous || E'\n' || line.body, 'UTF8')), 'hex') THEN
      RAISE EXCEPTION 'session %: the chain breaks at seq %', p_session, line.seq
        USING ERRCODE = 'check_violation';
    END IF;
    previous := line.digest;
    expected := expected + 1;
  END LOOP;
  IF expected <> p_last_seq + 1 THEN
    RAISE EXCEPTION 'session %: seq % to % are missing', p_session, expected, p_last_seq
      USING ERRCODE = 'check_violation';
  END IF;
  INSERT INTO exam.session_cursor AS c (centre, session, last_seq, last_digest)
  VALUES (caller, p_session, p_last_seq, previous)
  ON CONFLICT (centre, session) DO UPDATE
    SET last_seq = excluded.last_seq, last_digest = excluded.last_digest, updated_at = now();
  RETURN p_last_seq;
END
$$;

-- At commit: a line the cursor does not cover was never checked.
CREATE FUNCTION exam.refuse_unchecked_line() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
  IF NOT EXISTS (SELECT FROM exam.session_cursor c
                  WHERE c.centre = NEW.centre AND c.session = NEW.session AND c.last_seq >= NEW.seq) THEN
    RAISE EXCEPTION 'session %: seq % was inserted but not taken by exam.advance_cursor', NEW.session, NEW.seq
      USING ERRCODE = 'check_violation';
  END IF;
  RETURN NULL;
END
$$;
CREATE CONSTRAINT TRIGGER audit_line_checked AFTER INSERT ON exam.audit_line
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION exam.refuse_unchecked_line();

-- A centre's word on its own head for a session; what the lag is measured by.
CREATE FUNCTION exam.report_head(p_session text, p_head_seq bigint) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
  caller text := exam.caller_centre();
BEGIN
  IF caller IS NULL THEN
    RAISE EXCEPTION 'role % is not an enabled centre', session_user USING ERRCODE = 'insufficient_privilege';
  END IF;
  INSERT INTO exam.heartbeat AS h (centre, session, head_seq) VALUES (caller, p_session, p_head_seq)
  ON CONFLICT (centre, session) DO UPDATE SET head_seq = excluded.head_seq, heard_at = now();
END
$$;

-- Row-level security: a centre sees and adds its own rows only; readers
-- see everything. The owner is not subject to it (the functions above).
ALTER TABLE exam.centre ENABLE ROW LEVEL SECURITY;
ALTER TABLE exam.audit_line ENABLE ROW LEVEL SECURITY;
ALTER TABLE exam.session_cursor ENABLE ROW LEVEL SECURITY;
ALTER TABLE exam.heartbeat ENABLE ROW LEVEL SECURITY;
CREATE POLICY centre_own ON exam.centre FOR SELECT TO exam_centre USING (role_name = session_user);
CREATE POLICY centre_reads_own ON exam.audit_line FOR SELECT TO exam_centre
  USING (centre = (SELECT exam.caller_centre()));
CREATE POLICY centre_adds_own ON exam.audit_line FOR INSERT TO exam_centre
  WITH CHECK (centre = (SELECT exam.caller_centre()));
CREATE POLICY centre_reads_own ON exam.session_cursor FOR SELECT TO exam_centre
  USING (centre = (SELECT exam.caller_centre()));
CREATE POLICY centre_reads_own ON exam.heartbeat FOR SELECT TO exam_centre
  USING (centre = (SELECT exam.caller_centre()));
CREATE POLICY reader_reads_all ON exam.centre FOR SELECT TO exam_reader USING (true);
CREATE POLICY reader_reads_all ON exam.audit_line FOR SELECT TO exam_reader USING (true);
CREATE POLICY reader_reads_all ON exam.session_cursor FOR SELECT TO exam_reader USING (true);
CREATE POLICY reader_reads_all ON exam.heartbeat FOR SELECT TO exam_reader USING (true);

-- The views run with the privileges of whoever reads them
-- (security_invoker), so the policies above hold through them too.
CREATE VIEW exam.audit_lines WITH (security_invoker = true) AS
  SELECT centre, session, seq, time, peer_address, peer_port, candidate_number, name, result, reason,
         detail, workstation_room, workstation_seat, assigned_room, assigned_seat, target_room,
         target_seat, actor_address, revokes_seq, text, failed_file, failed_durable_seq,
         failed_durable_bytes, digest, received_at
    FROM exam.audit_line;
COMMENT ON VIEW exam.audit_lines IS
  'Every audit line that arrived, one row per (centre, session, seq), with the columns of the audit file.';

-- A candidate's first accepted login that no later line revoked; room and
-- seat are where the candidate sits now (the last move, else the seat the
-- login was judged against); workstation is the address it came from.
CREATE VIEW exam.attendance WITH (security_invoker = true) AS
  SELECT DISTINCT ON (a.centre, a.session, a.candidate_number)
         a.centre, a.session, a.candidate_number, a.name,
         coalesce(moved.target_room, a.assigned_room) AS room,
         coalesce(moved.target_seat, a.assigned_seat) AS seat,
         a.time AS first_login,
         a.peer_address AS workstation,
         a.workstation_room, a.workstation_seat, a.seq
    FROM exam.audit_line a
    LEFT JOIN LATERAL (
      SELECT m.target_room, m.target_seat FROM exam.audit_line m
       WHERE m.centre = a.centre AND m.session = a.session AND m.candidate_number = a.candidate_number
         AND m.result = 'moved' AND m.seq > a.seq
       ORDER BY m.seq DESC LIMIT 1) moved ON true
   WHERE a.result = 'accepted'
     AND NOT EXISTS (SELECT FROM exam.audit_line r
                      WHERE r.centre = a.centre AND r.session = a.session
                        AND r.result = 'revoked' AND r.revokes_seq = a.seq)
   ORDER BY a.centre, a.session, a.candidate_number, a.seq;
COMMENT ON VIEW exam.attendance IS
  'Who logged in: each candidate''s first accepted login per centre and session that was not revoked.';

-- Per centre: when it was last heard (a heartbeat or a batch), how many
-- lines arrived (the cursors: every line up to each is here), the head it
-- last reported, and the lag: over its sessions, what it reported minus
-- what arrived. The state reads `behind` while any line is missing, however
-- recently the centre was heard.
CREATE VIEW exam.centres WITH (security_invoker = true) AS
  SELECT c.code, c.name, c.region, c.contact,
         greatest(h.last_heard, k.last_received) AS last_heard,
         coalesce(k.lines_received, 0)::bigint AS lines_received,
         h.last_seq_reported,
         coalesce(l.lag, 0)::bigint AS lag,
         CASE
           WHEN c.disabled THEN 'disabled'
           WHEN greatest(h.last_heard, k.last_received) IS NULL THEN 'never heard'
           WHEN coalesce(l.lag, 0) > 0 THEN 'behind'
           WHEN greatest(h.last_heard, k.last_received) < now() - interval '5 minutes' THEN 'silent'
           ELSE 'current'
         END AS state
    FROM exam.centre c
    LEFT JOIN LATERAL (
      SELECT max(hb.heard_at) AS last_heard,
             (array_agg(hb.head_seq ORDER BY hb.heard_at DESC))[1] AS last_seq_reported
        FROM exam.heartbeat hb WHERE hb.centre = c.code) h ON true
    LEFT JOIN LATERAL (
      SELECT sum(sc.last_seq) AS lines_received, max(sc.updated_at) AS last_received
        FROM exam.session_cursor sc WHERE sc.centre = c.code) k ON true
    LEFT JOIN LATERAL (
      SELECT sum(greatest(hb.head_seq - coalesce(sc.last_seq, 0), 0)) AS lag
        FROM exam.heartbeat hb
        LEFT JOIN exam.session_cursor sc ON sc.centre = hb.centre AND sc.session = hb.session
       WHERE hb.centre = c.code) l ON true;
COMMENT ON VIEW exam.centres IS
  'Each centre: last heard, lines received, the last seq it reported, the lag, and a state: '
  'current, behind (lines missing), silent (nothing for 5 minutes), never heard, disabled.';

-- Grants: nothing to PUBLIC; centres select and insert, and move cursors
-- and heads only through the functions; readers select.
REVOKE ALL ON ALL TABLES IN SCHEMA exam FROM PUBLIC;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA exam FROM PUBLIC;
GRANT USAGE ON SCHEMA exam TO exam_centre, exam_reader;
GRANT SELECT, INSERT ON exam.audit_line TO exam_centre;
GRANT SELECT ON exam.centre, exam.session_cursor, exam.heartbeat TO exam_centre;
GRANT SELECT ON exam.audit_lines, exam.attendance, exam.centres TO exam_centre;
GRANT EXECUTE ON FUNCTION exam.caller_centre(), exam.advance_cursor(text, bigint),
  exam.report_head(text, bigint) TO exam_centre;
GRANT SELECT ON ALL TABLES IN SCHEMA exam TO exam_reader;
GRANT EXECUTE ON FUNCTION exam.caller_centre() TO exam_reader;
)sql";

constexpr std::array kMigrations{
    Migration{1, "centres, audit lines, session cursors, heartbeats; row-level security; views", kVersion1},
};

}  // namespace

// The span views the static array, so it stays valid for the whole program.
std::span<const Migration> SchemaMigrations() { return kMigrations; }

}  // namespace exam::central
