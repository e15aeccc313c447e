#!/usr/bin/env bash
# Installs everything Lumbrelle needs to build, run and test on Debian 12.
# Safe to run again: packages already installed are skipped, and apt is only
# touched when something is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ make cmake ninja-build pkg-config
  # UI and help viewer
  qt6-base-dev libgl-dev libchm-dev fp-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # command-line programs: argument parsing, JSON output, TLS, RELP
  libcli11-dev nlohmann-json3-dev libssl-dev openssl librelp-dev
  # reference syslog receiver for the network tests, with its TLS and RELP modules
  rsyslog rsyslog-openssl rsyslog-relp
  # looking at the running program
  xvfb xauth imagemagick openbox x11-utils chromium
  # format check, and Debian's package checker for the package test
  clang-format lintian
  # sanitizers and fuzzing
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
