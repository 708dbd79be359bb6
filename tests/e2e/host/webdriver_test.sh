#!/usr/bin/env bash
# WebKitWebDriver drives the real host: a session opens a window of its own, loads an
# application page, runs script in it and calls a command through the page.
set -euo pipefail
host_exe=$1
work=$(mktemp -d)
trap 'kill $driver 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$port" > "$work/driver.log" 2>&1 &
driver=$!
for _ in $(seq 100); do curl -s "localhost:$port/status" >/dev/null && break; sleep 0.1; done
api() { curl -s --max-time 60 -X "$1" "localhost:$port$2" ${3:+-d "$3"}; }
session=$(api POST /session '{"capabilities":{"alwaysMatch":{"webkitgtk:browserOptions":{"binary":"'"$host_exe"'","args":["--automation"]}}}}')
id=$(printf %s "$session" | python3 -c 'import json,sys; print(json.load(sys.stdin)["value"]["sessionId"])')
api POST "/session/$id/url" '{"url":"app://localhost/index.html"}' >/dev/null
seen=$(api POST "/session/$id/execute/sync" '{"script":"return [location.href, window.__webhost.label, window.__TEST_TARGET__]","args":[]}')
pong=$(api POST "/session/$id/execute/async" '{"script":"const done = arguments[0]; fetch(__webhost.ipcBase + \"ping\", {method: \"POST\", body: \"{}\"}).then(r => r.text()).then(done)","args":[]}')
api DELETE "/session/$id" >/dev/null || true
expected_seen='{"value":["app://localhost/index.html","automation-1","linux"]}'
[ "$seen" = "$expected_seen" ] || { echo "page saw: $seen"; exit 1; }
[ "$pong" = '{"value":"\"pong\""}' ] || { echo "command answered: $pong"; exit 1; }
echo "webdriver session drove the host"
