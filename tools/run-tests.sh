#!/usr/bin/env bash
# Runs every suite: CTest (backend), Vitest (interface) and the end-to-end suite (real zuv --headless in
# Chromium). Prints one line "N passed, N failed" summed over all three, and fails when any test failed or a
# suite could not run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath "${1:-build}")
jobs=$(nproc)
work=$(mktemp -d /tmp/zuv-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Tests never touch the user's own settings, projects or keyring.
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ZUV_BINARY="$build/zuv"

passed=0
failed=0

echo "== backend (ctest)"
ctest_log="$work/ctest.log"
( cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 ) 2>&1 | tee "$ctest_log"
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n 1)
if [ -n "$line" ]; then
  f=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
  passed=$((passed + t - f)); failed=$((failed + f))
else
  echo "ctest did not run"; failed=$((failed + 1))
fi

vitest_count() {  # $1: JSON report
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const ok = r.numPassedTests ?? 0, bad = (r.numFailedTests ?? 0) + (r.success === false && !(r.numFailedTests) ? 1 : 0);
    console.log(ok + " " + bad);' "$1"
}

run_vitest() {  # $1: title, $2: folder, $3...: extra arguments
  local title=$1 dir=$2; shift 2
  echo "== $title (vitest)"
  local report="$work/$title.json"
  ( cd "$dir" && npx vitest run --reporter=default --reporter=json --outputFile="$report" "$@" )
  if [ -s "$report" ]; then
    read -r p f < <(vitest_count "$report")
    passed=$((passed + p)); failed=$((failed + f))
  else
    echo "$title did not run"; failed=$((failed + 1))
  fi
}

run_vitest interface "$root/interface"
run_vitest e2e "$root/e2e"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
