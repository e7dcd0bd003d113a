#pragma once
// VST3 automation benchmarks: one 512-frame block at 48 kHz through the VST3
// adapter's process call around a complete `Tessellgrove` instance, with
// every one of the 29 parameters ramping by a point on every frame
// ("vst3_automation/dense_ramps"). Beside it, the same block without any
// change ("vst3_automation/no_changes") and the same ramps delivered as 512
// one-frame calls with their points at offset 0
// ("vst3_automation/one_frame_calls"): the engine work of a block split at
// every frame without the cost of finding the splits. The summary prints
// microseconds per block and what splitting the block costs on top.

#include <map>
#include <string>

namespace tessellgrove::bench {

// Registers the three benchmarks above.
void register_vst3_automation_benchmarks();

// Prints the per-block times from the recorded figures (benchmark name ->
// microseconds per block).
void print_vst3_automation_summary(const std::map<std::string, double>& us_per_block);

} // namespace tessellgrove::bench
