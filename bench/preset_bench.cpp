/*
 * Benchmarks each factory preset three ways: through a whole plug-in instance with a playing
 * transport, on the production engine fed one frame at a time, and on the reference scalar engine.
 * All three run in 512-frame blocks at 48 kHz on the same two fixed noise inputs. Each benchmark
 * applies the preset through the parameters' normalised setters, runs one untimed block, then
 * reports ns_per_frame and realtime_x. register_preset_benchmarks names every run "<kind>/<preset
 * name>", and print_preset_summary looks those same keys up in the reporter's ns_per_frame map to
 * build a per-preset table and worst, median and best lines per kind.
 */
#include "bench/preset_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "plugin/dsp/mapping.hpp"
#include "plugin/dsp/processor.hpp"
#include "plugin/dsp/tests/reference/mapping.hpp"
#include "plugin/dsp/tests/reference/processor.hpp"
#include "plugin/lib/tessellgrove.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin/presets/factory_presets.hpp"
#include "plugin_kit/plugin/plugin.hpp"

namespace tessellgrove::bench {

namespace {

constexpr float preset_rate = 48000.0f;
// Also passed as the instance's max_buffer_size, so every process call stays within the size the
// instance was initialised for.
constexpr uint32_t preset_block = 512;
constexpr std::size_t noise_blocks = 8; // input cycles through this many blocks

// Applies a preset the way a preset load does: every normalised value
// through the parameter's own setter.
void apply_preset(TessellgroveParams& params, const TessellgrovePreset& preset)
{
    const std::vector<plugin_kit::ParamMapEntry> map = params.param_map();
    for (const auto& [id, value] : preset.to_param_values()) {
        // Values whose id has no entry in the map are skipped without notice.
        if (const plugin_kit::ParamMapEntry* entry = plugin_kit::find_param_entry(map, id)) {
            entry->param->set_normalized_value(value);
        }
    }
}

// White noise at -6 dBFS from a fixed xorshift sequence.
std::vector<float> noise(std::size_t frames, uint32_t seed)
{
    std::vector<float> out(frames);
    uint32_t x = seed;
    for (float& v : out) {
        x ^= x << 13u;
        x ^= x >> 17u;
        x ^= x << 5u;
        // x times 2^-32 lies in [0, 1], doubled and shifted to [-1, 1], then halved, so samples
        // never exceed 0.5 in magnitude.
        v = (static_cast<float>(x) * 0x1p-32f * 2.0f - 1.0f) * 0.5f;
    }
    return out;
}

void bm_preset(benchmark::State& state, std::size_t index)
{
    const TessellgrovePreset& preset = FACTORY_PRESETS[index];
    auto instance = std::make_unique<Tessellgrove>();
    plugin_kit::BufferConfig config;
    config.sample_rate = preset_rate;
    config.max_buffer_size = preset_block;
    // Initialised before the preset is applied, and with a default layout, so the preset's values
    // are written into an instance that is already set up.
    instance->initialize(plugin_kit::AudioIOLayout{}, config);
    instance->reset();
    apply_preset(*instance->tessellgrove_params(), preset);

    // Distinct seeds keep the two channels different, and both seeds match bm_preset_engine, so
    // every kind of run sees identical input.
    const std::vector<float> in_left = noise(preset_block * noise_blocks, 0x1234567u);
    const std::vector<float> in_right = noise(preset_block * noise_blocks, 0x7654321u);
    std::vector<float> left(preset_block);
    std::vector<float> right(preset_block);
    std::array<float*, 2> channels = {left.data(), right.data()};
    // The buffer only points at left and right. The instance processes them in place, which is why
    // run_block refills them before every call.
    plugin_kit::AudioBuffer buffer{std::span<float* const>(channels), preset_block};
    plugin_kit::Transport transport;
    transport.playing = true;
    transport.tempo = 120.0;

    // Warm-up: the first block may rebuild the swarm banks.
    std::size_t block = 0;
    const auto run_block = [&]() {
        // The inputs hold 512 × 8 = 4096 frames. For example, block 9 reads from (9 % 8) × 512 =
        // offset 512, so the input repeats every eight blocks.
        const std::size_t at = (block % noise_blocks) * preset_block;
        std::memcpy(left.data(), in_left.data() + at, preset_block * sizeof(float));
        std::memcpy(right.data(), in_right.data() + at, preset_block * sizeof(float));
        instance->process(buffer, transport);
        ++block;
    };
    // Untimed first block.
    run_block();
    for (auto _ : state) {
        run_block();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    // The iteration-invariant rate gives 512e-9 × iterations / seconds, and kInvert turns that
    // into nanoseconds per frame. For example, 10.24 µs per block gives 10.24e-6 / 512e-9 = 20
    // ns/frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(preset_block * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
    // Seconds of audio per second of CPU time. For example, a 10.24 µs block holds 512 / 48000 ≈
    // 10.67 ms of audio, which is ≈ 1042 x.
    state.counters["realtime_x"] = benchmark::Counter(preset_block / static_cast<double>(preset_rate),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

// The same preset on a bare engine, driven as the instance drives it, for
// the lever comparison: `Reference` is the straightforward scalar engine
// kept in the test tree (each carrier advanced on its own), `Frames` the
// production engine called one frame at a time (blocks of one).
enum class EngineKind { Reference, Frames };

// The engine type and its matching parameter mapping are both chosen at compile time, so each
// engine is driven through its own update function.
template <EngineKind Kind>
void bm_preset_engine(benchmark::State& state, std::size_t index)
{
    using Processor = std::conditional_t<Kind == EngineKind::Reference, reference::TessellgroveProcessor,
                                         TessellgroveProcessor>;
    // The guard spans the warm-up and the timed loop alike.
    const plugin_kit::ScopedFlushDenormals ftz;
    TessellgroveParams params;
    apply_preset(params, FACTORY_PRESETS[index]);
    // Constructed at 44.1 kHz, then moved to the bench rate and reset before the first update.
    auto processor = std::make_unique<Processor>(44100.0f);
    processor->set_sample_rate(preset_rate);
    processor->reset();
    const std::vector<float> in_left = noise(preset_block * noise_blocks, 0x1234567u);
    const std::vector<float> in_right = noise(preset_block * noise_blocks, 0x7654321u);
    std::vector<float> left(preset_block);
    std::vector<float> right(preset_block);
    std::size_t block = 0;
    const auto run_block = [&]() {
        const std::size_t at = (block % noise_blocks) * preset_block;
        // As in the instance: transport state and parameters are pushed once per block, before any
        // frame of it is processed.
        processor->set_playing(true);
        if constexpr (Kind == EngineKind::Reference) {
            reference::update_processor_params(params, 120.0f, *processor);
        } else {
            update_processor_params(params, 120.0f, *processor);
        }
        for (std::size_t i = 0; i < preset_block; ++i) {
            // Input is read directly from the noise buffers and output goes to separate vectors,
            // so no per-block copy is needed, unlike bm_preset.
            const std::pair<float, float> out = processor->process(in_left[at + i], in_right[at + i]);
            left[i] = out.first;
            right[i] = out.second;
        }
        ++block;
    };
    run_block();
    for (auto _ : state) {
        run_block();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(preset_block * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(preset_block / static_cast<double>(preset_rate),
                                                      benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Registration must come before the library runs benchmarks. The prefixes used here are the keys
// print_preset_summary searches for.
void register_preset_benchmarks()
{
    // Interleaved per preset, so the three figures of a preset are taken
    // close together in time on a shared machine.
    for (std::size_t i = 0; i < FACTORY_PRESETS.size(); ++i) {
        const std::string& name = FACTORY_PRESETS[i].name;
        benchmark::RegisterBenchmark(("preset/" + name).c_str(), bm_preset, i);
        benchmark::RegisterBenchmark(("preset_frames/" + name).c_str(), bm_preset_engine<EngineKind::Frames>, i);
        benchmark::RegisterBenchmark(("preset_reference/" + name).c_str(),
                                     bm_preset_engine<EngineKind::Reference>, i);
    }
}

void print_preset_summary(const std::map<std::string, double>& ns_per_frame, float sample_rate)
{
    const double frame_ns = 1e9 / static_cast<double>(sample_rate);
    // Must match the prefixes registered in register_preset_benchmarks, in the same order as the
    // table columns.
    const char* const kinds[] = {"preset/", "preset_frames/", "preset_reference/"};
    constexpr std::size_t kind_count = std::size(kinds);
    // One list per kind of (timing, preset) pairs, gathered for the ranking below.
    std::vector<std::pair<double, std::string>> rows[kind_count];
    std::printf("\n%-22s %12s %12s   %12s %12s\n", "factory preset", "ns/frame", "realtime_x", "1-frame",
                "reference");
    std::printf("%-22s %12s %12s   %12s %12s\n", "", "(instance)", "(instance)", "ns/frame", "ns/frame");
    for (const TessellgrovePreset& preset : FACTORY_PRESETS) {
        // A zero left here marks a kind that did not run, for example when excluded by a filter,
        // and prints as 0.00.
        double t[kind_count] = {};
        for (std::size_t k = 0; k < kind_count; ++k) {
            const auto it = ns_per_frame.find(kinds[k] + preset.name);
            if (it != ns_per_frame.end()) {
                t[k] = it->second;
                rows[k].emplace_back(it->second, preset.name);
            }
        }
        // A preset's row is printed only when its instance timing exists.
        if (t[0] > 0.0) {
            std::printf("%-22s %12.2f %12.1f   %12.2f %12.2f\n", preset.name.c_str(), t[0], frame_ns / t[0],
                        t[1], t[2]);
        }
    }
    const char* const titles[] = {"instance (block path, shared carrier, all levers)",
                                  "engine, blocks of one frame", "reference scalar engine"};
    for (std::size_t k = 0; k < kind_count; ++k) {
        std::vector<std::pair<double, std::string>>& r = rows[k];
        if (r.empty()) {
            continue;
        }
        // Pairs sort by timing first, so front() is the best run and back() the worst.
        std::sort(r.begin(), r.end());
        const std::size_t n = r.size();
        // Median of an even count: the mean of the two middle timings.
        const double median = n % 2 == 1 ? r[n / 2].first : 0.5 * (r[n / 2 - 1].first + r[n / 2].first);
        std::printf("%s:\n", titles[k]);
        std::printf("  worst  %-22s %9.2f ns/frame %9.1f x real time\n", r.back().second.c_str(), r.back().first,
                    frame_ns / r.back().first);
        std::printf("  median %-22s %9.2f ns/frame %9.1f x real time\n", "", median, frame_ns / median);
        std::printf("  best   %-22s %9.2f ns/frame %9.1f x real time\n", r.front().second.c_str(),
                    r.front().first, frame_ns / r.front().first);
    }
}

} // namespace tessellgrove::bench
