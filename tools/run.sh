#!/usr/bin/env bash
# The agent's main job in a private root, against the bundled test server and scanner stand-in.
#
# Builds what it needs, installs the agent with provix from a response file into a root under
# /tmp (KESTRUN_SYSROOT), which starts the daemon and registers it with the test server; then
# has the agent download its parameters, scan this host and upload, prints what the server
# received and the agent's schedule, stops the daemon, removes its boot links and the root,
# and stops the server. Nothing is left running.
set -uo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

# Set-up on a fresh machine, then an up-to-date build of the programs the install copies.
[ -x build/kestrun ] || bash tools/setup.sh || exit 1
cmake -S . -B build >/dev/null &&
  cmake --build build -j "$(nproc)" --target kestrun provix orl_catalogs vask7ssl vask7km \
    vask7kjni vask7pyras fennhw fenninst >/dev/null || exit 1

root=$(mktemp -d /tmp/krunXXXXXX)
inst="$root/opt/kestrun"
data="$root/var/kestrun"
server_dir="$root/server"
semkey=$(( 0x6b720000 + $$ % 65536 ))
server_pid=
export KESTRUN_SYSROOT="$root"

agent() {
  "$inst/kestrun" "$@" </dev/null
}
cleanup() {
  if [ -S "$data/clisock" ]; then agent -e >/dev/null 2>&1; fi
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  ipcrm -S "$semkey" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

# The install tree as an installation medium would put it: the agent base directory.
cmake --install build --prefix "$inst" >/dev/null || exit 1
# This run's log semaphore and common log directory stay inside the root.
sed -i "s/^agentHandler.MPFileSemKey=.*/agentHandler.MPFileSemKey=$semkey/" \
  "$inst/utilities/default/marllog.properties"
mkdir -p "$root/etc/corvane/halvard/common/cfg" "$root/etc/init.d" "$root/etc/rc0.d" \
  "$root/etc/rc1.d" "$root/etc/rc2.d" "$server_dir/record"
echo "halvard_common_dir=$root/common" > "$root/etc/corvane/halvard/common/cfg/log.properties"

# The test server: every service answered "ok"; the parameter set of this run.
cat > "$server_dir/script.json" <<'JSON'
{
  "default": {"control": [0, 0, 0, ""]},
  "services": {
    "8": {"lines": ["swScanCalendar=*,*,*,*,*", "hwScanCalendar=*,*,*,*,*"],
          "control": [0, 0, 0, ""]}
  }
}
JSON
python3 tests/peers/inventory_server.py --script "$server_dir/script.json" \
  --record-dir "$server_dir/record" > "$server_dir/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$server_dir/port" ] && break; sleep 0.05; done
port=$(cut -d' ' -f1 < "$server_dir/port")
[ -n "$port" ] || { echo "the test server did not start"; exit 1; }

cat > "$root/response_file.txt" <<RSP
MessageHandlerAddress=127.0.0.1
Port=$port
SecurityLevel=0
FENNInstallPath=$root/opt/fenn
AgentTempPath=$root/tmp/vetra
RSP

echo "Private root: $root (KESTRUN_SYSROOT); test server on 127.0.0.1:$port"
step() {
  echo
  echo "\$ $*"
  "$@" </dev/null
  echo "[exit status $?]"
}
step "$inst/provix" "$inst/" "$data/" "$root/response_file.txt"
step agent -param "$inst/"
step agent -sw
step agent -hw

echo
echo "What the server received:"
python3 - "$server_dir/record" <<'PY'
import json, os, re, sys
names = {"1": "Ping", "2": "Plugin", "8": "Download Parameters", "12": "SelfUpdate",
         "25": "Upload Data", "26": "Download File"}
try:
    lines = open(os.path.join(sys.argv[1], "requests.jsonl")).read().splitlines()
except OSError:
    lines = []
for line in lines:
    r = json.loads(line)
    service = r.get("service") or "-"
    print("  %s %s service %s %s, %d bytes" % (r["method"], r["target"], service,
                                               names.get(service, ""), r["body_size"]))
    for part in (r.get("parts") or [])[1:]:
        disposition = dict(part["headers"]).get("Content-Disposition", "")
        m = re.search(r'name="([^"]*)"; filename="([^"]*)"', disposition)
        if m:
            print("      %s: %s, %d bytes" % (m.group(1), m.group(2), part["size"]))
PY

step env LC_ALL=C "$inst/kestrun" -cmds
step agent -e
step agent -r
left=0
for e in /proc/[0-9]*/environ; do
  d=${e%/environ}
  [ "$(readlink "$d/exe" 2>/dev/null)" = "$inst/kestrun" ] && left=$((left + 1))
done
echo
echo "Agent processes left: $left"
[ "$left" -eq 0 ]
