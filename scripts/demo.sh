#!/usr/bin/env bash
# Builds Tessellgrove in release mode, installs it for the current user
# (~/.clap, ~/.vst3 with the VST3 factory presets, the LV2 bundle
# ~/.lv2/Tessellgrove.lv2, and tessellgrove-render in ~/.local/bin) and renders
# a demo file with the installed renderer, on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake --preset release
cmake --build --preset release
cmake --install build/release

bin=$HOME/.local/bin
install -D -m 755 build/release/tools/tessellgrove-render "$bin/tessellgrove-render"

out=$(realpath -m "${1:-tessellgrove-demo.wav}")
"$bin/tessellgrove-render" \
    --bpm 120 --playing \
    --set carrier_mode=Swarm --set swarm_count=8 --set mix=70% \
    --set char_mode=Warm --set comb_mix=30 --set trig_amount=0.5 \
    -o "$out"
echo "Installed: ~/.clap/Tessellgrove.clap, ~/.vst3/Tessellgrove.vst3," \
     "28 factory presets in ~/.vst3/presets/Corvalune/Tessellgrove/," \
     "the LV2 bundle ~/.lv2/Tessellgrove.lv2"
echo "Installed tessellgrove-render as $bin/tessellgrove-render"
case ":$PATH:" in
    *":$bin:"*) ;;
    *) echo "($bin is not on your PATH; add it to run tessellgrove-render by name)" ;;
esac
echo "Rendered the built-in test signal through Tessellgrove into $out"
