#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, starts the installed
# program in debug mode and checks that its log reports the help viewer as
# installed with its version. Removes the package again afterwards.
# Usage: deb_install_check.sh <build folder> <cpack>
# Exit 77 (skipped) without root or apt-get, or when the package is already
# installed (then it is the machine owner's, not ours to replace).
set -euo pipefail
build=$1
cpack=$2

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "skipped: installing a package needs root and apt-get"
    exit 77
fi
if dpkg-query -W -f='${Status}' lumbrelle 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: a lumbrelle package is already installed on this machine"
    exit 77
fi

work=$(mktemp -d /tmp/lumbrelle-deb.XXXXXX)
program_pid=""
cleanup() {
    if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q lumbrelle >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && "$cpack" -G DEB --config CPackConfig.cmake -B "$work/package" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/lumbrelle_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

cd "$work/package"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./lumbrelle_*.deb >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"; exit 1; }

for f in /opt/lumbrelle/bin/lumbrelle /opt/lumbrelle/help/Lumbrelle.chm /opt/lumbrelle/lib/lumbrelle/hhctrl.ocx \
         /opt/lumbrelle/bin/quorvex.avi /usr/share/applications/lumbrelle.desktop \
         /usr/share/icons/hicolor/48x48/apps/lumbrelle.png /etc/xdg/classes.conf /etc/xdg/quorvex/Lumbrelle.conf; do
    [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done

# The user's own settings must not hide the installed ones.
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen HOME="$work"
unset XDG_CONFIG_DIRS
log=/opt/lumbrelle/bin/HHDebug.txt
rm -f "$log"
lumbrelle /debug >"$work/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 1 300); do
    if [ -f "$log" ] && [ "$(grep -c '' "$log")" -ge 27 ]; then break; fi
    if ! kill -0 "$program_pid" 2>/dev/null; then echo "the installed program ended early"; cat "$work/program.log"; exit 1; fi
    sleep 0.1
done
[ -f "$log" ] || { echo "no log at $log"; cat "$work/program.log"; exit 1; }
tr -d '\r' <"$log" | sed -n '20,22p'

version=$(tr -d '\r' <"$log" | sed -n 's/^_hhVerStr = *\t//p')
installed=$(tr -d '\r' <"$log" | sed -n 's/^_hhInstalled = *\t//p')
[ "$installed" = "YES" ] || { echo "viewer not reported as installed: '$installed'"; exit 1; }
[[ "$version" =~ ^2\.5\.0\.[0-9]+$ ]] || { echo "unexpected viewer version: '$version'"; exit 1; }
echo "installed program reports the viewer as installed, version $version"
