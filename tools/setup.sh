#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those that are missing)
# and generates the locales that the tests use.
#   tools/setup.sh          the packages of the native build
#   tools/setup.sh --m32    also the i386 packages of the 32-bit build
#   tools/setup.sh --fuzz   also clang and its libFuzzer
set -euo pipefail

packages=(cmake make g++ libgtest-dev libssl-dev openssl python3 tinyproxy zip unzip
          unicode-data locales procps libbenchmark-dev zlib1g-dev)
if [ "${1:-}" = "--m32" ]; then
  # The i386 libraries are Multi-Arch "same": apt installs them at the version of their
  # amd64 twins, upgrading both together when needed; --no-remove below refuses any plan
  # that would take a 64-bit package away.
  packages+=(g++-multilib libssl-dev:i386 libgtest-dev:i386 zlib1g-dev:i386)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    dpkg --add-architecture i386
  fi
elif [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null
  # The 64-bit twins of i386 packages go into the same call, so both move in step.
  twins=()
  for p in "${missing[@]}"; do
    if [ "${p%:i386}" != "$p" ]; then twins+=("${p%:i386}"); fi
  done
  apt-get install -y -q --no-install-recommends --no-remove "${missing[@]}" "${twins[@]}" </dev/null
fi

# Locales used by the tests: UTF-8 ones and a single-byte one.
need_locale() {
  locale -a 2>/dev/null | grep -qix "$1"
}
gen=0
for l in "en_US.UTF-8 UTF-8" "de_DE.ISO-8859-1 ISO-8859-1" "de_DE.UTF-8 UTF-8"; do
  name=${l%% *}
  short=$(echo "$name" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/; s/iso-8859-1/iso88591/')
  if ! need_locale "$short"; then
    grep -qxF "$l" /etc/locale.gen 2>/dev/null || echo "$l" >> /etc/locale.gen
    gen=1
  fi
done
if [ $gen = 1 ]; then
  locale-gen </dev/null >/dev/null
fi
