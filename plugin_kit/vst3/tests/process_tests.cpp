// Audio processing through IAudioProcessor: buses and arrangements, block
// splitting at parameter-change offsets, flush calls, transport, the
// floating-point mode, and call-order misuse.

#include "test_host.hpp"

#include "plugin_kit/params/param_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace {

using namespace vst3_test;

// Ids computed from the names with param_id_hash. Change queues use them to address the fake
// plug-in's level and count parameters.
const ParamID level_id = param_id_hash("level");
const ParamID count_id = param_id_hash("count");

TEST(Vst3Process, OneStereoBusEachWay) {
    Instance inst;
    const auto& c = inst.comp();
    EXPECT_EQ(c.get_bus_count(inst.component, kAudio, kInput), 1);
    EXPECT_EQ(c.get_bus_count(inst.component, kAudio, kOutput), 1);
    EXPECT_EQ(c.get_bus_count(inst.component, kEvent, kInput), 0);
    EXPECT_EQ(c.get_bus_count(inst.component, kEvent, kOutput), 0);

    const std::u16string names[2] = {u"Input", u"Output"};
    // `names` is indexed by the direction value, so this relies on kInput and kOutput being 0 and
    // 1.
    for (const BusDirection dir : {kInput, kOutput}) {
        BusInfo bus{};
        ASSERT_EQ(c.get_bus_info(inst.component, kAudio, dir, 0, &bus), kResultOk);
        EXPECT_EQ(bus.media_type, kAudio);
        EXPECT_EQ(bus.direction, dir);
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(std::u16string(bus.name), names[dir]);
        EXPECT_EQ(bus.bus_type, kMain);
        EXPECT_EQ(bus.flags, kDefaultActive);
        // Index 1 is refused because each direction has one audio bus; event buses are refused
        // because there are none.
        EXPECT_EQ(c.get_bus_info(inst.component, kAudio, dir, 1, &bus), kInvalidArgument);
        EXPECT_EQ(c.get_bus_info(inst.component, kEvent, dir, 0, &bus), kInvalidArgument);
        SpeakerArrangement arr = 0;
        ASSERT_EQ(inst.proc().get_bus_arrangement(inst.processor, dir, 0, &arr), kResultOk);
        EXPECT_EQ(arr, kSpeakerArrStereo);
    }

    // Each case is one set_bus_arrangements request with its expected answer. Only exactly one
    // stereo input with one stereo output is accepted.
    struct Case {
        std::vector<SpeakerArrangement> ins, outs;
        tresult expected;
    };
    constexpr SpeakerArrangement mono = 1 << 19; // centre
    constexpr SpeakerArrangement surround = 0x3F;
    const Case cases[] = {
        {{kSpeakerArrStereo}, {kSpeakerArrStereo}, kResultTrue},
        {{mono}, {kSpeakerArrStereo}, kResultFalse},
        {{kSpeakerArrStereo}, {mono}, kResultFalse},
        {{mono}, {mono}, kResultFalse},
        {{surround}, {surround}, kResultFalse},
        {{kSpeakerArrStereo, kSpeakerArrStereo}, {kSpeakerArrStereo}, kResultFalse},
        {{}, {kSpeakerArrStereo}, kResultFalse},
        {{kSpeakerArrStereo}, {}, kResultFalse},
    };
    for (const Case& k : cases) {
        // Copied because set_bus_arrangements takes non-const pointers. An empty list is passed as
        // null with a count of 0.
        std::vector<SpeakerArrangement> ins = k.ins, outs = k.outs;
        EXPECT_EQ(inst.proc().set_bus_arrangements(inst.processor, ins.empty() ? nullptr : ins.data(),
                                                   static_cast<int32>(ins.size()),
                                                   outs.empty() ? nullptr : outs.data(),
                                                   static_cast<int32>(outs.size())),
                  k.expected);
        // Read back after every case, accepted or refused, so a refused request that was partly
        // applied would show up here.
        SpeakerArrangement arr = 0;
        inst.proc().get_bus_arrangement(inst.processor, kOutput, 0, &arr);
        EXPECT_EQ(arr, kSpeakerArrStereo) << "a refused arrangement must leave stereo in place";
    }

    EXPECT_EQ(inst.proc().can_process_sample_size(inst.processor, kSample32), kResultTrue);
    EXPECT_EQ(inst.proc().can_process_sample_size(inst.processor, kSample64), kResultFalse);
    // A 64-bit setup is refused, which agrees with can_process_sample_size answering false for
    // kSample64.
    ProcessSetup s64{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(inst.proc().setup_processing(inst.processor, &s64), kResultFalse);
    EXPECT_EQ(inst.proc().get_latency_samples(inst.processor), 0u);
    EXPECT_EQ(inst.proc().get_tail_samples(inst.processor), 0u);
}

TEST(Vst3Process, ActivationPassesTheSampleRateAndProcessingResets) {
    Instance inst;
    ASSERT_EQ(inst.setup(96000.0), kResultOk);
    ASSERT_EQ(inst.set_active(true), kResultOk);
    EXPECT_EQ(inst.plugin->initialize_count, 1);
    // The rate reaches the plug-in as a float when it is activated.
    EXPECT_EQ(inst.plugin->sample_rate, 96000.0f);
    ASSERT_EQ(inst.set_processing(true), kResultOk);
    // Starting processing runs reset once, with flush-to-zero on during the call.
    EXPECT_EQ(inst.plugin->reset_count, 1);
    EXPECT_TRUE(inst.plugin->reset_saw_flush_to_zero);
    // The setup belongs to the inactive state.
    EXPECT_EQ(inst.setup(44100.0), kResultFalse);
    ASSERT_EQ(inst.set_active(false), kResultOk);
    EXPECT_EQ(inst.plugin->deactivate_count, 1);
    // After deactivation a new setup is accepted, and the next activation passes the new rate.
    ASSERT_EQ(inst.setup(44100.0), kResultOk);
    ASSERT_EQ(inst.set_active(true), kResultOk);
    EXPECT_EQ(inst.plugin->sample_rate, 44100.0f);

    ProcessSetup bad{kRealtime, kSample32, 512, std::numeric_limits<double>::quiet_NaN()};
    // Deactivated first, so the refusals below come from the values, not from the active state: a
    // NaN rate, a 0 Hz rate and a null setup.
    inst.set_active(false);
    EXPECT_EQ(inst.proc().setup_processing(inst.processor, &bad), kInvalidArgument);
    bad.sample_rate = 0.0;
    EXPECT_EQ(inst.proc().setup_processing(inst.processor, &bad), kInvalidArgument);
    EXPECT_EQ(inst.proc().setup_processing(inst.processor, nullptr), kInvalidArgument);
}

// A step of `level` from 1.0 (normalised 0.5) to 0.5 (normalised 0.25) at
// offset k must change the output exactly at sample k, in place or not.
TEST(Vst3Process, ParameterStepTakesEffectAtItsSampleOffset) {
    // For k = 17 the plug-in gets 17 frames at level 1.0, then 47 frames at 0.5. For k = 0 the
    // point applies before the block, so there is one call of 64 frames, and `front` and `back`
    // are the same call.
    constexpr int32 n = 64;
    for (const bool in_place : {true, false}) {
        for (const int32 k : {0, 1, 17, 63}) {
            Instance inst;
            inst.start();
            // The input is filled with 1.0, so each output sample equals the level in force at
            // that sample.
            Block block(n, in_place, 1.0f);
            ChangeList changes;
            changes.add(level_id, k, 0.25);
            block.data.input_parameter_changes = changes.changes();
            ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);
            for (int32 i = 0; i < n; ++i) {
                const float expected = i < k ? 1.0f : 0.5f;
                ASSERT_EQ(block.out_l[static_cast<size_t>(i)], expected) << "k=" << k << " i=" << i;
                ASSERT_EQ(block.out_r[static_cast<size_t>(i)], expected) << "k=" << k << " i=" << i;
            }
            const auto& calls = inst.plugin->calls;
            ASSERT_EQ(calls.size(), k == 0 ? 1u : 2u) << "k=" << k;
            EXPECT_EQ(calls.front().frames, static_cast<uint32_t>(k == 0 ? n : k));
            EXPECT_EQ(calls.back().frames, static_cast<uint32_t>(n - (k == 0 ? 0 : k)));
        }
    }
}

TEST(Vst3Process, SeveralQueuesSplitTheBlockAtEveryOffset) {
    constexpr int32 n = 100;
    Instance inst;
    inst.start();
    Block block(n, false, 1.0f);
    ChangeList changes;
    changes.add(level_id, 10, 0.75);  // 1.5 from sample 10
    changes.add(count_id, 30, 1.0);   // a different parameter splits too
    changes.add(level_id, 60, 0.0);   // silence from sample 60
    changes.add(level_id, 60, 0.125); // same offset: the later point wins (0.25)
    changes.add(count_id, -5, 0.5);   // before the block: applied first
    changes.add(level_id, 250, 1.0);  // beyond the block: lands after it
    block.data.input_parameter_changes = changes.changes();
    ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);

    std::vector<uint32_t> pieces;
    for (const ProcessCall& c : inst.plugin->calls) {
        pieces.push_back(c.frames);
    }
    // The distinct offsets inside the block are 10, 30 and 60. The pieces therefore run 0–10,
    // 10–30, 30–60 and 60–100, giving 10, 20, 30 and 40 frames. Offsets -5 and 250 add no piece.
    EXPECT_EQ(pieces, (std::vector<uint32_t>{10, 20, 30, 40}));
    for (int32 i = 0; i < n; ++i) {
        const float expected = i < 10 ? 1.0f : i < 60 ? 1.5f : 0.25f;
        ASSERT_FLOAT_EQ(block.out_l[static_cast<size_t>(i)], expected) << i;
    }
    // The normalised 1.0 at offset 250 is applied after the last piece, so level ends at 2.0.
    EXPECT_EQ(inst.plugin->params_->level.value(), 2.0f) << "the point beyond the block must still land";
    // The count point at offset 30 (1.0) lands after the one at -5 (0.5), leaving 16.
    EXPECT_EQ(inst.plugin->params_->count.value(), 16);
}

// How a host block of queues must be split, worked out independently of the
// adapter: every distinct point offset inside the block starts a piece; the
// points of a piece (offset <= 0 for the first, the piece's offset for the
// others, >= the block length after the last) are applied before it, queue
// by queue in the host's order and point by point in each queue's order.
struct SplitCase {
    const char* name;
    int32 frames;
    std::vector<std::pair<ParamID, std::vector<std::pair<int32, ParamValue>>>> queues; // null id: a null queue
};

// Id 0 in a case marks where the test pushes a null queue pointer. These entries carry no points,
// so the model takes nothing from them.
constexpr ParamID null_queue = 0;

struct SplitModel {
    // The frame count of each plug-in call, in call order.
    std::vector<uint32_t> pieces;
    std::vector<float> levels; // `level` during each piece
    // Values after the points at or past the block end have been applied.
    float level_after = 0.0f;
    int32_t count_after = 0;
};

SplitModel model_split(const SplitCase& c) {
    FakeParams params;
    // Unknown ids find no entry here, so their points split the block but change no parameter.
    const std::map<ParamID, Param*> by_id = {{level_id, &params.level}, {count_id, &params.count}};
    std::vector<int32> starts = {0};
    for (const auto& [id, points] : c.queues) {
        for (const auto& [offset, value] : points) {
            // Offset 0 is already a start, and offsets outside (0, frames) never start a piece, so
            // no piece is empty.
            if (offset > 0 && offset < c.frames) {
                starts.push_back(offset);
            }
        }
    }
    // Sorting and deduplicating turn a shared offset, whether across queues or within one queue,
    // into a single start, whatever order the offsets came in.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    const auto apply = [&](const auto& belongs) {
        for (const auto& [id, points] : c.queues) {
            for (const auto& [offset, value] : points) {
                const auto it = by_id.find(id);
                // Follows the tests' rules for host values: non-finite values are skipped, and
                // finite ones are clamped to [0, 1].
                if (belongs(offset) && it != by_id.end() && std::isfinite(value)) {
                    it->second->set_normalized_value(static_cast<float>(std::clamp(value, 0.0, 1.0)));
                }
            }
        }
    };
    SplitModel m;
    for (size_t i = 0; i < starts.size(); ++i) {
        const int32 start = starts[i];
        // Later points overwrite earlier ones for the same parameter, so at a shared offset the
        // last point in queue-then-point order wins.
        apply([&](int32 offset) { return start == 0 ? offset <= 0 : offset == start; });
        const int32 end = i + 1 < starts.size() ? starts[i + 1] : c.frames;
        m.pieces.push_back(static_cast<uint32_t>(end - start));
        // Read after the piece's points are applied, matching the level the plug-in sees for the
        // whole piece.
        m.levels.push_back(params.level.value());
    }
    // Points at or past the block length land only after the last piece.
    apply([&](int32 offset) { return offset >= c.frames; });
    m.level_after = params.level.value();
    m.count_after = params.count.value();
    return m;
}

// The fake plug-in has five parameters, so a block with more than five
// queues, or with a queue whose offsets go back, takes the rescanning path;
// the others are walked once. Both must split as the model says.
TEST(Vst3Process, BlocksSplitAsTheModelSaysWhateverTheQueues) {
    // An id used for queues whose points must split the block without setting any parameter.
    const ParamID unknown = 0x5A5A5A5A;
    std::vector<std::pair<int32, ParamValue>> every_frame, every_third;
    // `every_frame` holds 48 points rising from 0 to 1 in steps of 1/47. `every_third` holds the
    // 16 offsets 1, 4, …, 46 with falling values.
    for (int32 k = 0; k < 48; ++k) {
        every_frame.emplace_back(k, static_cast<double>(k) / 47.0);
        if (k % 3 == 1) {
            every_third.emplace_back(k, 1.0 - static_cast<double>(k) / 47.0);
        }
    }
    const std::vector<SplitCase> cases = {
        {"one point per frame", 48, {{level_id, every_frame}}},
        {"two dense queues interleaved", 48, {{level_id, every_frame}, {count_id, every_third}}},
        {"the same id in two queues: the later queue wins at a shared offset",
         48, {{level_id, every_third}, {count_id, {{7, 0.5}}}, {level_id, {{7, 0.9}, {8, 0.1}}}}},
        {"before, at and beyond the block", 32,
         {{level_id, {{-9, 0.2}, {0, 0.3}, {0, 0.35}, {5, 0.4}, {5, 0.45}, {31, 0.5}, {32, 0.6}, {400, 0.7}}}}},
        {"null queues and unknown ids still split", 32,
         {{null_queue, {}}, {unknown, {{3, 0.5}, {9, 0.5}}}, {level_id, {{12, 0.8}}}, {null_queue, {}}}},
        {"empty queues", 16, {{level_id, {}}, {count_id, {}}}},
        {"a queue whose offsets go back", 40,
         {{level_id, {{20, 0.9}, {4, 0.1}, {30, 0.6}, {-3, 0.7}}}, {count_id, {{10, 1.0}, {50, 0.0}}}}},
        {"more queues than parameters", 40,
         {{unknown, {{1, 0.5}}}, {level_id, {{2, 0.25}}}, {unknown + 1, {{2, 0.5}}}, {count_id, {{6, 0.5}}},
          {level_id, {{6, 0.75}, {33, 0.0}}}, {unknown + 2, {{19, 0.5}}}, {level_id, {{19, 0.125}}}}},
    };
    for (const SplitCase& c : cases) {
        Instance inst;
        inst.start();
        Block block(c.frames, false, 1.0f);
        ChangeList changes;
        for (const auto& [id, points] : c.queues) {
            // Pushes a null entry into the parameter-changes list in place of a queue.
            if (id == null_queue) {
                changes.queues.push_back(nullptr);
                continue;
            }
            auto queue = std::make_unique<ValueQueue>();
            queue->id = id;
            queue->points = points;
            changes.queues.push_back(std::move(queue));
        }
        block.data.input_parameter_changes = changes.changes();
        ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk) << c.name;

        // The expected values come from the model, not from the code under test.
        const SplitModel expected = model_split(c);
        std::vector<uint32_t> pieces;
        std::vector<float> levels;
        for (const ProcessCall& call : inst.plugin->calls) {
            pieces.push_back(call.frames);
            levels.push_back(call.level);
        }
        EXPECT_EQ(pieces, expected.pieces) << c.name;
        EXPECT_EQ(levels, expected.levels) << c.name;
        EXPECT_EQ(inst.plugin->params_->level.value(), expected.level_after) << c.name;
        EXPECT_EQ(inst.plugin->params_->count.value(), expected.count_after) << c.name;
        // The audio follows the pieces: input 1.0 times each piece's level.
        size_t at = 0;
        for (size_t p = 0; p < expected.pieces.size(); ++p) {
            for (uint32_t i = 0; i < expected.pieces[p]; ++i, ++at) {
                ASSERT_EQ(block.out_l[at], expected.levels[p]) << c.name << " frame " << at;
            }
        }
    }
}

TEST(Vst3Process, FlushCallsApplyChangesWithoutAudio) {
    Instance inst;
    inst.start();

    // Zero frames with buffers: the plug-in sees an empty stereo block.
    Block empty(0, true);
    ChangeList changes;
    changes.add(level_id, 0, 0.75);
    empty.data.input_parameter_changes = changes.changes();
    EXPECT_EQ(inst.proc().process(inst.processor, &empty.data), kResultOk);
    EXPECT_FLOAT_EQ(inst.plugin->params_->level.value(), 1.5f);
    ASSERT_EQ(inst.plugin->calls.size(), 1u);
    EXPECT_EQ(inst.plugin->calls[0].frames, 0u);
    EXPECT_EQ(inst.plugin->calls[0].channels, 2u);

    // Frames but no buffers (numChannels 0, null arrays): values still land,
    // the plug-in sees a block without channels.
    Block no_buffers(32, true);
    no_buffers.output.num_channels = 0;
    no_buffers.output.channel_buffers32 = nullptr;
    no_buffers.input.num_channels = 0;
    no_buffers.input.channel_buffers32 = nullptr;
    ChangeList more;
    more.add(level_id, 31, 0.25);
    no_buffers.data.input_parameter_changes = more.changes();
    EXPECT_EQ(inst.proc().process(inst.processor, &no_buffers.data), kResultOk);
    EXPECT_FLOAT_EQ(inst.plugin->params_->level.value(), 0.5f);
    ASSERT_EQ(inst.plugin->calls.size(), 2u);
    EXPECT_EQ(inst.plugin->calls[1].channels, 0u);

    // No buses at all.
    Block bare(16, true);
    // Null bus arrays with zero counts are accepted.
    bare.data.num_inputs = 0;
    bare.data.num_outputs = 0;
    bare.data.inputs = nullptr;
    bare.data.outputs = nullptr;
    EXPECT_EQ(inst.proc().process(inst.processor, &bare.data), kResultOk);
}

TEST(Vst3Process, NonFiniteHostValuesAreIgnored) {
    Instance inst;
    inst.start();
    // Each non-finite value is ignored both in a process block and through set_normalized, leaving
    // level at its starting 1.0.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        Block block(8, true);
        ChangeList changes;
        changes.add(level_id, 0, bad);
        changes.add(level_id, 4, bad);
        block.data.input_parameter_changes = changes.changes();
        ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);
        EXPECT_EQ(inst.plugin->params_->level.value(), 1.0f) << bad;
        EXPECT_EQ(inst.set_normalized(level_id, bad), kInvalidArgument) << bad;
        EXPECT_EQ(inst.plugin->params_->level.value(), 1.0f) << bad;
    }
    // Out-of-range finite values are clamped, and unknown ids do nothing.
    Block block(8, true);
    ChangeList changes;
    // 7.0 is clamped to 1.0, giving level 2.0. Id 12345 matches no parameter and changes nothing.
    changes.add(level_id, 0, 7.0);
    changes.add(12345, 0, 0.5);
    block.data.input_parameter_changes = changes.changes();
    ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);
    EXPECT_EQ(inst.plugin->params_->level.value(), 2.0f);
}

TEST(Vst3Process, ProcessContextBecomesTheTransport) {
    struct Case {
        bool with_context;
        uint32 state;
        double tempo;
        bool playing;
        std::optional<double> expected_tempo;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Tempo is reported only when kTempoValid is set and the value is finite. `playing` follows
    // kPlaying. Without a context the transport is stopped and has no tempo.
    const Case cases[] = {
        {true, kPlaying | kTempoValid, 133.0, true, 133.0},
        {true, kTempoValid, 90.5, false, 90.5},
        {true, kPlaying, 133.0, true, std::nullopt}, // tempo not marked valid
        {true, kPlaying | kTempoValid, nan, true, std::nullopt},
        {false, 0, 0.0, false, std::nullopt},
    };
    for (const Case& k : cases) {
        Instance inst;
        inst.start();
        Block block(4, true);
        block.context.state = k.state;
        block.context.tempo = k.tempo;
        if (!k.with_context) {
            block.data.process_context = nullptr;
        }
        ASSERT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);
        ASSERT_EQ(inst.plugin->calls.size(), 1u);
        EXPECT_EQ(inst.plugin->calls[0].transport.playing, k.playing);
        EXPECT_EQ(inst.plugin->calls[0].transport.tempo, k.expected_tempo);
    }
}

TEST(Vst3Process, FlushToZeroInsideAndTheCallersModeRestored) {
    Instance inst;
    inst.start();
    // Saved so the original mode is restored before any assertion, since a failed assertion may
    // leave the test early.
    const unsigned saved = _mm_getcsr();
    // A caller mode of our own choosing: round toward zero, no FTZ/DAZ.
    const unsigned caller = (saved & ~0x8040u & ~0x6000u) | 0x6000u;
    _mm_setcsr(caller);
    Block block(16, true);
    const tresult r = inst.proc().process(inst.processor, &block.data);
    const unsigned after = _mm_getcsr();
    // Processing is already on, so this call runs reset again, which must also switch modes and
    // then put back the caller's mode.
    inst.set_processing(true); // reset inside, then back
    const unsigned after_reset = _mm_getcsr();
    _mm_setcsr(saved);
    ASSERT_EQ(r, kResultOk);
    EXPECT_TRUE(inst.plugin->calls.at(0).flush_to_zero);
    EXPECT_TRUE(inst.plugin->reset_saw_flush_to_zero);
    EXPECT_EQ(after, caller);
    EXPECT_EQ(after_reset, caller);
}

TEST(Vst3Process, MisuseIsAnsweredWithoutCrashing) {
    Instance inst;
    Block block(32, false, 0.5f);
    ChangeList changes;
    changes.add(level_id, 3, 0.25);
    block.data.input_parameter_changes = changes.changes();

    // Before setActive: refused, the plug-in untouched, the output a copy of
    // the input (never the stale buffer), the values taken.
    EXPECT_EQ(inst.proc().process(inst.processor, &block.data), kNotInitialized);
    EXPECT_TRUE(inst.plugin->calls.empty());
    EXPECT_EQ(block.out_l[0], 0.5f);
    EXPECT_EQ(inst.plugin->params_->level.value(), 0.5f);
    // Before activation, processing cannot start and reset is not called.
    EXPECT_EQ(inst.set_processing(true), kNotInitialized);
    EXPECT_EQ(inst.plugin->reset_count, 0);

    // A null process data and a negative frame count are both refused.
    EXPECT_EQ(inst.proc().process(inst.processor, nullptr), kInvalidArgument);
    block.data.num_samples = -1;
    EXPECT_EQ(inst.proc().process(inst.processor, &block.data), kInvalidArgument);
    block.data.num_samples = 32;

    // Activated twice, deactivated twice: one initialize, one deactivate.
    inst.setup();
    EXPECT_EQ(inst.set_active(true), kResultOk);
    // The second activation answers kResultOk without initializing again.
    EXPECT_EQ(inst.set_active(true), kResultOk);
    EXPECT_EQ(inst.plugin->initialize_count, 1);
    // A block whose sample size is not 32-bit is refused, and the plug-in is not called.
    block.data.symbolic_sample_size = kSample64;
    EXPECT_EQ(inst.proc().process(inst.processor, &block.data), kInvalidArgument);
    EXPECT_TRUE(inst.plugin->calls.empty());
    block.data.symbolic_sample_size = kSample32;
    EXPECT_EQ(inst.proc().process(inst.processor, &block.data), kResultOk);
    EXPECT_EQ(inst.set_active(false), kResultOk);
    EXPECT_EQ(inst.set_active(false), kResultOk);
    EXPECT_EQ(inst.plugin->deactivate_count, 1);

    // Terminating (or releasing) an active instance deactivates it.
    inst.set_active(true);
    EXPECT_EQ(inst.comp().terminate(inst.component), kResultOk);
    // The count is 2: the earlier deactivation plus the one terminate performed.
    EXPECT_EQ(inst.plugin->deactivate_count, 2);
}

} // namespace
