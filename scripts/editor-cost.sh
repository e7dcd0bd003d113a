#!/usr/bin/env bash
# What the editor costs on its own: opens it on a virtual X server through
# the window-test host (tests/editor, scenario "hold"), then samples the CPU
# time of the helper program and its web processes from /proc over a few
# seconds in each of three states, and their proportional memory (PSS):
#
#   shown    the editor visible, its page animating
#   covered  another window lies over the whole editor
#   hidden   the host's window unmapped
#
# and last the floor: the PSS of a blank web view set up as the helper sets
# up its own (tests/editor/webview_floor.cpp), the part of the editor's
# memory that belongs to the web engine and that no page can save.
#
# CPU is given in percent of one core, PSS in MB (the sum over the helper and
# every process below it). The audio thread and the host itself are not
# counted.
#
# Usage: scripts/editor-cost.sh <build-dir> [seconds per state] [clap|vst3]
# Needs: Xvfb, xdotool; the targets Tessellgrove, tessellgrove_editor,
# editor_test_host and webview_floor built in <build-dir>.
set -eu
build=${1:?usage: editor-cost.sh <build-dir> [seconds] [clap|vst3]}
seconds=${2:-20}
format=${3:-clap}
build=$(cd "$build" && pwd)
library=$build/plugin/bundle/Tessellgrove.so
host=$build/tests/editor/editor-test-host
floor=$build/tests/editor/webview-floor
for file in "$library" "$build/plugin/bundle/tessellgrove-editor" "$host" "$floor"; do
    [ -e "$file" ] || { echo "not built: $file" >&2; exit 1; }
done
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tessellgrove-editor-cost.XXXXXX)
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME" "$work/a" "$work/b"
display=120
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
pids_to_end=()
cleanup() {
    for pid in "${pids_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
    kill $xvfb_pid 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.1; done
export DISPLAY=:$display

hold=$((4 * seconds + 60))
# start_host <dir>: a host holding the editor open; sets started_pid.
start_host() {
    HOLD_SECONDS=$hold "$host" "$library" "$format" hold "$1" >"$1/out.txt" &
    started_pid=$!
    pids_to_end+=("$started_pid")
}

# Every process below $1 (children, their children ...).
descendants() {
    local pid child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# Clock ticks (user + system) of the given processes, summed.
ticks() {
    local total=0 pid line rest
    for pid in "$@"; do
        line=$(cat /proc/"$pid"/stat 2>/dev/null) || continue
        rest=${line##*) }
        # shellcheck disable=SC2086
        set -- $rest
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}

pss_kb() {
    local total=0 pid kb
    for pid in "$@"; do
        kb=$(awk '/^Pss:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
        total=$((total + ${kb:-0}))
    done
    echo "$total"
}

# measure <state>: CPU over $seconds and PSS at the end.
measure() {
    local helper_pids t0 t1 hz
    # shellcheck disable=SC2207
    helper_pids=($(descendants "$host_pid"))
    hz=$(getconf CLK_TCK)
    t0=$(ticks "${helper_pids[@]}")
    sleep "$seconds"
    t1=$(ticks "${helper_pids[@]}")
    local pss
    pss=$(pss_kb "${helper_pids[@]}")
    awk -v state="$1" -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v pss="$pss" -v n="${#helper_pids[@]}" \
        'BEGIN { printf "%-8s cpu %5.1f %% of one core   pss %6.1f MB   (%d processes)\n", state, 100 * d / hz / s, pss / 1024, n }'
}

start_host "$work/a"
host_pid=$started_pid
for _ in $(seq 100); do grep -q '^parent' "$work/a/out.txt" 2>/dev/null && break; sleep 0.1; done
top=$(awk '/^parent/ {print $4}' "$work/a/out.txt")
[ -n "$top" ] || { echo "the host did not open the editor" >&2; exit 1; }
# The page loads, draws its clouds and settles (its script compiled).
for _ in $(seq 100); do grep -q 'WebView editor shown by' "$work/a/host.log" 2>/dev/null && break; sleep 0.1; done
sleep 8

echo "editor cost ($format, ${seconds} s per state, $(nproc) cores, Xvfb)"
measure shown

# A second host's window opens at the same place and covers the first.
start_host "$work/b"
cover_pid=$started_pid
for _ in $(seq 100); do grep -q 'WebView editor shown by' "$work/b/host.log" 2>/dev/null && break; sleep 0.1; done
sleep 3
measure covered
kill "$cover_pid" 2>/dev/null || true
wait "$cover_pid" 2>/dev/null || true
sleep 2

xdotool windowunmap --sync "$top"
sleep 2
measure hidden
xdotool windowmap --sync "$top"
sleep 2
measure shown

# The floor, with the editor closed.
kill "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
"$floor" $((seconds + 30)) &
floor_pid=$!
pids_to_end+=("$floor_pid")
sleep 6
# shellcheck disable=SC2207
floor_pids=($floor_pid $(descendants "$floor_pid"))
awk -v pss="$(pss_kb "${floor_pids[@]}")" -v n="${#floor_pids[@]}" \
    'BEGIN { printf "floor    pss %6.1f MB   (%d processes: a blank web view, no editor)\n", pss / 1024, n }'
