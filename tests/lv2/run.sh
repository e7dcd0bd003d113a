#!/usr/bin/env bash
# Checks the Tessellgrove LV2 bundle with the LV2 tools and a host Debian ships:
#   - `cmake --install` puts the bundle into ~/.lv2/Tessellgrove.lv2 (of a
#     temporary HOME, which also holds every tool's configuration and cache);
#   - lv2_validate (package lv2-dev, with sord_validate from sordi) finds no
#     error and no warning in its Turtle files;
#   - lv2info (lilv-utils) lists 29 control inputs, stereo audio, the atom
#     port and the 28 factory presets;
#   - lv2apply (lilv-utils) renders a test file with each factory preset's
#     port values, and the result equals tessellgrove-render's CLAP render of
#     the same preset within 1e-6. lv2apply runs the plug-in one frame per
#     call with the transport stopped and stops at the input's end, so the
#     CLAP render uses --block 1, no tempo and --tail 0; at the same block size even the Swarm presets, whose drift
#     restarts at each block, compare equal, so no preset is left out;
#   - lv2bench (lilv-utils) instantiates it and runs 5 s of audio;
#   - Ardour 7 (ardour7-lua, "None (Dummy)" backend, sine inputs) hosts the
#     LV2 on a stereo bus: parameters set, bus levels metered, session saved,
#     the saved ports and state checked, two parameters removed from Ardour's
#     records, the session reopened and the values and levels checked again.
#   - the LV2 UI (ui:X11UI) in a plain X11 window under Xvfb
#     (lv2-ui-test-host): the editor helper's window appears inside it, a drag
#     on the page's MIX dial reaches the host as ui:touch and port writes on
#     the UI thread and changes the plug-in's value, and closing the UI
#     removes the window.
# jalv needs a running JACK server, so lv2bench stands in for it here.
#
# Usage: tests/lv2/run.sh <build-dir>
# Prints PASS/FAIL lines and a last line "N passed, N failed"; exits non-zero
# when a check failed. KEEP_LV2_TMP=1 keeps the temporary folder.
set -u -o pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $# -ne 1 ]]; then
    echo "usage: $0 <build-dir>" >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
uri=https://corvalune.example/plugins/tessellgrove
render=$build_dir/tools/tessellgrove-render
check_py=$here/lv2check.py

check_timeout=120
. "$here/../lib/tally.sh"

for tool in lv2_validate sord_validate lv2info lv2apply lv2bench sordi sox; do
    if ! command -v "$tool" >/dev/null; then
        fail "tool_$tool" "$tool missing (scripts/install-deps.sh test)"
    fi
done
[[ $failed -eq 0 ]] || finish

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellgrove-lv2.XXXXXX")
if [[ ${KEEP_LV2_TMP:-0} == 1 ]]; then
    echo "work folder kept: $work"
else
    trap 'rm -rf "$work"' EXIT
fi
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$work/logs" "$work/render"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# ---- Installation ---------------------------------------------------------
bundle=$HOME/.lv2/Tessellgrove.lv2
if cmake --install "$build_dir" >"$work/logs/install.log" 2>&1 && [[ -f $bundle/manifest.ttl ]]; then
    pass lv2_install "cmake --install put $(cd "$bundle" && ls | tr '\n' ' ')into ~/.lv2/Tessellgrove.lv2"
else
    fail lv2_install "no ~/.lv2/Tessellgrove.lv2/manifest.ttl after cmake --install"
    show_log "$work/logs/install.log"
    finish
fi
# Only this bundle; the LV2 vocabularies come from the system for the validator.
export LV2_PATH=$HOME/.lv2

# ---- lv2_validate ---------------------------------------------------------
lv2_validate "$bundle"/*.ttl >"$work/logs/validate.out" 2>&1
echo "lv2_validate: $(grep -E '^Found' "$work/logs/validate.out")"
check validate "$work/logs/validate.out"

# ---- lv2info --------------------------------------------------------------
lv2info "$uri" >"$work/logs/lv2info.out" 2>&1
check lv2info "$work/logs/lv2info.out"

# ---- lv2apply against the CLAP render, per factory preset -----------------
input=$work/render/input.wav
sox -n -r 48000 -c 2 -b 32 -e floating-point "$input" synth 1.5 pluck 220 sine 331 tremolo 3 80 vol 0.6 \
    2>"$work/logs/sox.log"
python3 "$check_py" presets "$bundle/presets.ttl" >"$work/presets.tsv"
count=$(wc -l <"$work/presets.tsv")
if [[ $count -eq 28 ]]; then
    pass lv2_preset_values "28 presets read from presets.ttl"
else
    fail lv2_preset_values "$count presets read from presets.ttl"
fi
while IFS=$'\t' read -r name values; do
    controls=()
    for pair in $values; do
        controls+=(-c "${pair%%=*}" "${pair#*=}")
    done
    lv2_out=$work/render/lv2.wav
    clap_out=$work/render/clap.wav
    rm -f "$lv2_out" "$clap_out"
    if ! lv2apply -i "$input" -o "$lv2_out" "${controls[@]}" "$uri" >"$work/logs/lv2apply.log" 2>&1; then
        fail "lv2apply[$name]" "lv2apply failed"
        show_log "$work/logs/lv2apply.log"
        continue
    fi
    if ! "$render" -i "$input" -o "$clap_out" --block 1 --tail 0 --preset "$name" >"$work/logs/render.log" 2>&1; then
        fail "clap_render[$name]" "tessellgrove-render failed"
        show_log "$work/logs/render.log"
        continue
    fi
    check compare "$name" "$lv2_out" "$clap_out"
done <"$work/presets.tsv"

# ---- lv2bench -------------------------------------------------------------
if timeout -k 5 60 lv2bench -b 512 -n 240000 "$uri" >"$work/logs/lv2bench.out" 2>&1 &&
    grep -q "$uri" "$work/logs/lv2bench.out"; then
    pass lv2bench "instantiated and ran 240000 frames (5 s at 48 kHz): $(grep "$uri" "$work/logs/lv2bench.out")"
else
    fail lv2bench "lv2bench failed"
    show_log "$work/logs/lv2bench.out"
fi

# ---- The X11 UI under Xvfb -------------------------------------------------
ui_host=$build_dir/tests/lv2/lv2-ui-test-host
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null || [[ ! -x $ui_host ]]; then
    fail lv2_ui "needs Xvfb, xdotool and $ui_host"
else
    display=90
    while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb :$display -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
    out=$(DISPLAY=:$display MIX_X=173 MIX_Y=124 timeout -k 5 90 "$ui_host" "$bundle/Tessellgrove-lv2.so" \
        2>"$work/logs/ui-host.err")
    rc=$?
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    echo "$out"
    p=$(grep -c '^PASS ' <<<"$out")
    f=$(grep -c '^FAIL ' <<<"$out")
    passed=$((passed + p))
    failed=$((failed + f))
    if [[ $rc -ne 0 && $f -eq 0 ]]; then
        fail lv2_ui_host "exit status $rc"
        show_log "$work/logs/ui-host.err"
    fi
fi

# ---- Ardour 7 -------------------------------------------------------------
ardour_lua=$(command -v ardour7-lua || true)
if [[ -z $ardour_lua ]]; then
    fail ardour "ardour7-lua missing (apt-get install ardour)"
    finish
fi
session_dir=$work/sessions/lv2
python3 "$check_py" plan create >"$work/create.plan"
python3 "$check_py" plan reload >"$work/reload.plan"
run_ardour() {
    local mode=$1 results=$2 log=$3 plan=$4
    timeout -k 5 90 "$ardour_lua" "$here/../hosts/ardour_session.lua" "$mode" "$session_dir" lv2 \
        "$work/no-vst3" "$uri" "$plan" "$results" LV2 >"$log" 2>&1 </dev/null
    local rc=$?
    if [[ $rc -eq 124 || $rc -eq 137 ]]; then
        fail "ardour_${mode}_time" "ardour7-lua did not finish within 90 s"
    fi
    if ! grep -q '^done$' "$results" 2>/dev/null; then
        show_log "$log"
    fi
}
run_ardour create "$work/created.txt" "$work/logs/ardour-create.log" "$work/create.plan"
check created "$work/created.txt"
session_file=$session_dir/lv2.ardour
if ! grep -q '^done$' "$work/created.txt" 2>/dev/null; then
    fail ardour_lv2_reload "skipped: the create run did not complete"
elif [[ ! -f $session_file ]]; then
    fail ardour_lv2_session_saved "no session file $session_file"
else
    check session "$session_file"
    check strip "$session_file"
    run_ardour reload "$work/reloaded.txt" "$work/logs/ardour-reload.log" "$work/reload.plan"
    check reloaded "$work/created.txt" "$work/reloaded.txt"
fi

finish
