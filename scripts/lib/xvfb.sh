# shellcheck shell=bash
# A virtual X display for the scripts that show the updater's windows
# without a real one (scripts/demo, scripts/screenshot-ui); sourced. It is
# started the way the tests start theirs (tests/support/xvfbdisplay.cpp):
#
#   xvfb_start WIDTHxHEIGHT  starts Xvfb on a display number that it picks
#                            itself and exports DISPLAY once the server
#                            accepts clients; fails, with Xvfb's own output,
#                            when it does not come up within 20 s
#   xvfb_stop                ends it; call it from the script's EXIT trap
set -euo pipefail

xvfb_pid=""
xvfb_folder=""

xvfb_start() {
  local screen=$1
  xvfb_folder=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-xvfb.XXXXXX")
  mkfifo "$xvfb_folder/ready"
  # Xvfb writes the number of the display it took to -displayfd once it
  # accepts clients, so neither a number picked here nor a probe can go
  # wrong. Without -noreset the server resets whenever its last client
  # leaves (a screenshot, a click) and refuses whoever connects meanwhile.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${screen}x24" \
    3>"$xvfb_folder/ready" >"$xvfb_folder/output" 2>&1 &
  xvfb_pid=$!
  local ready number="" status=0
  # Blocks until the server's end is open; that happens before Xvfb starts.
  exec {ready}<"$xvfb_folder/ready"
  read -r -t 20 -u "$ready" number || status=$?
  exec {ready}<&-
  if [ "$status" -eq 0 ] && [[ $number =~ ^[0-9]+$ ]]; then
    export DISPLAY=":$number"
    return 0
  fi
  local problem="did not report a display within 20 s"
  # read gives more than 128 on its timeout; less is the end of the pipe,
  # which only an ending server closes without a number.
  if [ "$status" -gt 0 ] && [ "$status" -le 128 ]; then problem="ended without reporting a display"; fi
  echo "xvfb: Xvfb $problem; its output:" >&2
  sed 's/^/  /' "$xvfb_folder/output" >&2
  xvfb_stop
  return 1
}

xvfb_stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    # It removes its lock file and socket on the way out: give it a moment.
    for _ in $(seq 30); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
  if [ -n "$xvfb_folder" ]; then
    rm -rf "$xvfb_folder"
    xvfb_folder=""
  fi
}
