#!/bin/sh
# Takes docs/help_viewer.png and docs/about_window.png: builds the small
# program that opens the help viewer (through the viewer module, on the staged
# help file) and the About window, and runs it under Xvfb (96 dpi, no window
# manager), where it grabs each window from the screen.
#   docs/take_help_screenshots.sh [build folder]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target help_screenshots
XDG_CONFIG_HOME=$(mktemp -d) xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" \
    "$build/tests/ui/help/help_screenshots" "$build/stage" "$top/docs"
echo "$top/docs/help_viewer.png $top/docs/about_window.png"
