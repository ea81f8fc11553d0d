#!/usr/bin/env bash
# A private PostgreSQL 15 cluster for the central record's tests.
#
#   pg-test-cluster.sh start [DIR]   make and start a cluster in DIR (a new
#                                    folder under /tmp when DIR is not given);
#                                    prints its settings as `env` does
#   pg-test-cluster.sh env DIR       print the settings, one NAME=VALUE a line
#   pg-test-cluster.sh stop DIR      stop the cluster and remove DIR
#
# PostgreSQL refuses to run as root: as root the cluster belongs to an
# unprivileged user (examtest, created when missing) and every PostgreSQL
# command runs as that user through runuser; otherwise it belongs to the
# caller. DIR must be reachable by that user, so never under /root.
#
# The cluster listens on its own socket folder inside DIR and on a free port
# of 127.0.0.1 only. Its superuser (PGUSER below) may use the socket without a
# password; every other role comes over TCP with SSL and a client
# certificate signed by the cluster's own small CA (DIR/ssl/ca.crt and
# ca.key), whose common name is the role's name. The server's certificate is
# signed by the same CA, for 127.0.0.1 and localhost.
set -euo pipefail

readonly kTestUser=examtest
readonly kSuperuser=postgres
readonly kPgBin=/usr/lib/postgresql/15/bin

usage() {
  echo "usage: $0 start [DIR] | env DIR | stop DIR" >&2
  exit 2
}

die() {
  echo "pg-test-cluster: $*" >&2
  exit 1
}

# Runs a command as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$kTestUser" -- "$@"
  else
    "$@"
  fi
}

ensure_owner() {
  [ "$(id -u)" -eq 0 ] || return 0
  if ! getent passwd "$kTestUser" >/dev/null; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin "$kTestUser"
  fi
}

# A port nobody listens on now. The bind is released before the server takes
# it; a clash in between makes pg_ctl fail, and start says so.
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

make_certificates() {
  local ssl=$1
  mkdir -p "$ssl"
  openssl req -x509 -new -nodes -newkey rsa:2048 -sha256 -days 2 \
          -subj "/CN=exam test CA" -keyout "$ssl/ca.key" -out "$ssl/ca.crt" 2>/dev/null
  openssl req -new -nodes -newkey rsa:2048 -sha256 -subj "/CN=localhost" \
          -keyout "$ssl/server.key" -out "$ssl/server.csr" 2>/dev/null
  printf 'subjectAltName = IP:127.0.0.1, DNS:localhost\nextendedKeyUsage = serverAuth\n' > "$ssl/server.ext"
  openssl x509 -req -in "$ssl/server.csr" -CA "$ssl/ca.crt" -CAkey "$ssl/ca.key" -CAcreateserial \
          -days 2 -sha256 -extfile "$ssl/server.ext" -out "$ssl/server.crt" 2>/dev/null
  rm -f "$ssl/server.csr" "$ssl/server.ext"
  chmod 600 "$ssl/ca.key" "$ssl/server.key"
}

print_env() {
  local dir=$1
  [ -f "$dir/port" ] || die "$dir holds no cluster made by this script"
  local port
  port=$(cat "$dir/port")
  cat <<EOF
PGTEST_DIR=$dir
PGHOST=$dir/socket
PGPORT=$port
PGUSER=$kSuperuser
PGDATABASE=postgres
PGTEST_TCP_HOST=127.0.0.1
PGTEST_CA_CERT=$dir/ssl/ca.crt
PGTEST_CA_KEY=$dir/ssl/ca.key
PGTEST_OWNER=$(stat -c %U "$dir/data")
EOF
}

start() {
  local dir=${1:-}
  [ -x "$kPgBin/initdb" ] || die "no PostgreSQL 15 in $kPgBin: run scripts/install-deps.sh"
  ensure_owner
  if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/exam-pg.XXXXXX)
  else
    case "$dir" in /root|/root/*) die "$dir is under /root, which $kTestUser cannot reach" ;; esac
    mkdir -p "$dir"
    [ -z "$(ls -A "$dir")" ] || die "$dir is not empty"
  fi
  dir=$(cd "$dir" && pwd)
  chmod 700 "$dir"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$kTestUser:$kTestUser" "$dir"
  fi

  local port
  port=$(free_port)
  as_owner mkdir "$dir/socket"
  as_owner bash -c "$(declare -f make_certificates); make_certificates '$dir/ssl'"
  as_owner "$kPgBin/initdb" --pgdata="$dir/data" --username="$kSuperuser" --auth=reject \
           --encoding=UTF8 --locale=C.UTF-8 --no-sync --no-instructions >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed"; }

  as_owner tee -a "$dir/data/postgresql.conf" >/dev/null <<EOF

# pg-test-cluster.sh
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir/socket'
max_connections = 300
ssl = on
ssl_cert_file = '$dir/ssl/server.crt'
ssl_key_file = '$dir/ssl/server.key'
ssl_ca_file = '$dir/ssl/ca.crt'
# A throwaway cluster: nothing in it needs to survive a power cut.
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  as_owner tee "$dir/data/pg_hba.conf" >/dev/null <<EOF
# The superuser on the private socket; everyone else with a certificate.
local    all  $kSuperuser                trust
hostssl  all  all          127.0.0.1/32  cert
EOF
  echo "$port" | as_owner tee "$dir/port" >/dev/null

  if ! as_owner "$kPgBin/pg_ctl" --pgdata="$dir/data" --log="$dir/server.log" --wait --timeout=60 start >/dev/null; then
    cat "$dir/server.log" >&2 || true
    die "the cluster in $dir did not start"
  fi
  print_env "$dir"
}

stop() {
  local dir=${1:?}
  [ -f "$dir/port" ] || die "$dir holds no cluster made by this script"
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$kPgBin/pg_ctl" --pgdata="$dir/data" --mode=fast --wait --timeout=60 stop >/dev/null
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) start "${2:-}" ;;
  env) print_env "${2:?$(usage)}" ;;
  stop) stop "${2:?$(usage)}" ;;
  *) usage ;;
esac
