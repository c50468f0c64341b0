#!/usr/bin/env bash
# Installs what is missing, checks the format, builds Tonkelter and runs
# every test: once in a normal build, the core libraries once more without
# Qt Widgets, the fuzz targets for a bounded time, and everything once more
# under AddressSanitizer and UBSan.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

echo "== format (clang-format, .clang-format)"
mapfile -t sources < <(cd "$root" && find core gui apps tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
(cd "$root" && clang-format --dry-run -Werror "${sources[@]}")

echo "== normal build"
cmake -S "$root" -B "$root/build/test" -G Ninja -DTONKELTER_WERROR=ON
cmake --build "$root/build/test" -j"$jobs"
(cd "$root/build/test" && ctest --output-on-failure -j"$jobs" --timeout 300)

echo "== the core libraries alone, without Qt Widgets"
cmake -S "$root" -B "$root/build/core" -G Ninja -DTONKELTER_GUI=OFF -DTONKELTER_WERROR=ON \
  -DTONKELTER_BENCH=OFF
cmake --build "$root/build/core" -j"$jobs"
(cd "$root/build/core" && ctest --output-on-failure -j"$jobs" --timeout 300)

if [ -d "$root/fuzz" ] && [ -f "$root/fuzz/CMakeLists.txt" ]; then
  echo "== fuzz targets (bounded)"
  cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTONKELTER_FUZZ=ON -DTONKELTER_TESTS=OFF -DTONKELTER_BENCH=OFF
  cmake --build "$root/build/fuzz" -j"$jobs"
  "$root/fuzz/run-all.sh" "$root/build/fuzz"
fi

echo "== AddressSanitizer and UBSan build"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTONKELTER_SANITIZE=ON -DTONKELTER_WERROR=ON -DTONKELTER_BENCH=OFF
cmake --build "$root/build/asan" -j"$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$root/build/asan" && ctest --output-on-failure -j"$jobs" --timeout 600)
