#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick when they are already there.
# With --with-clang also clang and its sanitizer and libFuzzer runtimes, for scripts/sanitize-and-fuzz.sh.
set -euo pipefail
pkgs=(g++ cmake make pkg-config git python3 libyaml-dev librust-blake3-dev libgtest-dev libcurl4-openssl-dev libssl-dev)
if [ "${1:-}" = "--with-clang" ]; then
  # Clang 19: the first of Debian's clangs whose C++23 mode the standard library's <expected> accepts.
  pkgs+=(clang-19 libclang-rt-19-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
