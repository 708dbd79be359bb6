#!/usr/bin/env bash
# WebKitWebDriver drives the real host: a session opens a window of its own, loads an
# application page, runs script in it and calls a command through the page.
set -euo pipefail
host_exe=$1
work=$(mktemp -d)
export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The driver runs in a process group of its own with everything it starts (the host and its
# web processes). Clean-up ends that group and waits until none of it is left before the
# private home goes: the web process writes its caches there until it ends.
set -m
WebKitWebDriver --port=0 > "$work/driver.log" 2>&1 &
driver=$!
set +m
cleanup() {
  kill -TERM -- "-$driver" 2>/dev/null || true
  for _ in $(seq 500); do kill -0 -- "-$driver" 2>/dev/null || break; sleep 0.02; done
  kill -KILL -- "-$driver" 2>/dev/null || true
  wait "$driver" 2>/dev/null || true
  for _ in $(seq 500); do kill -0 -- "-$driver" 2>/dev/null || break; sleep 0.02; done
  rm -rf "$work"
}
trap cleanup EXIT

# The port the kernel gave the driver, read from its listening socket.
port=
for _ in $(seq 300); do
  port=$(ss -Hltnp 2>/dev/null | awk -v pid="pid=$driver," 'index($0, pid) { n = split($4, a, ":"); print a[n]; exit }')
  [ -n "$port" ] && break
  kill -0 "$driver" 2>/dev/null || { echo "WebKitWebDriver ended: $(cat "$work/driver.log")"; exit 1; }
  sleep 0.05
done
[ -n "$port" ] || { echo "WebKitWebDriver never listened"; exit 1; }
api() { curl -s --max-time 60 -X "$1" "127.0.0.1:$port$2" ${3:+-d "$3"}; }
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
