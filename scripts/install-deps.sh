#!/usr/bin/env bash
# Installs the Debian packages that building and testing keepctl need, only
# those that are missing. Uses sudo when not run as root.
# Usage: scripts/install-deps.sh [fuzz]  (fuzz: also clang and its fuzzer runtime)
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libcli11-dev nlohmann-json3-dev libyaml-cpp-dev libcurl4-openssl-dev
  libsodium-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pytest python3-pexpect python3-pyte
  bash zsh fish
)

# `make fuzz` builds with clang; its libFuzzer and sanitizer runtimes are a
# package of their own.
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang-16 libclang-rt-16-dev) ;;
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
