#!/bin/sh
# Rebuilds the generator and redraws every picture and the header animation
# into the repository: src/ui/resources/ and bin/quorvex.avi.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${TMPDIR:-/tmp}/lumbrelle-art-build
cmake -S "$top/tools/art" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
"$build/generate_art" "$top/src/ui/resources" "$top/bin/quorvex.avi"
