# Sourced by the bench scripts: starts one headless Chromium with a fresh profile, sets
# `port` to its DevTools port and stops it (and removes the profile) when the script exits.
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
