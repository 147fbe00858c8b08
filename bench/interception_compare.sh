#!/usr/bin/env bash
# Starts one headless Chromium with a fresh profile, runs interception_bench against it with
# the node client as the peer in the same run, prints the JSON result and stops the browser.
#
#   bench/interception_compare.sh BUILD_DIR [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: interception_compare.sh BUILD_DIR [ROUNDS]}
rounds=${2:-9}
source "$root/bench/headless_chromium.sh"

"$build/bench/interception_bench" --port "$port" --rounds "$rounds" \
  --node-peer "$root/bench/interception_node_peer.js"
