// What a host sees of Tessellgrove beyond parameters and state, through the
// in-repo host and the built library: the parameter rescan after a CLAP state
// load, the tail both formats report against the ring-out the output really
// has, the plug-in's log lines in a CLAP host's log, and the VST3 output
// silence flags.

#include "plugin/presets/factory_presets.hpp"
#include "plugin_kit/host/clap_host.hpp"
#include "plugin_kit/host/vst3_host.hpp"
#include "plugin_kit/params/param_id.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plugin_kit::host;
using plugin_kit::param_id_hash;

// The path of the built library comes from the TESSELLGROVE_LIBRARY macro, which the build must
// define.
const std::string library_path = TESSELLGROVE_LIBRARY;
constexpr double sample_rate = 48000.0;
// Used for every activate call and as the length of every block processed here.
constexpr uint32_t block_frames = 512;

// Each failure is recorded as a test failure with the error text and gives a null plugin.
std::unique_ptr<ClapHostedPlugin> load_clap() {
    std::string error;
    auto library = ClapLibrary::open(library_path, error);
    EXPECT_TRUE(library) << error;
    if (!library) {
        return nullptr;
    }
    auto plugin = ClapHostedPlugin::create(library, {}, error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
}

std::unique_ptr<Vst3HostedPlugin> load_vst3() {
    LoadResult loaded = load_plugin(library_path, PluginFormat::Vst3);
    EXPECT_TRUE(loaded.plugin) << loaded.error;
    // The downcast relies on a Vst3 load giving a Vst3HostedPlugin; release hands ownership on,
    // and a null plugin stays null.
    return std::unique_ptr<Vst3HostedPlugin>(static_cast<Vst3HostedPlugin*>(loaded.plugin.release()));
}

// One block through `plugin`, in place.
void run(HostedPlugin& plugin, std::vector<float>& left, std::vector<float>& right) {
    // The same pointers serve as input and output, so the block is processed in place and the
    // caller reads the result back from its own vectors.
    std::array<float*, 2> channels{left.data(), right.data()};
    ASSERT_TRUE(plugin.process(channels, channels, static_cast<uint32_t>(left.size()), HostTransport{}));
}

// --- rescan after a state load ----------------------------------------------------------

TEST(HostFacingClap, StateLoadMakesTheHostRescanValuesOnceOnItsMainThread) {
    auto source = load_clap();
    ASSERT_TRUE(source);
    // mix at 0.25 makes the saved state differ from a fresh instance's, so the load really changes
    // a value.
    ASSERT_TRUE(source->set_param(param_id_hash("mix"), 0.25));
    const auto bytes = source->save_state();
    ASSERT_TRUE(bytes);

    auto target = load_clap();
    ASSERT_TRUE(target);
    // A fresh instance has asked for no rescan, so the one counted after load_state comes from the
    // load.
    EXPECT_TRUE(target->host_calls().rescans.empty());
    ASSERT_TRUE(target->load_state(*bytes));
    ASSERT_EQ(target->host_calls().rescans.size(), 1u);
    // CLAP_PARAM_RESCAN_VALUES asks the host to re-read the values only, not the parameter list.
    EXPECT_EQ(target->host_calls().rescans[0].first, plugin_kit::clap_abi::CLAP_PARAM_RESCAN_VALUES);
    // The test thread plays the host's main thread, so the rescan must be recorded from this very
    // thread.
    EXPECT_EQ(target->host_calls().rescans[0].second, std::this_thread::get_id());
    EXPECT_EQ(target->param_value(param_id_hash("mix")), 0.25) << "and the value the rescan finds is the loaded one";
}

// --- tail -------------------------------------------------------------------------------------

struct TailSetting {
    const char* name;
    // apply divides this by 0.95 before sending it, so 0.95 goes out as normalised 1.0.
    double feedback; // plain
    double tuning_hz;
    double comb_mix;
    uint32_t expected_tail; // samples at 48 kHz
};

// Normalised comb_tuning: ((hz - 20) / 4980) ^ 0.25.
double tuning_normalized(double hz) { return std::pow((hz - 20.0) / 4980.0, 0.25); }

// Both formats carry a float parameter as its normalised value.
void apply(HostedPlugin& plugin, const TailSetting& s) {
    // Dividing by 0.95 maps plain feedback onto 0..1: 0.95 is sent as 1.0, and 0 as 0.
    ASSERT_TRUE(plugin.set_param(param_id_hash("comb_feedback"), s.feedback / 0.95));
    // 440 Hz is sent as ((440 - 20) / 4980)^0.25 ≈ 0.539, and 20 Hz as 0.
    ASSERT_TRUE(plugin.set_param(param_id_hash("comb_tuning"), tuning_normalized(s.tuning_hz)));
    ASSERT_TRUE(plugin.set_param(param_id_hash("comb_mix"), s.comb_mix));
}

// Full-scale noise for one second, then silence; the frame (after the
// burst) of the last sample at or above -80 dBFS, -1 when there is none.
long last_audible(HostedPlugin& plugin, uint32_t silence_frames) {
    // A fixed seed gives every run the same burst, so the measured ring-out repeats.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // 48000 frames: one second at sample_rate.
    const auto burst = static_cast<uint32_t>(sample_rate);
    long last = -1;
    std::vector<float> left(block_frames), right(block_frames);
    // The loop runs in whole blocks, so it may run up to one block past burst + silence_frames;
    // those extra frames are silence and are still checked.
    for (uint32_t start = 0; start < burst + silence_frames; start += block_frames) {
        for (uint32_t i = 0; i < block_frames; ++i) {
            // Decided per frame, since the burst ends inside a block: 48000 = 93 × 512 + 384, so
            // block 93 is loud for 384 frames, then silent.
            const bool loud = start + i < burst;
            left[i] = loud ? noise(rng) : 0.0f;
            right[i] = loud ? noise(rng) : 0.0f;
        }
        run(plugin, left, right);
        for (uint32_t i = 0; i < block_frames; ++i) {
            // n counts frames from the end of the burst: the first silent frame is 0, and burst
            // frames are negative and ignored.
            const long n = static_cast<long>(start + i) - static_cast<long>(burst);
            // 1.0e-4 is -80 dBFS, as 20 × log10(1e-4) = -80.
            if (n >= 0 && (std::fabs(left[i]) >= 1.0e-4f || std::fabs(right[i]) >= 1.0e-4f)) {
                last = n;
            }
        }
    }
    return last;
}

// The reported tail must match these exactly: 542626 samples (about 11.3 s) at 20 Hz, 25086 (about
// 0.52 s) at 440 Hz, and 0 when comb_mix is 0.
const TailSetting tail_settings[] = {
    {"feedback 0.95, 20 Hz, comb mix 1", 0.95, 20.0, 1.0, 542626},
    {"feedback 0.95, 440 Hz, comb mix 1", 0.95, 440.0, 1.0, 25086},
    {"defaults (comb off)", 0.0, 440.0, 0.0, 0},
};

class HostFacingTail : public ::testing::TestWithParam<PluginFormat> {};

TEST_P(HostFacingTail, ReportedTailCoversTheRingOutWithoutGrossExcess) {
    for (const TailSetting& s : tail_settings) {
        std::unique_ptr<HostedPlugin> plugin;
        if (GetParam() == PluginFormat::Clap) {
            plugin = load_clap();
        } else {
            plugin = load_vst3();
        }
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(plugin->activate(sample_rate, block_frames));
        apply(*plugin, s);
        std::vector<float> left(block_frames, 0.0f), right(block_frames, 0.0f);
        run(*plugin, left, right); // the settings reach the processor
        const std::optional<uint32_t> tail = plugin->tail_samples();
        ASSERT_TRUE(tail);
        EXPECT_EQ(*tail, s.expected_tail) << s.name;
        // Half a second of silence past the reported tail lets late ring-out be seen: for a tail
        // of 25086 that is 49086 frames.
        const long last = last_audible(*plugin, *tail + static_cast<uint32_t>(sample_rate / 2));
        std::printf("%s %-36s tail %7u samples (%6.3f s); last frame above -80 dBFS %7ld (%6.3f s)\n",
                    std::string(format_name(GetParam())).c_str(), s.name, *tail, *tail / sample_rate, last,
                    static_cast<double>(last) / sample_rate);
        // Strict: the last frame above -80 dBFS must come before the reported tail ends.
        EXPECT_LT(last, static_cast<long>(*tail)) << s.name << ": audible after the tail";
        if (*tail > 0) {
            // The lower bound keeps the reported tail within twice the measured ring-out; a zero
            // tail is skipped because last may then be -1.
            EXPECT_GE(last, static_cast<long>(*tail / 2)) << s.name << ": silent before half the tail";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, HostFacingTail, ::testing::Values(PluginFormat::Clap, PluginFormat::Vst3),
                         [](const ::testing::TestParamInfo<PluginFormat>& param_info) {
                             // Each instance is named after its format, as format_name gives it.
                             return std::string(format_name(param_info.param));
                         });

TEST(HostFacingClap, TailChangesAreAnnouncedOnceFromTheAudioThread) {
    auto plugin = load_clap();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(sample_rate, block_frames));
    std::vector<float> left(block_frames, 0.0f), right(block_frames, 0.0f);
    run(*plugin, left, right);
    // With the defaults the comb is off, so the tail stays 0 and nothing is announced.
    EXPECT_EQ(plugin->host_calls().tail_changes, 0u) << "defaults: no tail, nothing changed";
    EXPECT_EQ(plugin->tail_samples(), 0u);

    apply(*plugin, tail_settings[0]);
    // The new settings reach the processor in this block, and the change must be announced once.
    run(*plugin, left, right);
    EXPECT_EQ(plugin->host_calls().tail_changes, 1u);
    EXPECT_EQ(plugin->tail_samples(), tail_settings[0].expected_tail);
    run(*plugin, left, right);
    EXPECT_EQ(plugin->host_calls().tail_changes, 1u) << "unchanged settings: no more news";

    // comb_mix 0 takes the tail back to 0, which is a second change.
    ASSERT_TRUE(plugin->set_param(param_id_hash("comb_mix"), 0.0));
    run(*plugin, left, right);
    EXPECT_EQ(plugin->host_calls().tail_changes, 2u);
    EXPECT_EQ(plugin->tail_samples(), 0u);
}

// --- log --------------------------------------------------------------------------------------

TEST(HostFacingClap, LogLinesReachTheHostsLogAndNotStandardError) {
    auto plugin = load_clap();
    ASSERT_TRUE(plugin);
    const auto* raw = plugin->plugin();
    using namespace plugin_kit::clap_abi;
    // The editor is reached through the CLAP gui extension, looked up by its id.
    const auto* gui = static_cast<const clap_plugin_gui*>(plugin->extension(CLAP_EXT_GUI));
    ASSERT_NE(gui, nullptr);

    ::testing::internal::CaptureStderr();
    // Host misuse: init twice. Then the editor opened without a window to show it in.
    EXPECT_FALSE(raw->init(raw));
    // false asks for an embedded editor, not a floating one.
    ASSERT_TRUE(gui->create(raw, CLAP_WINDOW_API_X11, false));
    clap_window window{};
    window.api = CLAP_WINDOW_API_X11;
    // Window id 0 names no X11 window, yet set_parent is expected to succeed and log the spawn.
    window.x11 = 0;
    EXPECT_TRUE(gui->set_parent(raw, &window));
    gui->destroy(raw);
    // Audio-thread misuse (process before activation) is written from the
    // main-thread callback it asks for.
    clap_process process{};
    // The instance was never activated, so process must refuse with CLAP_PROCESS_ERROR.
    EXPECT_EQ(raw->process(raw, &process), CLAP_PROCESS_ERROR);
    // process writes no log line itself: it asks for one main-thread callback, and the message is
    // written only when the test runs it.
    EXPECT_EQ(plugin->host_calls().callback_requests, 1u);
    plugin->run_main_thread_callback();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // Standard error must stay empty: every message is expected in the host's log.
    EXPECT_EQ(errors, "");

    const auto& log = plugin->host_calls().log;
    // Only the start of a line is matched, so text after it, such as the HTML source named in the
    // spawn line, may be anything.
    const auto has = [&](clap_log_severity severity, std::string_view start) {
        for (const auto& line : log) {
            if (line.severity == severity && std::string_view(line.text).starts_with(start)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has(CLAP_LOG_HOST_MISBEHAVING, "clap_plugin.init called twice"));
    EXPECT_TRUE(has(CLAP_LOG_HOST_MISBEHAVING, "clap_plugin.process called outside"));
    EXPECT_TRUE(has(CLAP_LOG_INFO, "WebView editor spawn: 900x600, HTML: "));
    EXPECT_TRUE(has(CLAP_LOG_INFO, "WebView editor closed"));
}

// --- VST3 silence flags -----------------------------------------------------------------------

std::vector<float> noise_block(uint32_t seed, float level) {
    // The same seed and level give the same block every time.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-level, level);
    std::vector<float> out(block_frames);
    for (float& x : out) {
        x = noise(rng);
    }
    return out;
}

TEST(HostFacingVst3, OutputSilenceFlagsFollowWhatTheBlockHolds) {
    auto plugin = load_vst3();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->activate(sample_rate, block_frames));
    std::vector<float> left(block_frames, 0.0f), right(block_frames, 0.0f);

    // One bit per channel: 3 marks both channels silent, 1 only the left.
    plugin->set_input_silence_flags(3);
    run(*plugin, left, right);
    EXPECT_EQ(plugin->output_silence_flags(), 3u) << "defaults turn silence into silence";

    plugin->set_input_silence_flags(0);
    left = noise_block(1, 0.5f);
    right = noise_block(2, 0.5f);
    run(*plugin, left, right);
    // Noise in, no input flags: neither output channel may be flagged silent.
    EXPECT_EQ(plugin->output_silence_flags(), 0u);

    // Dry only, full width: each output channel is its input channel.
    ASSERT_TRUE(plugin->set_param(param_id_hash("mix"), 0.0));
    left.assign(block_frames, 0.0f);
    right = noise_block(3, 0.5f);
    // The flag matches what the input holds: left silent (bit 0), right noise.
    plugin->set_input_silence_flags(1);
    run(*plugin, left, right);
    // With mix at 0 each output channel is its input, so only the left is flagged.
    EXPECT_EQ(plugin->output_silence_flags(), 1u) << "left silent, right not";

    // A ringing comb keeps a silent input's output alive: no flag, though the input had them.
    ASSERT_TRUE(plugin->set_param(param_id_hash("mix"), 1.0));
    // Normalised 1.0 is the top of comb_feedback's range (0.95 plain, as apply treats it).
    ASSERT_TRUE(plugin->set_param(param_id_hash("comb_feedback"), 1.0));
    ASSERT_TRUE(plugin->set_param(param_id_hash("comb_mix"), 1.0));
    left = noise_block(4, 0.5f);
    right = noise_block(5, 0.5f);
    plugin->set_input_silence_flags(0);
    // One loud block charges the comb; the silent block after it, flagged 3, must then give an
    // output carrying no flags.
    run(*plugin, left, right);
    left.assign(block_frames, 0.0f);
    right.assign(block_frames, 0.0f);
    plugin->set_input_silence_flags(3);
    run(*plugin, left, right);
    EXPECT_EQ(plugin->output_silence_flags(), 0u);
}

TEST(HostFacingVst3, InputSilenceFlagsNeverChangeTheAudioOfAnyFactoryPreset) {
    for (const tessellgrove::TessellgrovePreset& preset : tessellgrove::FACTORY_PRESETS) {
        // Two instances per preset, one told of silent input and one never, must give the same
        // audio and the same output flags.
        auto flagged = load_vst3();
        auto unflagged = load_vst3();
        ASSERT_TRUE(flagged && unflagged);
        for (HostedPlugin* p : {static_cast<HostedPlugin*>(flagged.get()), static_cast<HostedPlugin*>(unflagged.get())}) {
            ASSERT_TRUE(p->activate(sample_rate, block_frames));
            // to_param_values gives id and normalised value pairs, set directly on both instances.
            for (const auto& [id, normalized] : preset.to_param_values()) {
                ASSERT_TRUE(p->set_param(param_id_hash(id), static_cast<double>(normalized))) << id;
            }
        }
        // Loud, silent, quiet, silent again: tails, gates and envelopes all get their say.
        for (int block = 0; block < 24; ++block) {
            // Blocks 0-5 loud, 6-11 silent, 12-17 quiet, 18-23 silent: (block / 6) % 2 is 1 for
            // the second and fourth groups.
            const bool silent = (block / 6) % 2 == 1;
            const float level = block < 12 ? 0.8f : 0.05f;
            // Seeds 10, 12, 14 … on the left and 11, 13, 15 … on the right give every block and
            // channel its own noise.
            std::vector<float> l1 = silent ? std::vector<float>(block_frames, 0.0f) : noise_block(10u + 2u * static_cast<uint32_t>(block), level);
            std::vector<float> r1 = silent ? std::vector<float>(block_frames, 0.0f) : noise_block(11u + 2u * static_cast<uint32_t>(block), level);
            // Copies, so both instances process identical input in place.
            std::vector<float> l2 = l1, r2 = r1;
            // The flagged instance is flagged only on blocks that are all zeros.
            flagged->set_input_silence_flags(silent ? 3u : 0u);
            unflagged->set_input_silence_flags(0u);
            run(*flagged, l1, r1);
            run(*unflagged, l2, r2);
            // memcmp compares bit patterns, so even 0.0 against -0.0 counts as a difference.
            ASSERT_EQ(0, std::memcmp(l1.data(), l2.data(), block_frames * sizeof(float))) << preset.name << " block " << block;
            ASSERT_EQ(0, std::memcmp(r1.data(), r2.data(), block_frames * sizeof(float))) << preset.name << " block " << block;
            EXPECT_EQ(flagged->output_silence_flags(), unflagged->output_silence_flags()) << preset.name;
        }
    }
}

} // namespace
