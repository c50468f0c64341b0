#!/usr/bin/env bash
# Installs what is missing, builds Tonkelter and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTONKELTER_TESTS=OFF -DTONKELTER_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "Tonkelter is built ($build/apps/tonkelter/tonkelter), but there is no graphical display to show it on:" >&2
  echo "neither DISPLAY nor WAYLAND_DISPLAY is set. Start it from a desktop session, or with" >&2
  echo "  xvfb-run $build/apps/tonkelter/tonkelter" >&2
  exit 1
fi
exec "$build/apps/tonkelter/tonkelter" "$@"
