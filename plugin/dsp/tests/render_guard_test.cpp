// Renders through the engine as the plug-in drives it (transport and
// parameter update per host block, then the block's frames), with each host
// block handed to the engine in pieces of 1, 7, 64 or 512 frames or frame by
// frame through `process`. How a host block is cut must not change a single
// bit, and the renders must equal the recorded output of the engine: any
// change to a stage's arithmetic, its order or its state shows up here.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/dsp/tests/engine_harness.hpp"
#include "plugin/dsp/tests/test_signals.hpp"
#include "plugin/presets/factory_presets.hpp"
#include "plugin_kit/plugin/denormals.hpp"

namespace tessellgrove {
namespace {

using test::Harness;

// How the engine receives a host block: pieces of this many frames through
// `process_block`, or (0) one `process` call per frame.
constexpr std::size_t frame_calls = 0;
constexpr std::size_t cuts[] = {frame_calls, 1, 7, 64, 512};

// Host block lengths, cycled: around and away from the engine's run length.
constexpr std::size_t host_lengths[] = {512, 1, 33, 200, 7, 480, 64};

// 64-bit FNV-1a over the bit patterns of the samples, left then right per frame.
class RenderHash {
public:
    void add(float x) noexcept
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash_ ^= (bits >> (8 * byte)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
    }
    uint64_t value() const noexcept { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

std::string hex(uint64_t x)
{
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) {
        s += digits[(x >> shift) & 0xFu];
    }
    return s;
}

// One host block: what the host sets before it, and its length.
struct HostBlock {
    std::vector<float> params; // normalised values in param_map order
    float tempo = 120.0f;
    bool playing = true;
    std::size_t length = 0;
};

std::vector<float> snapshot(TessellgroveParams& params)
{
    std::vector<float> values;
    for (const plugin_kit::ParamMapEntry& entry : params.param_map()) {
        values.push_back(entry.param->normalized_value());
    }
    return values;
}

void restore(TessellgroveParams& params, const std::vector<float>& values)
{
    const std::vector<plugin_kit::ParamMapEntry> map = params.param_map();
    for (std::size_t i = 0; i < map.size(); ++i) {
        map[i].param->set_normalized_value(values[i]);
    }
}

// The left and right outputs of a whole scenario.
struct Render {
    std::vector<float> left;
    std::vector<float> right;

    uint64_t hash() const
    {
        RenderHash h;
        for (std::size_t i = 0; i < left.size(); ++i) {
            h.add(left[i]);
            h.add(right[i]);
        }
        return h.value();
    }
};

// Runs `blocks` through a fresh engine at 48 kHz, each host block cut into
// pieces of `cut` frames.
Render render(const std::vector<HostBlock>& blocks, std::size_t cut)
{
    const plugin_kit::ScopedFlushDenormals ftz; // as the plug-in runs the engine
    Harness h(44100.0f);
    h.processor.set_sample_rate(48000.0f);
    h.processor.reset();
    std::size_t total = 0;
    for (const HostBlock& b : blocks) {
        total += b.length;
    }
    const std::vector<float> in_left = test::noise(total, 0x51A7Eu);
    const std::vector<float> in_right = test::noise(total, 0x0DD5u);
    Render out{in_left, in_right};
    std::size_t at = 0;
    for (const HostBlock& b : blocks) {
        restore(h.params, b.params);
        h.tempo = b.tempo;
        h.begin_block(b.playing);
        for (std::size_t done = 0; done < b.length;) {
            if (cut == frame_calls) {
                const auto [l, r] = h.processor.process(in_left[at + done], in_right[at + done]);
                out.left[at + done] = l;
                out.right[at + done] = r;
                ++done;
                continue;
            }
            const std::size_t n = std::min(cut, b.length - done);
            h.processor.process_block(&out.left[at + done], &out.right[at + done], n);
            done += n;
        }
        at += b.length;
    }
    return out;
}

std::vector<HostBlock> preset_scenario(const TessellgrovePreset& preset)
{
    TessellgroveParams params;
    test::apply_preset(params, preset);
    std::vector<HostBlock> blocks;
    for (std::size_t b = 0; b < 150; ++b) { // about 1.3 s at 48 kHz
        blocks.push_back({snapshot(params), 120.0f, true, host_lengths[b % std::size(host_lengths)]});
    }
    return blocks;
}

// Every parameter moving between host blocks of random length: mode cycle,
// grid-timed character changes, lock motion, the envelope push and swarm
// recounts all change between and within the engine's runs.
std::vector<HostBlock> automation_scenario(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(1, 700);
    std::uniform_real_distribution<float> tempo(10.0f, 400.0f);
    std::bernoulli_distribution coin(0.5);
    TessellgroveParams params;
    test::automate(params, rng, 1.0);
    std::vector<HostBlock> blocks;
    float t = 120.0f;
    for (int b = 0; b < 120; ++b) {
        test::automate(params, rng, 0.15);
        if (b % 10 == 0) {
            t = tempo(rng);
        }
        blocks.push_back({snapshot(params), t, coin(rng), length(rng)});
    }
    return blocks;
}

// The output of the engine as of the commit that introduced this test, for
// every scenario below. Regenerate only when the sound is meant to change:
// a failure prints each scenario's new value. The values take the C
// library's sinf, expf and powf as they are on x86-64 glibc; the engine's
// own arithmetic is plain SSE float and gives the same bits at every
// optimisation level.
const std::map<std::string, uint64_t> recorded_hashes = {
    {"Init", 0xa536895614e2a28b},
    {"Radio Static", 0xb1dd7608850f5d59},
    {"Robot Voice", 0x5776819dd3669622},
    {"Metallic Shimmer", 0xe750d334ae559282},
    {"Vowel Sweep", 0x4257d9e633dda057},
    {"Talking Synth", 0x4989cacbff37d71a},
    {"Synth Vowels", 0xf13794633ba2a449},
    {"Sci-Fi Scanner", 0x560ea44f21bb01f5},
    {"Glitch Rhythm", 0x88a76513736f1892},
    {"Broken Transmission", 0x4c8194547e2a2d05},
    {"Granular Chaos", 0xb820fa0287811526},
    {"Stepped Destruction", 0x12fb9f7df387237c},
    {"Spectral Cloud", 0xb499f4ec33de1ce8},
    {"Warm Chorus", 0xf8d247a94f06eab1},
    {"Dense Texture", 0x78350e7f9215ed29},
    {"Ambient Wash", 0xf677ab13b164af21},
    {"Pad Thickener", 0xcddfb40ffaff5747},
    {"Keys Sparkle", 0xd096890fcacd785b},
    {"Organ Swell", 0x8a0e5bcb45318bd8},
    {"Gritty Edge", 0xe365a11bd644f354},
    {"Folded Harmonics", 0xd252b176fd776e11},
    {"Lo-Fi Warmth", 0xd0da2767c226fa69},
    {"Harsh Metallic", 0x66e342fe7def07c7},
    {"Slow Drift", 0x1301b995048a6da9},
    {"Rhythmic Pulse", 0x29bc633400209f26},
    {"Octave Wobble", 0xbca258eb30679057},
    {"Bass Transformer", 0x68c4a9f64187c95c},
    {"Combover", 0x4531ae9f56b04ea4},
    {"automation 0x000000000000a170", 0xbc58a09df0ea041e},
    {"automation 0x000000000000a171", 0x06f3752f4495cdcb},
    {"automation 0x000000000000a172", 0xfd600f75b455670d},
    {"automation 0x000000000000a173", 0x367e8ae1b7257904},
    {"automation 0x000000000000a174", 0xd2807fd6795acb9b},
    {"automation 0x000000000000a175", 0xaea809a53a2055e7},
};

void expect_cuts_agree_and_match_record(const std::string& name, const std::vector<HostBlock>& blocks)
{
    const Render whole = render(blocks, cuts[std::size(cuts) - 1]);
    for (const std::size_t cut : cuts) {
        if (cut == cuts[std::size(cuts) - 1]) {
            continue;
        }
        const Render pieces = render(blocks, cut);
        for (std::size_t i = 0; i < whole.left.size(); ++i) {
            ASSERT_EQ(pieces.left[i], whole.left[i]) << name << " cut " << cut << " frame " << i;
            ASSERT_EQ(pieces.right[i], whole.right[i]) << name << " cut " << cut << " frame " << i;
        }
    }
    const uint64_t hash = whole.hash();
    const auto recorded = recorded_hashes.find(name);
    if (recorded == recorded_hashes.end()) {
        ADD_FAILURE() << "no recorded render: {\"" << name << "\", " << hex(hash) << "},";
        return;
    }
    EXPECT_EQ(hex(recorded->second), hex(hash)) << name << ": the render differs from the recorded one";
}

TEST(RenderGuard, EveryFactoryPresetIsTheSameHoweverTheHostBlockIsCutAndMatchesTheRecord)
{
    ASSERT_EQ(FACTORY_PRESETS.size(), 28u);
    for (const TessellgrovePreset& preset : FACTORY_PRESETS) {
        expect_cuts_agree_and_match_record(preset.name, preset_scenario(preset));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

TEST(RenderGuard, RandomAutomationIsTheSameHoweverTheHostBlockIsCutAndMatchesTheRecord)
{
    for (const uint32_t seed : {0xA170u, 0xA171u, 0xA172u, 0xA173u, 0xA174u, 0xA175u}) {
        expect_cuts_agree_and_match_record("automation " + hex(seed), automation_scenario(seed));
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

} // namespace
} // namespace tessellgrove
