#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test suite:
# the Windows client for 64 and 32 bits under Wine, and the exam server natively.
# Where the kernel cannot run 32-bit programs, install-deps.sh has set up
# emulation for them, so the 32-bit suite runs on every host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

status=0
for preset in windows-x86_64 windows-i686 linux linux-sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" || status=1
  if [ "$preset" = linux ]; then
    # The audit log's crash states: what was recorded and checked, passed or not.
    sed -n '/^"audit_crash_states" start time/,/^"audit_crash_states" end time/p' \
      build/linux/Testing/Temporary/LastTest.log
  fi
  if [ "$preset" = linux-sanitize ]; then
    # The fuzz targets' runs: each one's coverage (cov:) and executions per second
    # (exec/s), and what it reports without failing.
    awk '/^[0-9]+\/[0-9]+ Testing: fuzz_/ { name = $3 }
         name && /DONE +cov:|known finding:/ { print name ": " $0 }
         /end time/ { name = "" }' build/linux-sanitize/Testing/Temporary/LastTest.log
  fi
done
# The Debian package, built from the native tree, checked with lintian and
# installed, upgraded, removed and purged inside a throwaway Debian root.
echo "== Debian package"
bash tests/package/deb-test.sh build/linux/server || status=1
# The benchmark in its short form, so it cannot rot: it checks that every
# figure is produced, not how fast anything was.
echo "== benchmark (quick)"
bash scripts/bench.sh --quick --check || status=1
exit "$status"
