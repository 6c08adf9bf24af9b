#!/usr/bin/env bash
# After a crash the services' pid files name a pid that still passes "kill -0"
# (a zombie, or a pid the system gave to another program) and their socket
# files are still there, with nobody listening. status must say "not running",
# and start must start them and return only once they answer on their sockets.
set -euo pipefail
machine="$1"
bin="$2"
root="$(mktemp -d)"
export NORVANE_ROOT="$root" NORVANE_BIN_DIR="$bin" NORVANE_TEST_HOOKS=1
holders=()
cleanup() {
  "$machine" stop >/dev/null 2>&1 || true
  for pid in "${holders[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

run="$root/run/norvane"
mkdir -p "$run/machine"

# A zombie: a child of a process that never reaps it.
bash -c 'sleep 0 & echo $! >"$1"; exec sleep 300' _ "$root/zombie" &
holders+=($!)
for ((i = 0; i < 100; i++)); do
  [ -s "$root/zombie" ] && grep -q '^State:.*Z' "/proc/$(cat "$root/zombie")/status" 2>/dev/null && break
  sleep 0.05
done
zombie="$(cat "$root/zombie")"
grep -q '^State:.*Z' "/proc/$zombie/status" || fail "no zombie to test with"
# A pid the system gave to another program.
sleep 300 &
other=$!
holders+=($other)

echo "$zombie" >"$run/machine/service.pid"
echo "$other" >"$run/NorvaneSettingsCompanion.pid"
# Socket files of the crashed services, nobody listening.
for name in NorSysSupSvc "{7C4507F6-494A-47DF-9C6E-39F434FE85E2}"; do
  (cd "$run" && python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
      "{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_$name")
done

set +e
out="$("$machine" status)"
code=$?
set -e
[ "$code" -ne 0 ] || fail "status succeeded with nothing running: $out"
grep -q "service    not running" <<<"$out" || fail "status of the crashed service: $out"
grep -q "companion  not running" <<<"$out" || fail "status of the crashed companion: $out"

out="$("$machine" start)" || fail "start: $out"
grep -q "service    running (pid " <<<"$out" || fail "service after start: $out"
grep -q "companion  running (pid " <<<"$out" || fail "companion after start: $out"
grep -q "service    running (pid $zombie)" <<<"$out" && fail "the zombie's pid taken for the service: $out"
# Right after start returns, the service answers a client.
set +e
"$bin/norvanectl" get AutoBoot >/dev/null 2>"$root/ctl.err"
code=$?
set -e
[ "$code" -ne 3 ] || fail "the service does not answer after start: $(cat "$root/ctl.err")"
# The unrelated program keeps running through start and stop.
"$machine" stop >/dev/null
kill -0 "$other" 2>/dev/null || fail "the program that got the companion's old pid was ended"
echo "machine: a crashed service's pid and socket file are not taken for a running service"
