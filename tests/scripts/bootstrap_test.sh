#!/usr/bin/env bash
# scripts/bootstrap on a machine that has everything prints nothing and runs no
# package tool; with a package missing it installs exactly that one.
set -euo pipefail
bootstrap="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every package tool and sudo is replaced by a recorder.
mkdir "$work/bin"
for tool in apt apt-get apt-cache dpkg dpkg-query sudo aptitude; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
export PATH="$work/bin:$PATH" TMPDIR="$work"

fail() { echo "FAIL: $*"; exit 1; }

# 1. Everything present (the real status file after a first run): twice silent.
for run in 1 2; do
  out="$("$bootstrap" 2>&1)" || fail "run $run exited $?: $out"
  [ -z "$out" ] || fail "run $run printed: $out"
  [ ! -e "$work/calls" ] || fail "run $run called: $(cat "$work/calls")"
done

# 2. A status file without libjsoncpp-dev:
#    exactly the missing package is installed.
awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^Package: libjsoncpp-dev\n/' /var/lib/dpkg/status >"$work/status"
export DPKG_STATUS_FILE="$work/status"
out="$("$bootstrap" 2>&1)" || fail "install run exited $?: $out"
grep -q "installing libjsoncpp-dev" <<<"$out" || fail "install run printed: $out"
grep -q "apt-get install .*libjsoncpp-dev" "$work/calls" || fail "no install call: $(cat "$work/calls")"
if grep "apt-get install" "$work/calls" | grep -q "cmake"; then fail "installed a present package"; fi

echo "bootstrap: silent when complete, installs only what is missing"
