#!/usr/bin/env bash
# Runs every suite: the tree's format check, the interface's and the end-to-end suite's static checks (type
# check, lint), CTest (backend), Vitest (interface) and the end-to-end suite (real zuv --headless in Chromium).
# Ends with one line "N passed, N failed", followed by ", N skipped" when tests were skipped, summed over all
# of them; each static check counts as one test. Fails when any test or check failed or a suite could not run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath "${1:-build}")
# --backend-only: CTest alone (`make test-sanitize`). --ctest-in TREE: CTest in TREE (`make test`: the
# sanitizers' tree, where the backend's tests run once); the end-to-end suite still starts BUILD's programs.
backend_only=0
ctest_tree=$build
case "${2:-}" in
  --backend-only) backend_only=1 ;;
  --ctest-in) ctest_tree=$(cd "$root" && realpath "${3:?--ctest-in needs a build tree}") ;;
esac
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
skipped=0

# The static checks run side by side, beside CTest (each takes one or two cores, for half a minute or so);
# their output is shown, in order, once CTest is done.
checks=()
check_pids=()
check() {  # $1: title, $2: folder, $3...: the command; a check is one test that passes or fails
  local title=$1 dir=$2 n=${#checks[@]}; shift 2
  checks+=("$title")
  ( cd "$dir" && "$@" ) >"$work/check.$n.log" 2>&1 &
  check_pids+=($!)
}
checks_gather() {
  local n rc
  for n in "${!checks[@]}"; do
    wait "${check_pids[$n]}"; rc=$?
    echo "== ${checks[$n]}"
    cat "$work/check.$n.log"
    if [ "$rc" -eq 0 ]; then passed=$((passed + 1)); else echo "${checks[$n]} failed"; failed=$((failed + 1)); fi
  done
}

if [ "$backend_only" -eq 0 ]; then
  check "format" "$root" bash tools/format.sh --check
  check "interface type check" "$root/interface" npm run --silent typecheck
  check "interface lint" "$root/interface" npm run --silent lint
  check "e2e type check" "$root/e2e" npm run --silent typecheck
fi

# Sanitizer builds: every report ends the test that met it; leaks are not counted (the keyring's and
# GLib's own allocations live until exit).
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== backend (ctest)"
ctest_log="$work/ctest.log"
( cd "$ctest_tree" && ctest --output-on-failure -j "$jobs" --timeout 600 ) 2>&1 | tee "$ctest_log"
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$ctest_log" | tail -n 1)
if [ -n "$line" ]; then
  f=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  t=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
  # CTest counts a skipped test among the passed ones; they are listed under "did not run" (a disabled
  # test is listed there too but is not in the total). A test listed as failed stays failed.
  s=$(sed -n '/^The following tests did not run:/,/^$/p' "$ctest_log" | grep -cE '\((Skipped|Not Run)\)$')
  passed=$((passed + t - f - s)); failed=$((failed + f)); skipped=$((skipped + s))
else
  echo "ctest did not run"; failed=$((failed + 1))
fi

checks_gather

vitest_count() {  # $1: JSON report
  node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const ok = r.numPassedTests ?? 0, bad = (r.numFailedTests ?? 0) + (r.success === false && !(r.numFailedTests) ? 1 : 0);
    const skip = (r.numPendingTests ?? 0) + (r.numTodoTests ?? 0);
    console.log(ok + " " + bad + " " + skip);' "$1"
}

run_vitest() {  # $1: title, $2: folder, $3...: extra arguments
  local title=$1 dir=$2; shift 2
  echo "== $title (vitest)"
  local report="$work/$title.json"
  ( cd "$dir" && npx vitest run --reporter=default --reporter=json --outputFile="$report" "$@" )
  if [ -s "$report" ]; then
    read -r p f s < <(vitest_count "$report")
    passed=$((passed + p)); failed=$((failed + f)); skipped=$((skipped + s))
  else
    echo "$title did not run"; failed=$((failed + 1))
  fi
}

if [ "$backend_only" -eq 0 ]; then
  run_vitest interface "$root/interface"
  run_vitest e2e "$root/e2e"
fi

if [ "$skipped" -gt 0 ]; then echo "$passed passed, $failed failed, $skipped skipped"; else echo "$passed passed, $failed failed"; fi
[ "$failed" -eq 0 ]
