#!/usr/bin/env bash
# Benchmark, not a test: one local inventory of this host (software scan after the cache
# reset, hardware scan, both staged for upload) through the scanner stand-in, timed with its
# peak memory, side by side with Debian's fusioninventory-agent --local, which this script
# installs (apt-get, non-interactive) when it is missing. Prints both and the ratios.
#   tools/bench_inventory.sh [--runs N] [--peer-runs N] [--no-peer]
set -euo pipefail
cd "$(dirname "$0")/.."

# ---------------------------------------------------------------------------------------
# SWITCH: the agent's own path. Empty: the bench runs the stand-in programs itself with the
# agent's argument vectors, working directory and LD_LIBRARY_PATH, and stages as the agent
# does. Set it to the command of the agent's local inventory (for example a script that runs
# "kestrun -sw" and "kestrun -hw" in a staged root) to time that command instead:
#   AGENT_INVENTORY="/path/to/agent_inventory.sh" tools/bench_inventory.sh
AGENT_INVENTORY=${AGENT_INVENTORY:-}
# ---------------------------------------------------------------------------------------

peer=1
for a in "$@"; do
  [ "$a" = "--no-peer" ] && peer=0
done
if [ $peer = 1 ] && ! command -v fusioninventory-agent >/dev/null; then
  echo "bench: installing fusioninventory-agent"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null >/dev/null
  apt-get install -y -q --no-install-recommends fusioninventory-agent </dev/null >/dev/null
  # Only the bench runs it: no background service.
  systemctl disable --now fusioninventory-agent >/dev/null 2>&1 || true
fi

cmake -S . -B build >/dev/null
cmake --build build -j3 --target inventory_bench fennhw fenninst >/dev/null
args=(--fenn build/utilities/fenn --defaults build/scanner_default "$@")
if [ -n "$AGENT_INVENTORY" ]; then
  # shellcheck disable=SC2206
  args+=(--agent $AGENT_INVENTORY)
fi
exec build/tests/bench/inventory_bench "${args[@]}"
