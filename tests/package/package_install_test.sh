#!/usr/bin/env bash
# The Debian package as a person installs it: built from this build tree,
# checked by lintian, installed with dpkg into a fresh machine root (its
# maintainer scripts run without a chroot and apply the package's sysusers and
# tmpfiles configuration to that root), then the installed programs run there
# against the simulated firmware: the service as root, norvanectl and the
# settings window as an unprivileged desktop user in the group "norvane".
# Purging the package leaves the root as it was.
# Usage: package_install_test.sh BUILD_DIR   (root only; exit 77 = skipped)
set -euo pipefail
build="$(cd "$1" && pwd)"
bin="$build/bin"
if [ "$(id -u)" -ne 0 ]; then
  echo "package install test skipped: it installs with dpkg and runs programs as another user, which needs root"
  exit 77
fi
desk=norvane-desk

work="$(mktemp -d /tmp/norvane-package-XXXXXX)"
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The host's group and desktop user (the installed-machine tests use the same).
getent group norvane >/dev/null || groupadd --system norvane
id "$desk" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin -G norvane "$desk"
id -nG "$desk" | tr ' ' '\n' | grep -qx norvane || usermod -aG norvane "$desk"

# 1. The package.
(cd "$build" && cpack -G DEB -B "$work/dist" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/dist/norvane-settings_*_*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends):'

# 2. lintian: no errors (warnings are fixed or overridden with a reason in the package).
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log" || fail "lintian found errors"
else
  fail "lintian is missing (scripts/bootstrap installs it)"
fi

# 3. A fresh machine root with dpkg's database, and the host's group in it, so
#    that the root's files carry the group the host's users are in.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/run" "$root/var/log"
touch "$root/var/lib/dpkg/status"
getent group norvane >"$root/etc/group"
before="$work/before.txt"
(cd "$root" && find . | sort) >"$before"
dpkg --root="$root" --force-script-chrootless --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }

mode() { stat -c '%a %G' "$root$1"; }
[ "$(mode /var/lib/norvane/NorvaneSettings)" = "2775 norvane" ] || fail "data directory: $(mode /var/lib/norvane/NorvaneSettings)"
[ "$(mode /var/lib/norvane/power)" = "2775 norvane" ] || fail "power directory: $(mode /var/lib/norvane/power)"
[ "$(mode /run/norvane/mutex)" = "3775 norvane" ] || fail "firmware lock directory: $(mode /run/norvane/mutex)"
for f in usr/lib/norvane/NorvaneSettings usr/lib/norvane/NorvaneSystemSupportService usr/lib/norvane/norvanectl \
         usr/share/norvane/ini/UI_NVS_0409.ini usr/share/norvane/License.txt usr/bin/norvanectl \
         usr/lib/systemd/system/norvane-system-support.service usr/share/applications/com.norvane.NorvaneSettings.desktop \
         etc/xdg/autostart/com.norvane.NorvaneSystemSupportTray.desktop \
         usr/share/icons/hicolor/48x48/apps/com.norvane.NorvaneSettings.png; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done
[ ! -e "$root/usr/lib/norvane/NorvaneFirmwareSim" ] || fail "the simulator is not part of the package"
desktop-file-validate "$root/usr/share/applications/com.norvane.NorvaneSettings.desktop" \
  "$root/etc/xdg/autostart/com.norvane.NorvaneSystemSupportTray.desktop" || fail "desktop entries"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.norvane.NorvaneSettings.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "AppStream metadata"; }
# The units are verified in a copy of the installed files beside the host's own units (the targets they name).
verify="$work/verify"
mkdir -p "$verify/usr/lib/systemd" "$verify/etc"
cp -a "$root/usr/lib/norvane" "$verify/usr/lib/"
cp -a /usr/lib/systemd/system "$verify/usr/lib/systemd/"
cp -a "$root"/usr/lib/systemd/system/norvane-*.service "$verify/usr/lib/systemd/system/"
systemd-analyze verify --root="$verify" norvane-system-support.service norvane-settings-companion.service \
  >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
systemd-analyze security --root="$verify" --offline=true norvane-system-support.service >"$work/security.txt" 2>&1 || true

# 4. Run it: the simulated firmware (from the build tree) and the installed service as root.
export NORVANE_ROOT="$root"
"$bin/NorvaneFirmwareSim" serve --daemon >/dev/null
pids+=("$(cat "$root/run/norvane/NorvaneFirmwareSim.pid" 2>/dev/null || true)")
"$root/usr/lib/norvane/NorvaneSystemSupportService" >"$work/service.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  runuser -u "$desk" -- env NORVANE_ROOT="$root" "$root/usr/bin/norvanectl" get AutoBoot >/dev/null 2>&1 && break
  sleep 0.1
done
runuser -u "$desk" -- env NORVANE_ROOT="$root" "$root/usr/bin/norvanectl" set AutoBoot on ||
  { cat "$work/service.log"; fail "norvanectl set AutoBoot on, as the desktop user"; }
"$bin/NorvaneFirmwareSim" show | grep -A2 '"autoBoot"' | grep -q '"on" : true' || fail "the firmware did not take it"
[ "$(stat -c '%G' "$root/var/lib/norvane/NorvaneSettings/SettingsREZ.ini")" = norvane ] || fail "settings file group"

# The settings window of the user finds its strings in /usr/share/norvane: its title is the localized one.
# The desktop's runtime directory, as logind makes it at login.
install -d -m 0700 -o "$desk" -g "$(id -gn "$desk")" "$root/run/user/$(id -u "$desk")"
Xvfb :87 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
pids+=("$!")
runuser -u "$desk" -- env NORVANE_ROOT="$root" DISPLAY=:87 QT_QPA_PLATFORM=xcb LANG=C.UTF-8 HOME="$work" \
  "$root/usr/bin/norvane-settings" >"$work/window.log" 2>&1 &
window=$!
pids+=("$window")
"$bin/norvane_xshot" --display :87 --window "Norvane Settings" --out "$work/window.png" --timeout-ms 20000 >/dev/null ||
  { cat "$work/window.log"; fail "the installed window did not show its localized title"; }
kill "$window"; wait "$window" 2>/dev/null || true

# 5. Stop what runs, purge: the root is as it was (the system group stays, as groups do).
"$bin/NorvaneFirmwareSim" stop >/dev/null
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()
dpkg --root="$root" --force-script-chrootless --force-depends --purge norvane-settings >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --purge"; }
# Not the package's: dpkg's own files, the group (and sysusers' lock of the
# account files), the simulated machine's hardware (/sys, /proc) and the
# desktop's runtime directory this test made as logind would.
(cd "$root" && find . | sort |
  grep -v -E '^\./(var/lib/dpkg|var/log/dpkg\.log|etc/(group|gshadow|passwd|shadow)-?$|etc/\.pwd\.lock$|sys(/|$)|proc(/|$)|run/user(/|$))') \
  >"$work/after.txt"
grep -v -E '^\./(var/lib/dpkg|etc/group)' "$before" >"$work/before-filtered.txt"
diff "$work/before-filtered.txt" "$work/after.txt" || fail "files left after purge"
echo "package install test passed"
