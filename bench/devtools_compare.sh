#!/usr/bin/env bash
# Starts one headless Chromium with a fresh profile, runs devtools_bench and the node client
# against it in the same run, prints both JSON results and stops the browser.
#
#   bench/devtools_compare.sh BUILD_DIR [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: devtools_compare.sh BUILD_DIR [ROUNDS]}
rounds=${2:-2000}
chromium=${CHROMIUM:-/usr/bin/chromium}

profile=$(mktemp -d)
args=(--headless=new --remote-debugging-port=0 --user-data-dir="$profile" --no-first-run
      --disable-background-networking --disable-component-update about:blank)
[[ $(id -u) == 0 ]] && args+=(--no-sandbox)
"$chromium" "${args[@]}" 2>/dev/null &
browser=$!
trap 'kill "$browser" 2>/dev/null; wait "$browser" 2>/dev/null; rm -rf "$profile"' EXIT

# The browser writes the port it chose into the profile.
for _ in $(seq 100); do
  [[ -s $profile/DevToolsActivePort ]] && break
  sleep 0.1
done
port=$(head -n1 "$profile/DevToolsActivePort")

"$build/bench/devtools_bench" --port "$port" --rounds "$rounds"
node "$root/bench/devtools_node_bench.js" --port "$port" --rounds "$rounds"
