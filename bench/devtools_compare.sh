#!/usr/bin/env bash
# Starts one headless Chromium with a fresh profile, runs devtools_bench and the node client
# against it in the same run, prints both JSON results and stops the browser.
#
#   bench/devtools_compare.sh BUILD_DIR [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: devtools_compare.sh BUILD_DIR [ROUNDS]}
rounds=${2:-2000}
source "$root/bench/headless_chromium.sh"

"$build/bench/devtools_bench" --port "$port" --rounds "$rounds"
node "$root/bench/devtools_node_bench.js" --port "$port" --rounds "$rounds"
