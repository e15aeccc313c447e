#!/bin/sh
# Takes docs/main_window.png: runs the staged program under Xvfb (96 dpi, no
# window manager), lets the warning box be answered and the splash pass, then
# captures the screen and crops it to the main window.
#   docs/take_screenshot.sh [build folder]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shot=$(mktemp -d)
XDG_CONFIG_HOME=$shot xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" sh -c "
    cd '$build/stage/bin'
    LUMBRELLE_TEST_DRIVER=accept-boxes ./lumbrelle & pid=\$!
    sleep 9
    import -window root '$shot/screen.png'
    kill \$pid
"
# The window is 624x629 and centred on the 1024x768 screen.
convert "$shot/screen.png" -crop 624x629+200+69 +repage "$top/docs/main_window.png"
rm -rf "$shot"
echo "$top/docs/main_window.png"
