#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with apt-get,
# finds each program's manual page, starts the installed program in debug
# mode and checks that its log reports the help viewer as installed with its
# version. Purges the package at the end and checks that none of its files
# are left.
# Usage: deb_install_check.sh <build folder> <cpack>
# Exit 77 (skipped) without apt-get, without root or password-less sudo, or
# when the package is already installed (then it is the machine owner's, not
# ours to replace).
set -euo pipefail
build=$1
cpack=$2

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
        sudo="sudo -n"
    else
        echo "skipped: installing a package needs root or password-less sudo"
        exit 77
    fi
fi
if ! command -v apt-get >/dev/null; then
    echo "skipped: no apt-get"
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
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=120 lumbrelle >/dev/null 2>&1 || true
    # What the program itself wrote is not the package's to remove.
    $sudo rm -f /opt/lumbrelle/bin/HHDebug.txt
    $sudo rmdir /opt/lumbrelle/bin /opt/lumbrelle 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && "$cpack" -G DEB --config CPackConfig.cmake -B "$work/package" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/package/lumbrelle_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

# Debian's package checker: any error or warning fails the package, except
# what the package's own overrides explain. Its remark that it runs as root
# is about this machine, not about the package.
if ! command -v lintian >/dev/null; then
    echo "lintian is not installed; scripts/setup.sh installs it"
    exit 1
fi
lintian_rc=0
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1) || lintian_rc=$?
lintian_out=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_out" || true)
if [ "$lintian_rc" -ne 0 ] || grep -q '^[EW]: ' <<<"$lintian_out"; then
    echo "lintian (exit $lintian_rc) found:"
    echo "$lintian_out"
    exit 1
fi
echo "lintian: no error or warning beyond the overridden ones"

cd "$work/package"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=120 ./lumbrelle_*.deb >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"; exit 1; }

for f in /opt/lumbrelle/bin/lumbrelle /opt/lumbrelle/help/Lumbrelle.chm /opt/lumbrelle/lib/lumbrelle/hhctrl.ocx \
         /opt/lumbrelle/bin/quorvex.avi /usr/share/applications/lumbrelle.desktop \
         /usr/share/icons/hicolor/48x48/apps/lumbrelle.png /etc/xdg/classes.conf /etc/xdg/quorvex/Lumbrelle.conf \
         /opt/lumbrelle/bin/lumbrelle-send /usr/share/doc/lumbrelle/copyright /usr/share/doc/lumbrelle/changelog.gz; do
    [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
# Each program has its manual page, found by name.
for page in lumbrelle lumbrelle-send lumbrelle-listen; do
    [ "$(man -w "$page" 2>/dev/null)" = "/usr/share/man/man1/$page.1.gz" ] || {
        echo "man finds no page for $page: '$(man -w "$page" 2>&1)'"; exit 1; }
done
# The command-line sender runs by name from the link in /usr/bin.
lumbrelle-send --version | grep -q '^lumbrelle-send ' || { echo "lumbrelle-send --version failed"; exit 1; }

# The receiver runs by name from the package: it listens, stops when idle
# and prints its report.
for f in /usr/bin/lumbrelle-listen; do
    [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
report=$(lumbrelle-listen --udp 0 --idle 0.2 --json 2>/dev/null) || { echo "lumbrelle-listen failed"; exit 1; }
[[ "$report" == *'"received":0'* ]] || { echo "unexpected lumbrelle-listen report: $report"; exit 1; }
echo "installed lumbrelle-listen runs: $report"

# The user's own settings must not hide the installed ones. The log goes to
# the program's folder, or to the temporary folder when the user cannot
# write there.
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen HOME="$work" TMPDIR="$work"
unset XDG_CONFIG_DIRS
if [ -w /opt/lumbrelle/bin ]; then log=/opt/lumbrelle/bin/HHDebug.txt; else log="$work/HHDebug.txt"; fi
lumbrelle /debug >"$work/program.log" 2>&1 &
program_pid=$!
# Bounded wait for the report: the program writes it at start-up and then
# runs until it is ended.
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

# Purging removes every file the package brought, its documents and its
# configuration included.
kill "$program_pid" 2>/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=""
packaged=$(dpkg-query -L lumbrelle)
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=120 lumbrelle >"$work/purge.log" 2>&1 || {
    cat "$work/purge.log"; exit 1; }
left=()
while IFS= read -r path; do
    if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then left+=("$path"); fi
done <<<"$packaged"
[ -e /usr/share/doc/lumbrelle ] && left+=(/usr/share/doc/lumbrelle)
[ ${#left[@]} -eq 0 ] || { echo "left after purge: ${left[*]}"; exit 1; }
echo "purged: none of its $(grep -c '' <<<"$packaged") paths left but shared folders"
