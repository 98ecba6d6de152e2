#!/usr/bin/env bash
# The whole test run on a fresh Debian 12 machine: set-up, configure, build, ctest.
#   tools/test.sh             full build in build/ and every test
#   tools/test.sh --sanitize  sanitizer build in build-sanitize/ and the unit tests
#   tools/test.sh --m32       32-bit x86 build in build-m32/ and every test
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--m32" ]; then
  bash tools/setup.sh --m32
else
  bash tools/setup.sh
fi

jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  cmake -S . -B "$dir" -DKESTRUN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" -j "$jobs" --target unit_tests orl_portable_tests
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  (cd "$dir" && ctest -L unit -j "$jobs" --output-on-failure --timeout 300)
elif [ "${1:-}" = "--m32" ]; then
  dir=build-m32
  # pkg-config must see only the i386 libraries, or the 64-bit libcrypto is picked.
  export PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/m32.cmake >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
else
  dir=build
  cmake -S . -B "$dir" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
fi
