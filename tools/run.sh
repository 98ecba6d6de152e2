#!/usr/bin/env bash
# Runs the agent program in a private root and prints what happened.
#
# Stages a root under /tmp (the tests' written kestrun.ini, marllog.properties and the scanner's
# fenn.ini), builds the program when needed, then runs the command-line commands that work
# so far: the version, an unknown option and a command that needs the daemon.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

# Set-up on a fresh machine, then an up-to-date build of the program and its data.
[ -x build/kestrun ] || bash tools/setup.sh
cmake -S . -B build >/dev/null &&
  cmake --build build -j "$(nproc)" --target kestrun provix orl_catalogs vask7ssl vask7km vask7kjni vask7pyras \
    >/dev/null || exit 1

root=$(mktemp -d /tmp/krunXXXXXX)
# The log semaphore of this run is private to it and removed at the end.
semkey=$(( 0x6b720000 + $$ % 65536 ))
trap 'ipcrm -S "$semkey" 2>/dev/null; rm -rf "$root"' EXIT
mkdir -p "$root/etc/fenn" "$root/agent"
# The agent's installed files (program, conversion tables, catalogues) under agent_base_dir.
cmake --install build --prefix "$root/agent" >/dev/null || exit 1
sed "s/^agentHandler.MPFileSemKey=.*/agentHandler.MPFileSemKey=$semkey/" \
  "$src/data/marllog.properties" > "$root/etc/marllog.properties"
cat > "$root/etc/fenn/fenn.ini" <<INI
FENN_HomeDirectory=$root/fenn
FENN_Version=1.0.0.0
INI
# The tests' written kestrun.ini, with this root's directories and the local server.
sed -e "s|^server = .*|server = 127.0.0.1|" \
  -e "s|^agent_base_dir = .*|agent_base_dir = $root/agent|" \
  -e "s|^agent_base_data_dir = .*|agent_base_data_dir = $root/data|" \
  -e "s|^halvard_common_dir = .*|halvard_common_dir = $root/common|" \
  -e "s|^agent_temp_dir = .*|agent_temp_dir = $root/tmp|" \
  "$src/tests/fixtures/conf/kestrun.ini" > "$root/etc/kestrun.ini"

echo "Private root: $root (KESTRUN_SYSROOT)"
run() {
  echo
  echo "\$ kestrun $*"
  KESTRUN_SYSROOT="$root" "$root/agent/kestrun" "$@" </dev/null
  echo "[exit status $?]"
}
run -v
run -bogus
run -p
run -e
echo
echo "Working directories made by the start-up:"
(cd "$root" && find agent data tmp -type d -not -path 'agent/codeset*' -not -path 'agent/nls*' \
  -not -path 'agent/utilities*' -printf '  %m %p\n' | sort -k2)
echo
echo "Log files under the common log directory:"
(cd "$root/common" 2>/dev/null && find . -type f -printf '  %m %s bytes %P\n' | sort -k4)
msg=$(find "$root/common" -name msg_CLI.log 2>/dev/null | head -1)
if [ -n "$msg" ]; then
  echo
  echo "Last record of msg_CLI.log:"
  tail -c 600 "$msg" | sed 's/^/  /'
fi
