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
# The data directory is the install directory, as by default: the scanner's default
# configurations are found there.
data="$inst"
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

# The test server: every service answered "ok"; the parameter set of this run (the tests'
# set with one catalog and the scanner's default configurations as the announced files).
mkdir -p "$server_dir/files/Solaris"
printf 'PK catalog 1.0\n' > "$server_dir/files/Solaris/catalog_1.0.zip"
python3 - "$src" "$server_dir" <<'PY'
import json, os, sys
src, out = sys.argv[1], sys.argv[2]
edits = {"catalogMajorVersion": "1", "catalogMinorVersion": "0", "paramPeriod": "600"}
lines = []
for line in open(os.path.join(src, "tests/fixtures/params/params.txt")).read().splitlines():
    key = line.split("=", 1)[0]
    lines.append("%s=%s" % (key, edits[key]) if key in edits else line)
ok = [0, 0, 0, ""]
def config(kind, version):
    text = open(os.path.join(src, "data/scanner_default/marl_%s_config_default.xml" % kind)).read()
    return {"status": "200 OK", "headers": [["FileVersion", version], ["FileHash", "0"]],
            "lines": text.splitlines(), "control": ok}
script = {
    "default": {"control": ok},
    "download_dir": os.path.join(out, "files"),
    "services": {
        "8": {"lines": lines, "control": ok},
        "26/0": config("hw", "7.0"),
        "26/1": config("fullhw", "7.0"),
        "26/2": config("local_sw", "3.0"),
        "26/5": {"status": "302 Found",
                 "headers": [["FileVersion", "1.0"], ["FileHash", "0"],
                             ["Location", "http://127.0.0.1:{PORT}/Solaris/catalog_1.0.zip"]],
                 "body": ""},
    },
}
json.dump(script, open(os.path.join(out, "script.json"), "w"), indent=1)
PY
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
failed=0
step() {
  echo
  echo "\$ $*"
  "$@" </dev/null
  local rc=$?
  echo "[exit status $rc]"
  return $rc
}
# Install (the daemon starts and registers), then the parameters, a software scan and a
# hardware scan, each uploaded; every step must succeed.
step "$inst/provix" "$inst/" "$data/" "$root/response_file.txt" || failed=1
step agent -param "$inst/" || failed=1
step agent -sw || failed=1
step agent -hw || failed=1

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
seen = set()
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
            seen.add(m.group(1))
    seen.add(names.get(service, ""))
missing = [n for n in ("Plugin", "Download Parameters", "Download File", "SW Scan", "HW Scan")
           if n not in seen]
if missing:
    print("  missing: " + ", ".join(missing))
sys.exit(1 if missing else 0)
PY
[ $? -eq 0 ] || failed=1

step env LC_ALL=C "$inst/kestrun" -cmds || failed=1
step agent -e
[ $? -eq 5 ] || failed=1
step agent -r || failed=1
left=0
for e in /proc/[0-9]*/environ; do
  d=${e%/environ}
  [ "$(readlink "$d/exe" 2>/dev/null)" = "$inst/kestrun" ] && left=$((left + 1))
done
echo
echo "Agent processes left: $left"
[ "$left" -eq 0 ] || failed=1
[ $failed -eq 0 ] && echo "Main job done." || echo "Main job FAILED."
exit $failed
