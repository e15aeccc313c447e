#!/usr/bin/env bash
# Installs the build with shared system hierarchies as the prefix and expects
# each to be refused, with the reason and before a single file is written;
# then installs with the package's own prefix, which must go through. Every
# install goes below a temporary DESTDIR, so the machine is never touched.
# Usage: install_prefix_check.sh <build folder> <cmake>
set -euo pipefail
build=$1
cmake=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

prefixes=(/usr /usr/ /usr/local / /opt)
[ -n "${HOME:-}" ] && prefixes+=("$HOME/.local")
for prefix in "${prefixes[@]}"; do
    dest="$work/refused"
    mkdir -p "$dest"
    if out=$(DESTDIR="$dest" "$cmake" --install "$build" --prefix "$prefix" 2>&1); then
        echo "FAIL: prefix '$prefix' was accepted"; failed=1
    elif ! grep -q "Refusing the installation prefix" <<<"$out"; then
        echo "FAIL: prefix '$prefix' failed without saying why:"; echo "$out"; failed=1
    fi
    if [ -n "$(find "$dest" -mindepth 1 -print -quit)" ]; then
        echo "FAIL: prefix '$prefix' left files behind:"; find "$dest" -mindepth 1; failed=1
    fi
    rm -rf "$dest"
done

dest="$work/package"
if ! out=$(DESTDIR="$dest" "$cmake" --install "$build" --prefix /opt/lumbrelle 2>&1); then
    echo "FAIL: prefix /opt/lumbrelle was refused:"; echo "$out"; failed=1
else
    for f in bin/lumbrelle bin/quorvex.avi help/Lumbrelle.chm lib/lumbrelle/hhctrl.ocx; do
        [ -f "$dest/opt/lumbrelle/$f" ] || { echo "FAIL: /opt/lumbrelle/$f missing"; failed=1; }
    done
fi

[ "$failed" -eq 0 ] && echo "ok: shared prefixes refused, /opt/lumbrelle installed"
exit "$failed"
