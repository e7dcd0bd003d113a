// The adapter around the real Tessellgrove instance: what a VST3 host sees of
// all 29 parameters, their texts both ways, the saved state, and automation
// of every parameter inside one processed block.

#include "plugin_kit/vst3/tests/test_host.hpp"

#include "plugin/lib/tessellgrove.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vst3_test;

// Set each time an Instance creates its plugin, so right after constructing an Instance it points
// at that instance's plugin; the view test uses it to reach the web-view state, which the VST3
// interfaces don't expose.
tessellgrove::Tessellgrove* last_tessellgrove = nullptr;

// The Instance owns the returned plugin; the global keeps only a non-owning pointer to it.
std::unique_ptr<Plugin> make_tessellgrove() {
    auto plugin = std::make_unique<tessellgrove::Tessellgrove>();
    last_tessellgrove = plugin.get();
    return plugin;
}

// Descriptor the test host builds every Instance from, with the test class id and
// make_tessellgrove as its factory, so each Instance wraps a real Tessellgrove.
const Vst3Descriptor tessellgrove_descriptor{
    "Tessellgrove", "Corvalune", "0.1.0", "https://corvalune.example", "support@corvalune.example",
    test_class_id,  "Fx|Distortion", "VST 3.6.14", make_tessellgrove,
};

// Widens each byte to one UTF-16 unit, which is right only for ASCII; every expected title and
// unit here is ASCII.
std::u16string utf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Narrows each unit of a null-terminated host string to one char, the reverse of utf16, so only
// ASCII comes back intact.
std::string ascii(const char16* s) {
    std::string out;
    for (; *s != 0; ++s) {
        out.push_back(static_cast<char>(*s));
    }
    return out;
}

TEST(Vst3Tessellgrove, AllParametersAsAHostSeesThem) {
    struct Expected {
        std::string_view id;
        std::string_view title;
        std::string_view units;
        int32 steps;
        std::string_view default_text;
    };
    // Rows follow the order the controller reports parameters by index; steps 0 means continuous,
    // and the id is hashed with param_id_hash to get the host ParamID.
    const Expected expected[] = {
        {"input_gain", "Input Gain", " dB", 0, "0.0"},
        {"mix", "Mix", " %", 0, "50"},
        {"output_gain", "Output Gain", " dB", 0, "0.0"},
        {"stereo_width", "Stereo Width", " %", 0, "100"},
        {"lock_freq", "Lock Frequency", " Hz", 0, "440 Hz"},
        {"lock_motion_enable", "Lock Motion Enable", "", 1, "Off"},
        {"lock_motion_rate", "Lock Motion Rate", "", 8, "1/4"},
        {"lock_motion_depth", "Lock Motion Depth", " %", 0, "50"},
        {"lock_motion_shape", "Lock Motion Shape", "", 4, "Sine"},
        {"carrier_mode", "Carrier Mode", "", 2, "Formant"},
        {"carrier_env_amount", "Carrier Env Amount", " %", 0, "0"},
        {"mode_cycle_enable", "Mode Cycle Enable", "", 1, "Off"},
        {"mode_cycle_div", "Mode Cycle Division", "", 3, "1/4"},
        {"formant_position", "Formant Position", "", 0, "0.50"},
        {"formant_width", "Formant Width", "", 0, "0.50"},
        {"formant_morph_rate", "Formant Morph Rate", " Hz", 0, "0.00"},
        {"stoch_spread", "Stoch Spread", "", 0, "0.30"},
        {"stoch_density", "Stoch Density", "", 0, "0.50"},
        {"stoch_smoothing", "Stoch Smoothing", "", 0, "0.50"},
        {"swarm_count", "Swarm Count", "", 14, "4"},
        {"swarm_spread", "Swarm Spread", "", 0, "0.20"},
        {"swarm_drift", "Swarm Drift", "", 0, "0.30"},
        {"trig_div", "Trigger Division", "", 3, "1/8"},
        {"trig_amount", "Trigger Amount", "", 0, "0.00"},
        {"char_mode", "Character Mode", "", 3, "Clean"},
        {"char_amount", "Character Amount", "", 0, "0.50"},
        {"comb_feedback", "Comb Feedback", "", 0, "0.00"},
        {"comb_tuning", "Comb Tuning", " Hz", 0, "440 Hz"},
        {"comb_mix", "Comb Mix", "", 0, "0"},
    };
    Instance inst(tessellgrove_descriptor);
    ASSERT_NE(inst.component, nullptr);
    // The loop indexes the table by the host index, so the count must also equal the number of
    // rows.
    ASSERT_EQ(inst.ctrl().get_parameter_count(inst.controller), 29);

    for (int32 i = 0; i < 29; ++i) {
        const Expected& e = expected[i];
        ParameterInfo info{};
        ASSERT_EQ(inst.ctrl().get_parameter_info(inst.controller, i, &info), kResultOk);
        const ParamID id = param_id_hash(e.id);
        EXPECT_EQ(info.id, id) << e.id;
        EXPECT_EQ(std::u16string(info.title), utf16(e.title)) << e.id;
        EXPECT_EQ(std::u16string(info.short_title), utf16(e.title)) << e.id;
        EXPECT_EQ(std::u16string(info.units), utf16(e.units)) << e.id;
        EXPECT_EQ(info.step_count, e.steps) << e.id;
        EXPECT_EQ(info.flags, kCanAutomate) << e.id;
        EXPECT_EQ(info.unit_id, kRootUnitId) << e.id;
        // The value a fresh instance holds must equal the default it reports, so every parameter
        // starts at its default.
        EXPECT_EQ(inst.normalized(id), info.default_normalized_value) << e.id;

        String128 text{};
        ASSERT_EQ(inst.ctrl().get_param_string_by_value(inst.controller, id, info.default_normalized_value, text),
                  kResultOk);
        EXPECT_EQ(ascii(text), e.default_text) << e.id;

        // Every step of a stepped parameter, and a spread of values of a
        // continuous one, read back from its own text to the same text.
        const int32 samples = e.steps == 0 ? 11 : e.steps + 1;
        // Continuous parameters get 11 samples, n = 0, 0.1 ... 1.0; Swarm Count with 14 steps gets
        // 15 samples, n = s/14, each exactly on a step.
        for (int32 s = 0; s < samples; ++s) {
            const double n = static_cast<double>(s) / static_cast<double>(samples - 1);
            String128 shown{};
            ASSERT_EQ(inst.ctrl().get_param_string_by_value(inst.controller, id, n, shown), kResultOk);
            ParamValue back = -1.0;
            const tresult read = inst.ctrl().get_param_value_by_string(inst.controller, id, shown, &back);
            // Every text the controller shows, unit suffix included, must parse back.
            ASSERT_EQ(read, kResultOk) << e.id << " \"" << ascii(shown) << "\"";
            String128 again{};
            inst.ctrl().get_param_string_by_value(inst.controller, id, back, again);
            // A continuous value only has to keep its text, since a shown "0.50" may parse to a
            // slightly different value; a stepped one must also return to the same step within
            // 1e-6.
            EXPECT_EQ(ascii(again), ascii(shown)) << e.id << " at " << n;
            if (e.steps != 0) {
                EXPECT_NEAR(back, n, 1e-6) << e.id << " step " << s;
            }
        }
    }
}

TEST(Vst3Tessellgrove, StateAndAutomationOfEveryParameter) {
    Instance a(tessellgrove_descriptor);
    MemoryStream fresh;
    ASSERT_EQ(a.save(fresh), kResultOk);
    // rfind at position 0 is a prefix test. The prefix and the suffix below put carrier_env_amount
    // first and trig_div last, the alphabetically first and last ids, so the state is expected
    // with parameters sorted by id, each tagged with its value type, and an empty fields object.
    EXPECT_EQ(fresh.data.rfind(R"({"version":"0.1.0","params":{"carrier_env_amount":{"f32":0.0},)", 0), 0u);
    EXPECT_NE(fresh.data.find(R"("trig_div":{"i32":1}},"fields":{}})"), std::string::npos);

    // One block of 512 frames with a change of every parameter at its own
    // offset; the output stays finite and the values land.
    a.start(48000.0);
    Block block(512, false, 0.0f);
    for (size_t i = 0; i < block.in_l.size(); ++i) {
        // Left and right use different rates so the channels differ.
        block.in_l[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        block.in_r[i] = 0.5f * std::cos(0.03f * static_cast<float>(i));
    }
    // The block carries a playing transport with a valid tempo of 128.
    block.context.state = kPlaying | kTempoValid;
    block.context.tempo = 128.0;
    ChangeList changes;
    for (size_t i = 0; i < tessellgrove::param_count; ++i) {
        // Offsets i*17 run 0, 17 ... 476 for the 29 parameters: all distinct and inside the 512
        // frames.
        changes.add(param_id_hash(tessellgrove::param_ids[i]), static_cast<int32>(i * 17), 0.8);
    }
    block.data.input_parameter_changes = changes.changes();
    ASSERT_EQ(a.proc().process(a.processor, &block.data), kResultOk);
    for (size_t i = 0; i < block.out_l.size(); ++i) {
        ASSERT_TRUE(std::isfinite(block.out_l[i]) && std::isfinite(block.out_r[i])) << i;
    }
    for (const std::string_view id : tessellgrove::param_ids) {
        EXPECT_NEAR(a.normalized(param_id_hash(id)), 0.8, 0.08) << id; // stepped ones sit on a step
    }

    // The changed state carries over into a fresh instance unchanged.
    MemoryStream saved;
    ASSERT_EQ(a.save(saved), kResultOk);
    Instance b(tessellgrove_descriptor);
    MemoryStream in;
    in.data = saved.data;
    ASSERT_EQ(b.load(in), kResultOk);
    MemoryStream resaved;
    ASSERT_EQ(b.save(resaved), kResultOk);
    // Bytes are compared, so loading then saving must reproduce the saved state exactly, including
    // key order and number text.
    EXPECT_EQ(resaved.data, saved.data);
}

// Dense automation of every parameter inside one block sounds exactly as
// the same changes sent piece by piece: each piece of the block as its own
// call, its points moved to offset 0. Both instances see the same pieces
// with the same values in force, so the output must match bit for bit.
TEST(Vst3Tessellgrove, DenseAutomationSoundsAsTheSameChangesSentPieceByPiece) {
    constexpr int32 n = 512;
    struct Pattern {
        const char* name;
        int32 every;      // a point every `every` frames...
        int32 first;      // ...from this offset (may lie before the block)
        bool beyond;      // and one more point after the block
    };
    // every 0 marks the per-queue rhythm computed below.
    const Pattern patterns[] = {
        {"a point on every frame of every parameter", 1, 0, false},
        {"sparser queues, each its own rhythm", 0, 0, true}, // every = 2 + index % 9, first = index % 5 - 2
    };
    for (const Pattern& pattern : patterns) {
        // Queue i ramps parameter i across the block from one end of its
        // range towards the other, alternating the direction.
        std::vector<std::pair<ParamID, std::vector<std::pair<int32, ParamValue>>>> queues;
        for (size_t i = 0; i < tessellgrove::param_count; ++i) {
            // Example: parameter 0 gets every 2 from -2, parameter 3 every 5 from 1, parameter 7
            // every 9 from 0.
            const int32 every = pattern.every > 0 ? pattern.every : 2 + static_cast<int32>(i % 9);
            const int32 first = pattern.every > 0 ? pattern.first : static_cast<int32>(i % 5) - 2;
            std::vector<std::pair<int32, ParamValue>> points;
            for (int32 k = first; k < n; k += every) {
                // t = k/511, so k 511 gives 1.0; points before the block clamp to t 0 and carry
                // the ramp's start value.
                const double t = static_cast<double>(std::max(k, 0)) / (n - 1);
                points.emplace_back(k, i % 2 == 0 ? t : 1.0 - t);
            }
            if (pattern.beyond) {
                // Frame 515 lies after the block: only the whole-block call receives it, no piece
                // does, and it is the queue's last point.
                points.emplace_back(n + 3, 0.5);
            }
            queues.emplace_back(param_id_hash(tessellgrove::param_ids[i]), std::move(points));
        }

        // Writes the signal into the out buffers by absolute frame, so a piece starting at frame
        // 100 holds the same samples as frames 100 onward of the whole block; the result is read
        // back from these same buffers after process.
        const auto make_block = [](int32 frames, int32 from) {
            auto block = std::make_unique<Block>(frames, true, 0.0f);
            for (int32 i = 0; i < frames; ++i) {
                const auto at = static_cast<float>(from + i);
                block->out_l[static_cast<size_t>(i)] = 0.5f * std::sin(0.05f * at);
                block->out_r[static_cast<size_t>(i)] = 0.5f * std::cos(0.03f * at);
            }
            block->context.state = kPlaying | kTempoValid;
            block->context.tempo = 128.0;
            return block;
        };

        // The whole block in one call.
        Instance whole(tessellgrove_descriptor);
        whole.start(48000.0);
        const auto block = make_block(n, 0);
        ChangeList all;
        // Every point goes in at its own offset, including ones before and after the block.
        for (const auto& [id, points] : queues) {
            for (const auto& [offset, value] : points) {
                all.add(id, offset, value);
            }
        }
        block->data.input_parameter_changes = all.changes();
        ASSERT_EQ(whole.proc().process(whole.processor, &block->data), kResultOk);

        // The same pieces one call each.
        std::vector<int32> starts = {0};
        // Every in-block offset where any parameter changes becomes a piece boundary; with a point
        // on every frame that makes 512 one-frame pieces.
        for (const auto& [id, points] : queues) {
            for (const auto& [offset, value] : points) {
                if (offset > 0 && offset < n) {
                    starts.push_back(offset);
                }
            }
        }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        Instance pieces(tessellgrove_descriptor);
        pieces.start(48000.0);
        std::vector<float> left, right;
        for (size_t p = 0; p < starts.size(); ++p) {
            const int32 start = starts[p];
            // The last piece runs to the block's end.
            const int32 end = p + 1 < starts.size() ? starts[p + 1] : n;
            const auto piece = make_block(end - start, start);
            ChangeList here;
            for (const auto& [id, points] : queues) {
                for (const auto& [offset, value] : points) {
                    // The first piece takes every point at or before 0; all of them have the same
                    // value because t clamps to 0, so their order does not matter.
                    if (start == 0 ? offset <= 0 : offset == start) {
                        here.add(id, 0, value);
                    }
                }
            }
            piece->data.input_parameter_changes = here.changes();
            ASSERT_EQ(pieces.proc().process(pieces.processor, &piece->data), kResultOk);
            left.insert(left.end(), piece->out_l.begin(), piece->out_l.end());
            right.insert(right.end(), piece->out_r.begin(), piece->out_r.end());
        }

        ASSERT_EQ(left.size(), block->out_l.size());
        for (size_t i = 0; i < left.size(); ++i) {
            // bit_cast compares the exact bits, so even 0.0 against -0.0 counts as a mismatch.
            ASSERT_EQ(std::bit_cast<uint32_t>(block->out_l[i]), std::bit_cast<uint32_t>(left[i]))
                << pattern.name << ", frame " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(block->out_r[i]), std::bit_cast<uint32_t>(right[i]))
                << pattern.name << ", frame " << i;
        }
        // After the block every parameter holds its queue's last point.
        for (const auto& [id, points] : queues) {
            // Compared at float precision with an exact check; in the sparse pattern the last
            // point is the 0.5 after the block, which only the whole instance received.
            const auto last = static_cast<float>(points.back().second);
            EXPECT_EQ(whole.normalized(id), static_cast<double>(last)) << pattern.name;
        }
    }
}

TEST(Vst3Tessellgrove, TheViewOpensTheWebViewEditorAndHostChangesReachThePage) {
    Instance inst(tessellgrove_descriptor);
    tessellgrove::Tessellgrove* plugin = last_tessellgrove;
    ASSERT_NE(plugin, nullptr);
    webview::WebViewState& state = *plugin->web_view_state();
    // Collects every queued script and leaves the queue empty, so each later check sees only what
    // happened since.
    const auto drain = [&state] {
        std::vector<std::string> out;
        while (auto s = state.try_recv_script()) {
            out.push_back(std::move(*s));
        }
        return out;
    };

    // Attaching must open the web-view state and removing must close it, with the view reporting a
    // 900 by 600 size.
    IPlugView* view = inst.ctrl().create_view(inst.controller, "editor");
    ASSERT_NE(view, nullptr);
    ViewRect size{};
    ASSERT_EQ(view->vtbl->get_size(view, &size), kResultOk);
    EXPECT_EQ(size.right - size.left, 900);
    EXPECT_EQ(size.bottom - size.top, 600);
    ASSERT_EQ(view->vtbl->attached(view, reinterpret_cast<void*>(0x4200001), "X11EmbedWindowID"), kResultOk);
    EXPECT_TRUE(state.is_open());
    ASSERT_EQ(view->vtbl->removed(view), kResultOk);
    EXPECT_FALSE(state.is_open());
    view->vtbl->release(view);

    // A host-side change of one parameter must queue exactly one update script for the page.
    ASSERT_EQ(inst.set_normalized(param_id_hash("mix"), 0.25), kResultOk);
    EXPECT_EQ(drain(), std::vector<std::string>{"if (window._updateParam) window._updateParam('mix', 0.25);"});

    MemoryStream saved;
    ASSERT_EQ(inst.save(saved), kResultOk);
    MemoryStream in;
    in.data = saved.data;
    // Loading into the same instance queues one statement per parameter in host order, where mix
    // is second, carrying the 0.25 that was saved.
    ASSERT_EQ(inst.load(in), kResultOk);
    const auto statements = drain();
    ASSERT_EQ(statements.size(), tessellgrove::param_count);
    EXPECT_EQ(statements[1], "if (window._updateParam) window._updateParam('mix', 0.25);");
}

} // namespace
