#!/usr/bin/env bash
# The exam server's Debian package in a throwaway Debian root, never on this
# machine: lintian, install, the service account's check of the sample
# roster, a run that leaves records, upgrade over itself, remove, purge, and
# the records still there.
#
#   tests/package/deb-test.sh DEB|SERVER_DIR [ROSTER]
#
# Given the folder of a built exam-server instead of a package, it makes the
# package from it first (packaging/deb/build-deb.sh), at the project's version.
#
# The base root is made once by mmdebstrap from Debian's packages and kept
# in /var/cache/exam-server-test (EXAM_DEB_TEST_CACHE), under a name made
# from the suite and its package list, so that a change makes a new one.
# Needs root (chroot).
set -euo pipefail
given=$(realpath "${1:?usage: deb-test.sh DEB|SERVER_DIR [ROSTER]}")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
roster=$(realpath "${2:-$src/server/samples/roster.csv}")
cache=${EXAM_DEB_TEST_CACHE:-/var/cache/exam-server-test}
suite=bookworm
mirror=${EXAM_DEB_TEST_MIRROR:-http://deb.debian.org/debian}
started=$(date +%s)

fail() { echo "deb-test: FAIL: $*" >&2; exit 1; }
step() { echo "== $* ($(( $(date +%s) - started ))s)"; }
[ "$(id -u)" -eq 0 ] || fail "needs root for chroot"
for tool in lintian mmdebstrap dpkg-deb chroot; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/install-deps.sh)"
done

control=$(mktemp -d)
root=""
cleanup() {
  rm -rf "$control"
  if [ -n "$root" ]; then
    umount "$root/proc" 2>/dev/null || true
    rm -rf "$root"
  fi
}
trap cleanup EXIT
if [ -d "$given" ]; then
  version=$(sed -n 's/^project(ExamClient VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
  step "packaging $given/exam-server at $version"
  deb=$(bash "$src/packaging/deb/build-deb.sh" "$given" "$version" "$control/package")
else
  deb=$given
fi

step "lintian"
lintian_out=$(lintian --fail-on error --display-level '>=warning' "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "${lintian_out:-lintian: no tags}"
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

# What the package leaves to the operator is in its scripts: an upgrade must
# neither stop nor restart a running server.
dpkg-deb -e "$deb" "$control/scripts"
for script in preinst postinst; do
  [ -f "$control/scripts/$script" ] || continue
  if grep -v '^[[:space:]]*\(#\|echo\)' "$control/scripts/$script" |
      grep -E 'deb-systemd-invoke (start|restart|try-restart)|systemctl .*(start|restart)'; then
    fail "$script starts or restarts the service"
  fi
done
grep -q '"\$1" = "remove"' "$control/scripts/prerm" || fail "prerm stops the server on more than a remove"

# The base root: the package's dependencies, first alternative each, and
# systemd, whose sysusers makes the account.
packages=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | sort -u | tr '\n' ',')
packages=${packages%,}
key=$(printf '%s\n' "$suite" "$mirror" minbase "$packages" | sha256sum | cut -c1-16)
base=$cache/deb-root-$suite-$key.tar
if [ ! -f "$base" ]; then
  step "making the base root ($packages) into $base"
  mkdir -p "$cache"
  mmdebstrap --quiet --mode=root --format=tar --variant=minbase --include="$packages" "$suite" "$base.part" "deb $mirror $suite main" \
    || fail "mmdebstrap could not make the base root"
  mv "$base.part" "$base"
  # Roots of package lists no longer asked for are only space.
  find "$cache" -maxdepth 1 -name 'deb-root-*.tar' ! -path "$base" -delete
fi

step "a throwaway root from $base"
root=$(mktemp -d /var/tmp/exam-server-deb-test.XXXXXX)
tar -xf "$base" -C "$root"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
cp "$deb" "$root/tmp/exam-server.deb"
conf=/etc/exam-server/exam-server.conf

step "install"
in_root dpkg -i /tmp/exam-server.deb
in_root getent passwd exam-server >/dev/null || fail "no exam-server account"
[ "$(in_root stat -c '%U %a' /var/lib/exam-server)" = "exam-server 700" ] || fail "/var/lib/exam-server: $(in_root stat -c '%U %a' /var/lib/exam-server)"
[ "$(in_root stat -c '%U %G %a' $conf)" = "root exam-server 640" ] || fail "$conf: $(in_root stat -c '%U %G %a' $conf)"
in_root dpkg-query -W -f='${Conffiles}\n' exam-server | grep -q " $conf " || fail "$conf is not a conffile"
[ -L "$root/etc/systemd/system/multi-user.target.wants/exam-server.service" ] || fail "the service is not enabled"
in_root test -f /usr/share/doc/exam-server/README.md || fail "no README"
in_root test -f /usr/share/doc/exam-server/DEPLOYMENT.md || fail "no deployment guide"

step "what the operator sees before a roster is configured"
set +e
unconfigured=$(in_root runuser -u exam-server -- exam-server --check --config $conf 2>&1)
status=$?
set -e
echo "$unconfigured"
[ "$status" -eq 2 ] && [[ "$unconfigured" == *"--roster FILE is required"* ]] || fail "unconfigured check: status $status"

# The unit gives up at once on the statuses of settings and rosters that
# cannot work, as the one above, instead of restarting every two seconds.
grep -qx 'RestartPreventExitStatus=1 2' "$root/lib/systemd/system/exam-server.service" ||
  fail "the unit restarts a server whose settings cannot work"

step "the service account checks the sample roster"
install -m 0600 "$roster" "$root/var/lib/exam-server/roster.csv"
in_root chown exam-server: /var/lib/exam-server/roster.csv
sed -i 's|^#roster = .*|roster = /var/lib/exam-server/roster.csv|' "$root$conf"
checked=$(in_root runuser -u exam-server -- exam-server --check --config $conf)
echo "$checked"
[[ "$checked" == *"/var/lib/exam-server/roster.csv: "*" candidates, "* ]] || fail "no roster summary"

step "a sitting as the service runs it, on loopback: its records"
# As the unit starts it: the service account, in its folder, from the
# settings; the address on the command line wins over the file's.
in_root sh -c 'cd /var/lib/exam-server && echo $$ > /tmp/server.pid &&
  exec setpriv --reuid=exam-server --regid=exam-server --init-groups exam-server \
    --config /etc/exam-server/exam-server.conf --listen 127.0.0.1:0 --board off --session deb-test' \
  > "$root/tmp/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q '^listening on' "$root/tmp/server.out" && break; sleep 0.1; done
grep -q '^listening on 127.0.0.1:' "$root/tmp/server.out" || { cat "$root/tmp/server.out"; fail "the server did not start"; }
kill -TERM "$(cat "$root/tmp/server.pid")"
wait "$server" || fail "the server did not stop cleanly: $(cat "$root/tmp/server.out")"
# A token file as the board keeps it, beside them.
echo "board token" > "$root/var/lib/exam-server/exam-board-token.txt"
in_root chown exam-server: /var/lib/exam-server/exam-board-token.txt
records="exam-audit-deb-test.csv exam-attendance-deb-test.csv exam-board-token.txt roster.csv"
for record in $records; do in_root test -s "/var/lib/exam-server/$record" || fail "no $record"; done
before=$(cd "$root/var/lib/exam-server" && sha256sum $records)

step "upgrade over itself"
in_root dpkg -i /tmp/exam-server.deb
grep -q '^roster = /var/lib/exam-server/roster.csv' "$root$conf" || fail "the upgrade lost the settings"
[ "$(in_root stat -c '%U %G %a' $conf)" = "root exam-server 640" ] || fail "$conf after the upgrade: $(in_root stat -c '%U %G %a' $conf)"
in_root runuser -u exam-server -- exam-server --check --config $conf >/dev/null || fail "check after the upgrade"

step "remove"
in_root dpkg -r exam-server
in_root test ! -e /usr/bin/exam-server || fail "exam-server still installed"
in_root test -f $conf || fail "remove took the settings"

step "purge"
in_root dpkg -P exam-server
in_root test ! -e $conf || fail "purge left the settings"
! in_root dpkg-statoverride --list $conf >/dev/null || fail "purge left the statoverride"
in_root getent passwd exam-server >/dev/null || fail "purge removed the account that owns the records"
after=$(cd "$root/var/lib/exam-server" && sha256sum $records)
[ "$before" = "$after" ] || fail "the records changed: $after"
[ "$(in_root stat -c '%U %a' /var/lib/exam-server)" = "exam-server 700" ] || fail "/var/lib/exam-server after purge"

step "passed: lintian, install, check, records, upgrade, remove, purge"
