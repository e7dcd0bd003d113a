// The tail the instance reports against the ring-out it really has: a loud
// noise burst, then silence, at a table of comb settings. After the reported
// tail the output must be below -80 dBFS; half-way through it the output must
// still be above, so the figure is not grossly pessimistic either.

#include "plugin/lib/tessellgrove.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tessellgrove {
namespace {

struct TailCase {
    std::string name;
    float comb_feedback;
    float comb_tuning; // Hz
    float comb_mix;
    float mix = 0.5f;          // dry/wet of the whole effect
    float input_gain_db = 0.0f;
    float output_gain_db = 0.0f;
    int char_mode = 0;
};

constexpr float sample_rate = 48000.0f;
constexpr float silence_threshold = 1.0e-4f; // -80 dBFS

// Renders a full-scale noise burst of `burst` frames, then silence, and
// returns the index (counted from the end of the burst) of the last frame
// at or above -80 dBFS, or -1 when everything after the burst is below.
long last_audible_after_burst(Tessellgrove& plugin, uint32_t burst, uint32_t silence) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const uint32_t block = 512;
    std::vector<float> left(block), right(block);
    std::array<float*, 2> channels{left.data(), right.data()};
    long last = -1;
    for (uint32_t start = 0; start < burst + silence; start += block) {
        const uint32_t frames = std::min(block, burst + silence - start);
        for (uint32_t i = 0; i < frames; ++i) {
            const bool loud = start + i < burst;
            left[i] = loud ? noise(rng) : 0.0f;
            right[i] = loud ? noise(rng) : 0.0f;
        }
        plugin_kit::AudioBuffer buffer{channels, frames};
        plugin.process(buffer, plugin_kit::Transport{});
        for (uint32_t i = 0; i < frames; ++i) {
            const long n = static_cast<long>(start + i) - static_cast<long>(burst);
            if (n >= 0 && (std::fabs(left[i]) >= silence_threshold || std::fabs(right[i]) >= silence_threshold)) {
                last = n;
            }
        }
    }
    return last;
}

class CombTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CombTail, OutputIsBelowMinus80DbfsAfterTheTailAndAboveItHalfWay) {
    const TailCase& c = GetParam();
    Tessellgrove plugin;
    TessellgroveParams& params = *plugin.tessellgrove_params();
    params.comb_feedback.set_plain_value(c.comb_feedback);
    params.comb_tuning.set_plain_value(c.comb_tuning);
    params.comb_mix.set_plain_value(c.comb_mix);
    params.mix.set_plain_value(c.mix);
    params.input_gain.set_plain_value(c.input_gain_db);
    params.output_gain.set_plain_value(c.output_gain_db);
    params.char_mode.set_plain_value(c.char_mode);
    ASSERT_TRUE(plugin.initialize({}, plugin_kit::BufferConfig{sample_rate, 1, 512, plugin_kit::ProcessMode::Offline}));
    plugin.reset();

    const uint32_t tail = plugin.tail_samples(sample_rate);
    const uint32_t burst = static_cast<uint32_t>(sample_rate); // 1 s: the loop fills up
    const long last = last_audible_after_burst(plugin, burst, tail + static_cast<uint32_t>(sample_rate));
    std::printf("%-28s tail %8u samples (%6.3f s), last frame above -80 dBFS %8ld (%6.3f s)\n", c.name.c_str(),
                tail, static_cast<double>(tail) / sample_rate, last, static_cast<double>(last) / sample_rate);
    EXPECT_LT(last, static_cast<long>(tail)) << "still audible after the reported tail";
    if (tail > 0) {
        EXPECT_GE(last, static_cast<long>(tail / 2)) << "silent long before the reported tail ends";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CombTail,
    ::testing::Values(TailCase{"Feedback95At20Hz", 0.95f, 20.0f, 1.0f},
                      TailCase{"Feedback95At440Hz", 0.95f, 440.0f, 1.0f},
                      TailCase{"Feedback95At5kHz", 0.95f, 5000.0f, 1.0f},
                      TailCase{"Feedback50At100HzHalfMix", 0.5f, 100.0f, 0.5f},
                      TailCase{"NoFeedbackAt20Hz", 0.0f, 20.0f, 1.0f},
                      TailCase{"LoudFoldFeedback95At20Hz", 0.95f, 20.0f, 1.0f, 1.0f, 12.0f, 12.0f, 3},
                      TailCase{"LoudGritFeedback95At440Hz", 0.95f, 440.0f, 1.0f, 1.0f, 12.0f, 12.0f, 1},
                      TailCase{"LoudWarmFeedback95At100Hz", 0.95f, 100.0f, 1.0f, 1.0f, 12.0f, 12.0f, 2},
                      TailCase{"Defaults", 0.0f, 440.0f, 0.0f},
                      TailCase{"CombOffWithFeedback", 0.95f, 20.0f, 0.0f},
                      TailCase{"DryOnly", 0.95f, 20.0f, 1.0f, 0.0f}),
    [](const ::testing::TestParamInfo<TailCase>& p) { return p.param.name; });

TEST(CombTail, FollowsTheSampleRateAndTheSettings) {
    Tessellgrove plugin;
    TessellgroveParams& params = *plugin.tessellgrove_params();
    EXPECT_EQ(plugin.tail_samples(48000.0f), 0u) << "defaults: the comb is off";
    params.comb_feedback.set_plain_value(0.95f);
    params.comb_tuning.set_plain_value(20.0f);
    params.comb_mix.set_plain_value(1.0f);
    const uint32_t at48 = plugin.tail_samples(48000.0f);
    const uint32_t at96 = plugin.tail_samples(96000.0f);
    EXPECT_GT(at48, 0u);
    EXPECT_NEAR(static_cast<double>(at96) / at48, 2.0, 0.01) << "the same time at twice the rate";
    params.comb_feedback.set_plain_value(1.0f); // a state may store more than the engine uses
    EXPECT_EQ(plugin.tail_samples(48000.0f), at48) << "limited as the comb limits it";
    params.comb_feedback.set_plain_value(0.0f);
    EXPECT_EQ(plugin.tail_samples(48000.0f), 2401u) << "no feedback: one pass of the longest loop";
    EXPECT_EQ(plugin.tail_samples(0.0f), 0u);
}

} // namespace
} // namespace tessellgrove
