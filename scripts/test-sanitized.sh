#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs the whole suite
# there (scripts/test.sh). Any sanitizer report ends the process that made
# it with a failure, so the test that ran it fails. Arguments go to ctest.
#   KORMIL_SANITIZE_BUILD_TYPE  build type (Debug: it builds in a third of
#                               the time and the suite still runs in seconds)
#   KORMIL_JOBS                 parallel build jobs (all cores)
#   KORMIL_CMAKE_ARGS           more options for CMake (-DKORMIL_WERROR=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-sanitize

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${KORMIL_SANITIZE_BUILD_TYPE:-Debug}" -DKORMIL_SANITIZE=ON ${KORMIL_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"${KORMIL_JOBS:-$(nproc)}"

# halt_on_error: the first report ends the process with a failing exit
# code, which fails the test. Leaks are reported when a process ends; the
# suite runs clean with leak detection on, Qt and its plugins included, so
# nothing is suppressed.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
KORMIL_BUILD_DIR="$build" scripts/test.sh "$@"
