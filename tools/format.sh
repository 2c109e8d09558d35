#!/usr/bin/env bash
# One format for the tree: clang-format for C and C++ (.clang-format), Prettier for TypeScript and JavaScript
# (.prettierrc.json). `tools/format.sh` rewrites the files; `tools/format.sh --check` only says which differ
# and fails when any does. Only files git knows are touched, so build output and packages are never read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0
[ "${1:-}" = "--check" ] && check=1

mapfile -t cxx < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' ':!:tests/fixtures/*')
mapfile -t web < <(git ls-files -- '*.ts' '*.tsx' '*.js' '*.mjs' '*.cjs' | grep -v '/package-lock.json$')
prettier="$root/interface/node_modules/.bin/prettier"
[ -x "$prettier" ] || { echo "Prettier is missing: run tools/deps.sh first" >&2; exit 1; }

status=0
if [ "$check" -eq 1 ]; then
  if [ ${#cxx[@]} -gt 0 ] && ! clang-format --dry-run --Werror "${cxx[@]}" 2>/tmp/zuv-format.$$; then
    grep -oE '^[^:]+:[0-9]+:[0-9]+: (warning|error)' /tmp/zuv-format.$$ | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
    status=1
  fi
  rm -f /tmp/zuv-format.$$
  if [ ${#web[@]} -gt 0 ] && ! "$prettier" --check --log-level warn "${web[@]}"; then status=1; fi
  [ "$status" -eq 0 ] || echo "Run 'make format' to format the tree."
  exit "$status"
fi
[ ${#cxx[@]} -eq 0 ] || clang-format -i "${cxx[@]}"
[ ${#web[@]} -eq 0 ] || "$prettier" --write --log-level warn "${web[@]}"
