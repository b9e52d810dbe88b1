#!/usr/bin/env bash
# Tidewell developer entry point. Installs missing Debian packages, then builds.
#   scripts/dev.sh test    build with ASan/UBSan and run the whole test suite
#   scripts/dev.sh tsan    build with ThreadSanitizer and run the test suite (not the windows' tests)
#   scripts/dev.sh run [args]
#                          optimised build of the program, then start it (offscreen without a display)
#   scripts/dev.sh bench   optimised build of the benchmarks, then run them (TIDEWELL_BENCH_CORE=n
#                          pins them to core n; each reports medians of 5 repetitions); installs
#                          newsboat, the refresh benchmark's peer, and quiterss, the start-up
#                          benchmark's, which starts both under Xvfb on two cores of their own
#                          (TIDEWELL_STARTUP_CORES=a,b; default the last two)
#   scripts/dev.sh profile [bench [filter]]
#                          optimised build with symbols, one benchmark (default cursor, benchmarks
#                          matching filter) under callgrind, then the functions by cost
#   scripts/dev.sh fuzz [seconds [target...]]
#                          clang build of the fuzz targets, each (or each named, as in
#                          fuzz/<name>_fuzz.cpp) run for seconds (default 60) from seeds of
#                          realistic size (fuzz/seeds.sh)
#   scripts/dev.sh deps    only install the packages
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Everything the project builds with. Keep this list the single place packages are named.
packages=(
  build-essential cmake ninja-build ccache pkg-config
  zlib1g-dev libbz2-dev libicu-dev
  libssl-dev libcurl4-openssl-dev libxml2-dev libmicrohttpd-dev libuchardet-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  qt6-base-dev qt6-svg-dev qt6-webengine-dev qt6-multimedia-dev qt6-translations-l10n libx11-dev xvfb xauth
  # The window manager of the tests that need one (label desktop), a system tray for those of the
  # tray, and the X test extension that clicks there as the user does.
  openbox trayer libxtst-dev
  # xdg-open, which opens the help (F1) and items (Enter) in the desktop's browser.
  xdg-utils
)
# Only the fuzz mode needs these (clang with libFuzzer's runtime).
fuzz_packages=(clang libclang-rt-14-dev)
# Only the profile mode needs these.
profile_packages=(valgrind)
# Only the bench mode needs these: the refresh benchmark's peer and the start-up benchmark's.
bench_packages=(newsboat quiterss)

install_missing() { # packages...
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
}

jobs="${TIDEWELL_JOBS:-$(nproc)}"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_BASEDIR="$root"

configure_build() { # dir, cmake options...
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The longest input each fuzz target may grow to: readers of long texts and files get room for
# inputs of the sizes the program meets; small stored forms keep libFuzzer's default.
fuzz_max_len() { # target
  case "$1" in
    feed_parser|preview|table_file|temp_table|filters_file) echo 1048576 ;;
    feed_list_opml|feed_list_feeds|feed_list_first_child|feed_list_rdf) echo 1048576 ;;
    opml_round_trip) echo 65536 ;;
    reader_text|sql_processor|sql_param_names|sql_filter|actions_file|home_template) echo 262144 ;;
    blob_stream|decompress|page_store|defs|variant|sql_params|like|smtp_reply|wave_header) echo 65536 ;;
    update_description|mail_message) echo 32768 ;;
    web_request|dropped_url) echo 8192 ;;
    profile_answer|charset_detect) echo 65536 ;;
    catalogue_answer) echo 262144 ;;
    *) echo 4096 ;;
  esac
}

run_fuzz_targets() { # seconds, target names (none: all)
  local seconds="$1" failed=() dir="$root/build/fuzz"
  shift
  local targets=("$@")
  if [ ${#targets[@]} -eq 0 ]; then
    for target in "$dir"/fuzz/fuzz_*; do [ -x "$target" ] && targets+=("${target##*/fuzz_}"); done
  fi
  mkdir -p "$dir/artifacts"
  for name in "${targets[@]}"; do
    local target="$dir/fuzz/fuzz_$name"
    if [ ! -x "$target" ]; then
      echo "No fuzz target '$name' (the targets are fuzz/<name>_fuzz.cpp)" >&2
      failed+=("$name")
      continue
    fi
    local corpus="$dir/corpus/$name"
    "$root/fuzz/seeds.sh" "$name" "$corpus"
    echo "== fuzz_$name for ${seconds}s"
    # len_control lower than its default lets inputs grow to max_len within a short run.
    "$target" -max_total_time="$seconds" -max_len="$(fuzz_max_len "$name")" -len_control=10 \
      -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" "$corpus" \
      || failed+=("$name")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzz targets with findings: ${failed[*]} (inputs in $dir/artifacts)" >&2
    return 1
  fi
}

mode="${1:-test}"
case "$mode" in
  fuzz) install_missing "${packages[@]}" "${fuzz_packages[@]}" ;;
  profile) install_missing "${packages[@]}" "${profile_packages[@]}" ;;
  bench) install_missing "${packages[@]}" "${bench_packages[@]}" ;;
  *) install_missing "${packages[@]}" ;;
esac
case "$mode" in
  deps) ;;
  test)
    configure_build "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"
    ;;
  tsan)
    configure_build "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_TSAN=ON
    # Qt's own threads are not built for ThreadSanitizer: the windows' tests run in the other modes.
    ctest --test-dir "$root/build/tsan" --output-on-failure -j "$jobs" -LE '^ui$'
    ;;
  run)
    configure_build "$root/build/program" -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF
    [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
    # QtWebEngine refuses to start as root without its sandbox switched off.
    [ "$(id -u)" -eq 0 ] && export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --no-sandbox --disable-gpu"
    exec "$root/build/program/ui/tidewell" "${@:2}"
    ;;
  bench)
    # The start-up benchmark starts the program: the windows are built too.
    configure_build "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF -DTIDEWELL_BENCH=ON
    pin=()
    [ -n "${TIDEWELL_BENCH_CORE:-}" ] && pin=(taskset -c "$TIDEWELL_BENCH_CORE")
    for b in "$root"/build/release/bench/bench_*; do
      [ -x "$b" ] || continue
      # The start-up benchmark pins the programs it starts, not itself.
      if [ "${b##*/}" = bench_startup ]; then "$b"; else "${pin[@]}" "$b"; fi
    done
    ;;
  profile)
    configure_build "$root/build/profile" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" \
      -DTIDEWELL_TESTS=OFF -DTIDEWELL_BENCH=ON -DTIDEWELL_UI=OFF
    out="$root/build/profile/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$root/build/profile/bench/bench_${2:-cursor}" \
      --benchmark_filter="${3:-.}" --benchmark_repetitions=1 --benchmark_min_time=0
    callgrind_annotate --inclusive=yes "$out" | head -80
    ;;
  fuzz)
    seconds="${2:-60}"
    [[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: seconds must be a number, not '$seconds'" >&2; exit 2; }
    configure_build "$root/build/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_FUZZ=ON -DTIDEWELL_TESTS=OFF -DTIDEWELL_UI=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    run_fuzz_targets "$seconds" "${@:3}"
    ;;
  *) echo "usage: scripts/dev.sh [test|tsan|run [args]|bench|profile [bench [filter]]|deps|fuzz [seconds [target...]]]" >&2; exit 2 ;;
esac
