#!/usr/bin/env bash
# Fetches axe-core, which the board's browser tests inject into the pages to
# check their accessibility, from the npm registry: one pinned version, the
# package's integrity checked against the value below, kept outside the
# clone (EXAM_AXE_CORE_DIR). Safe to run again: it does nothing once the
# file is there. Called by install-deps.sh.
#
# To move to another version: change both lines below and AXE_SHA256 in
# server/tests/board/BoardBrowserTest.py (`npm view axe-core@V dist.integrity`).
set -euo pipefail
version=4.10.3
integrity=sha512-Xm7bpRXnDSX2YE2YFfBk2FnF0ep6tmG7xPh8iHee8MIcrgq762Nkce856dYtJYLkuIoYZvGfTs/PbZhideTcEg==
dir=${EXAM_AXE_CORE_DIR:-/var/cache/exam-server-test/axe-core-$version}

[ -f "$dir/axe.min.js" ] && exit 0
command -v npm >/dev/null || { echo "fetch-axe-core: npm is missing (Debian package npm)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "axe-core@$version" >/dev/null) ||
  { echo "fetch-axe-core: npm pack axe-core@$version failed" >&2; exit 1; }
tarball=$work/axe-core-$version.tgz
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "fetch-axe-core: axe-core-$version.tgz has integrity $actual, not $integrity" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$work" package/axe.min.js package/LICENSE
mkdir -p "$dir"
cp "$work/package/LICENSE" "$dir/LICENSE"
# The file last, through a rename, so that a half copy is never taken for it.
cp "$work/package/axe.min.js" "$dir/axe.min.js.new"
mv "$dir/axe.min.js.new" "$dir/axe.min.js"
echo "fetch-axe-core: axe-core $version in $dir"
