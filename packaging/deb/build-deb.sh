#!/usr/bin/env bash
# Makes the exam server's Debian package from a built server.
#
#   packaging/deb/build-deb.sh SERVER_DIR VERSION OUT_DIR
#
# SERVER_DIR holds the built exam-server (and exam-central, when the build
# has it). Writes OUT_DIR/exam-server_VERSION_amd64.deb; the same inputs and
# SOURCE_DATE_EPOCH give the same bytes.
set -euo pipefail
server_dir=${1:?usage: build-deb.sh SERVER_DIR VERSION OUT_DIR}
version=${2:?usage: build-deb.sh SERVER_DIR VERSION OUT_DIR}
out=${3:?usage: build-deb.sh SERVER_DIR VERSION OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)

for tool in dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$server_dir/exam-server" ] || { echo "build-deb: no $server_dir/exam-server" >&2; exit 1; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

# dpkg-buildpackage writes beside the source folder: a folder of its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/exam-server-$version
mkdir -p "$tree/staged"
cp -r "$here/debian" "$tree/debian"
install -m 0755 "$server_dir/exam-server" "$tree/staged/exam-server"
if [ -x "$server_dir/exam-central" ]; then
  install -m 0755 "$server_dir/exam-central" "$tree/staged/exam-central"
fi
install -m 0644 "$here/exam-server.conf" "$tree/staged/exam-server.conf"
install -m 0644 "$here/exam-server.1" "$tree/staged/exam-server.1"
install -m 0644 "$src/server/README.md" "$tree/staged/README.md"
install -m 0644 "$src/packaging/DEPLOYMENT.md" "$tree/staged/DEPLOYMENT.md"
cat > "$tree/debian/changelog" <<CHANGES
exam-server ($version) unstable; urgency=medium

  * Release $version.

 -- Exam Login Team <exam-login@exam-centre.example>  $(date -R -d "@$SOURCE_DATE_EPOCH")
CHANGES

(cd "$tree" && dpkg-buildpackage -b -us -uc -d --no-sign >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "build-deb: dpkg-buildpackage failed" >&2
  exit 1
}
mkdir -p "$out"
cp "$work/exam-server_${version}_amd64.deb" "$out/"
touch -d "@$SOURCE_DATE_EPOCH" "$out/exam-server_${version}_amd64.deb"
echo "$out/exam-server_${version}_amd64.deb"
