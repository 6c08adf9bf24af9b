#!/usr/bin/env bash
# scripts/machine start gives the simulated machine a console user (the one who
# runs it), so programs started "as the console user" start; stop takes it away.
set -euo pipefail
machine="$1"
bin="$2"
root="$(mktemp -d)"
export NORVANE_ROOT="$root" NORVANE_BIN_DIR="$bin" NORVANE_TEST_HOOKS=1
cleanup() { "$machine" stop >/dev/null 2>&1 || true; rm -rf "$root"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

out="$("$machine" start)" || fail "start: $out"
grep -q "session    user $(id -un) at the console" <<<"$out" || fail "status after start: $out"
grep -qx "UID=$(id -u)" "$root/run/systemd/sessions/sim" || fail "session record: $(cat "$root/run/systemd/sessions/sim")"
grep -qx "ACTIVE=sim" "$root/run/systemd/seats/seat0" || fail "seat record"

# A program that starts another as the console user: the settings companion's
# road (NorvaneSettings -InitSvc -> the URI launcher as the console user).
err="$("$bin/NorvaneSettings" -InitSvc 2>&1 >/dev/null)" || fail "-InitSvc exited $?: $err"
if grep -q "no user is logged on at the console" <<<"$err"; then fail "no console user: $err"; fi

"$machine" stop >/dev/null
[ ! -e "$root/run/systemd/seats/seat0" ] || fail "seat record left after stop"

# A session record of someone else's (a test's) is left alone.
mkdir -p "$root/run/systemd/seats" "$root/run/systemd/sessions"
printf 'ACTIVE=c7\n' >"$root/run/systemd/seats/seat0"
"$machine" start >/dev/null || fail "second start"
grep -qx "ACTIVE=c7" "$root/run/systemd/seats/seat0" || fail "foreign seat record replaced"
[ ! -e "$root/run/systemd/sessions/sim" ] || fail "session written beside a foreign seat"
echo "machine: console session of the user who runs it"
