#!/usr/bin/env bash
# bench_notify measures the toast against the recording notification server,
# which is built only with the tests. Without it the benchmark must say so and
# fail at once, not print the rounds that waited out their limit as figures.
set -euo pipefail
bench="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A copy in a directory of its own, beside the settings program but without
# the recording server.
cp "$bench" "$dir/bench_notify"
ln -s "$(dirname "$bench")/NorvaneSettings" "$dir/NorvaneSettings"
start=$SECONDS
set +e
out="$(timeout 60 "$dir/bench_notify" 2>&1)"
code=$?
set -e
[ "$code" -ne 0 ] || fail "exit status 0 without the recording server: $out"
[ "$code" -ne 124 ] || fail "still running after 60 s: $out"
grep -q "bench_notify cannot measure: .*/RecordingNotificationServer is missing" <<<"$out" || fail "no reason given: $out"
if grep -q "ratio to" <<<"$out"; then fail "figures printed: $out"; fi
[ $((SECONDS - start)) -lt 20 ] || fail "took $((SECONDS - start)) s"
echo "bench_notify: says it cannot measure and fails"
