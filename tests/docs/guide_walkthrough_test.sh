#!/usr/bin/env bash
# Runs the guide's walk-through ("make button 4 open a web page") exactly as the guide writes it: the
# fenced block after the "walkthrough" marker, in a private home and runtime folder, with the built
# programs on PATH and, in place of a browser, an xdg-open that writes down what it was asked to open.
# Usage: guide_walkthrough_test.sh GUIDE BIN_FOLDER
set -euo pipefail
guide="$1"
bin="$(cd "$2" && pwd)"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/corvane-guide.XXXXXX")"
agent=""
driver=""
watchdog=""
finish() {
  local status=$?
  for pid in $agent $driver; do kill "$pid" 2>/dev/null || true; done
  if [[ -n "$watchdog" ]]; then
    pkill -P "$watchdog" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  fi
  if [[ $status -ne 0 ]]; then
    for log in "$scratch"/home/corvane-try/*.log; do
      [[ -f "$log" ]] && { echo "--- $log"; cat "$log"; }
    done
  fi
  rm -rf -- "$scratch"
  exit "$status"
}
trap finish EXIT
trap 'echo "guide walk-through: stopped by its watchdog after 90 s" >&2; exit 143' TERM
# A watchdog, so that a step that never comes true fails the test instead of hanging it.
(sleep 90; kill -TERM $$) >/dev/null 2>&1 &
watchdog=$!

block="$scratch/walkthrough.sh"
awk '/^<!-- walkthrough -->$/ { marked = 1; next }
     marked && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$guide" > "$block"
if [[ ! -s "$block" ]]; then
  echo "guide walk-through: no fenced sh block after <!-- walkthrough --> in $guide" >&2
  exit 1
fi

export HOME="$scratch/home"
unset XDG_CONFIG_HOME CORVANE_ROOT DISPLAY WAYLAND_DISPLAY
export XDG_RUNTIME_DIR="$scratch/run"
export CORVANE_WORKSPACE=headless
mkdir -p "$HOME" "$scratch/opener"
mkdir -m 700 "$XDG_RUNTIME_DIR"
opened="$scratch/opened"
cat > "$scratch/opener/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >> '$opened'
OPENER
chmod 755 "$scratch/opener/xdg-open"
export PATH="$scratch/opener:$bin:$PATH"

output="$scratch/output"
# shellcheck source=/dev/null
source "$block" > "$output" 2>&1 || { cat "$output"; exit 1; }
cat "$output"

fail() { echo "guide walk-through: $*" >&2; exit 1; }
grep -q "Response Name: Example" "$output" || fail "the driver does not hold button 4's response"
# The opener is a child of the agent and may still be writing.
for _ in $(seq 50); do [[ -s "$opened" ]] && break; sleep 0.1; done
[[ -f "$opened" ]] || fail "pressing button 4 opened nothing"
[[ "$(cat "$opened")" == "https://example.com/" ]] || fail "pressing button 4 opened: $(cat "$opened")"
echo "guide walk-through: button 4 opened $(cat "$opened")"
