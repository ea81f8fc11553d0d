#!/usr/bin/env bash
# Makes the exam server's Windows installer (ExamServer.nsi) from a built
# 64-bit exam-server.exe.
#
#   packaging/build-server-installer.sh SERVER_EXE VERSION OUT_FILE
set -euo pipefail
exe=$(realpath "${1:?usage: build-server-installer.sh SERVER_EXE VERSION OUT_FILE}")
version=${2:?usage: build-server-installer.sh SERVER_EXE VERSION OUT_FILE}
out=${3:?usage: build-server-installer.sh SERVER_EXE VERSION OUT_FILE}
here=$(cd "$(dirname "$0")" && pwd)
command -v makensis >/dev/null || { echo "build-server-installer: makensis is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$(dirname "$out")"
out=$(realpath "$out")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSERVER_EXE="$exe" \
  -DREADME="$here/../server/README.md" -DGUIDE="$here/DEPLOYMENT.md" -DOUT_FILE="$out" \
  "$here/ExamServer.nsi"
