#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, starting from
# the seed corpus under fuzz/corpus/<target>/. Exits non-zero on a crash.
# Usage: fuzz/run-all.sh <builddir> [seconds per target, default 25]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: fuzz/run-all.sh <builddir> [seconds]}"
seconds="${2:-25}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/../scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x | sort)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  name="${name#fuzz_}"
  seeds="$here/corpus/$name"
  corpus="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
        -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -f "$here/$name.dict" ] && args+=(-dict="$here/$name.dict")
  echo "== fuzzing $name for ${seconds}s"
  if ! "$target" "${args[@]}" "$corpus" "$seeds" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    mkdir -p "$build/fuzz-crashes/$name"
    cp -r "$artifacts/." "$build/fuzz-crashes/$name/" 2>/dev/null || true
    echo "fuzz target $name failed; inputs kept in $build/fuzz-crashes/$name" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done )' "$work/$name.log" || true
  fi
done
exit "$status"
