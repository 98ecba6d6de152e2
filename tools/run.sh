#!/usr/bin/env bash
# Runs the agent program in a private root and prints what happened.
#
# Stages a root under /tmp (a complete kestrun.ini, marllog.properties and the scanner's
# fenn.ini), builds the program when needed, then runs the command-line commands that work
# so far: the version, an unknown option and a command that needs the daemon.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

# Set-up on a fresh machine, then an up-to-date build of the program and its data.
[ -x build/kestrun ] || bash tools/setup.sh
cmake -S . -B build >/dev/null &&
  cmake --build build -j "$(nproc)" --target kestrun orl_catalogs >/dev/null || exit 1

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
cat > "$root/etc/kestrun.ini" <<INI
agent_version = 7.2.0.4
agentid = %AGENT_ID
scan_group = group1
organization = org1
server = 127.0.0.1
port = 9988
path = /server
security_level = 0
secure_port = 9999
client_auth_secure_port = 9977
fips_enabled = n
use_proxy = n
proxy = none
proxy_port = 3128
trace_level = MIN
trace_size = 1048576
trace_files = 6
msglog_size = 1048576
msglog_files = 6
agent_base_dir = $root/agent
agent_base_data_dir = $root/data
halvard_common_dir = $root/common
agent_temp_dir = $root/tmp
scan_exclude_dirs =
assume_auto_fs = none
userdata1 =
userdata2 =
userdata3 =
dsd_enabled = n
INI

echo "Private root: $root (KESTRUN_SYSROOT)"
run() {
  echo
  echo "\$ kestrun $*"
  KESTRUN_SYSROOT="$root" "$root/agent/bin/kestrun" "$@" </dev/null
  echo "[exit status $?]"
}
run -v
run -bogus
run -p
run -e
echo
echo "Working directories made by the start-up:"
(cd "$root" && find agent data tmp -type d -not -path 'agent/codeset*' -not -path 'agent/nls*' \
  -not -path 'agent/bin' -printf '  %m %p\n' | sort -k2)
echo
echo "Log files under the common log directory:"
(cd "$root/common" 2>/dev/null && find . -type f -printf '  %m %s bytes %P\n' | sort -k4)
msg=$(find "$root/common" -name msg_CLI.log 2>/dev/null | head -1)
if [ -n "$msg" ]; then
  echo
  echo "Last record of msg_CLI.log:"
  tail -c 600 "$msg" | sed 's/^/  /'
fi
