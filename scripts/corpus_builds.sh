#!/usr/bin/env bash
# Prints the corpus check's tables (tests/reader/FeedCharset_corpus_test.cpp of this tree) for the
# reader of each commit named and then for this tree as it is, so that a change to how text that
# names no charset is read can be held against what earlier builds read:
#   scripts/corpus_builds.sh COMMIT...
# For each commit, a git worktree under build/corpus-builds/<commit> (reused when there), its
# reader library built optimised by its own CMakeLists (tidewell_reader, Release, no tests, no
# program), and this tree's check compiled against that commit's headers and library. The check
# prints its tables and asserts nothing. Offline; everything is written under
# build/corpus-builds/, but for git's note of each worktree in the repository, which
# `git worktree prune` drops once the folder is gone. TIDEWELL_JOBS sets the build's jobs (3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/corpus-builds
jobs=${TIDEWELL_JOBS:-3}

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMIT..." >&2
  exit 2
fi

# The check's own headers, alone in a folder: the reader's tree may hold older ones of the same name.
mkdir -p "$out/include/tests"
rm -rf "$out/include/tests/support"
cp -r "$root/tests/support" "$out/include/tests/support"

# Builds the check against the reader of tree in build folder build, runs it, prints its tables
# under label.
measure() {
  local label=$1 tree=$2 build=$3
  for option in TIDEWELL_TESTS TIDEWELL_UI; do
    if ! grep -q "option($option " "$tree/CMakeLists.txt"; then
      echo "$label: its CMakeLists.txt has no option $option" >&2
      return 1
    fi
  done
  echo "== building the check against $label" >&2
  cmake -S "$root/scripts/corpus_check" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTIDEWELL_TESTS=OFF -DTIDEWELL_UI=OFF -DREADER_TREE="$tree" \
    -DCHECK_SOURCE="$root/tests/reader/FeedCharset_corpus_test.cpp" \
    -DCHECK_FIXTURES="$root/tests/fixtures" -DCHECK_INCLUDE="$out/include" >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j "$jobs" --target corpus_check >>"$build.log" 2>&1 ||
    { tail -40 "$build.log" >&2; return 1; }
  echo "==== $label"
  TZ='<+02>-2' "$build/corpus_check" --gtest_brief=1 | grep -v '^Running main() from'
  echo
}

status=0
for commit in "$@"; do
  hash=$(git -C "$root" rev-parse --verify --quiet "$commit^{commit}") || {
    echo "$commit: no such commit" >&2
    status=1
    continue
  }
  short=$(git -C "$root" rev-parse --short=7 "$hash")
  tree=$out/$short
  if [ -d "$tree" ]; then
    if [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$hash" ]; then
      echo "$tree is there but is no checkout of $short" >&2
      status=1
      continue
    fi
  else
    git -C "$root" worktree add --detach --quiet "$tree" "$hash"
  fi
  measure "$short ($(git -C "$root" log -1 --format='%cs, %s' "$hash" | cut -c1-80))" "$tree" "$out/build-$short" ||
    status=1
done

head=$(git -C "$root" rev-parse --short=7 HEAD)
changes=""
if [ -n "$(git -C "$root" status --porcelain -- reader)" ]; then changes=", with changes to reader/ not committed"; fi
measure "this tree (HEAD $head$changes)" "$root" "$out/build-tree" || status=1
exit $status
