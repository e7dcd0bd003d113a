// The LV2 adapter driven through its descriptor, around a small plug-in that
// records what reaches it: port values as plain values, the transport from
// time:Position events (with the block split where it changes), the state
// text, and a refused state that changes nothing.

#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/lv2/tests/lv2_fake_plugin.hpp"
#include "plugin_kit/lv2/tests/lv2_test_host.hpp"
#include "plugin_kit/params/params.hpp"
#include "plugin_kit/state/state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plugin_kit;
using namespace lv2_test;

constexpr uint32_t block = 64;

class Lv2Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = log;
        g_params = params;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            ports[i] = defaults[i];
        }
        handle = descriptor()->instantiate(descriptor(), 48000.0, "/nowhere", urids.features());
        ASSERT_NE(handle, nullptr);
        connect(handle);
        state_key = urids.id(lv2::state_key_uri(fake_uri));
        state_iface = static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
        ASSERT_NE(state_iface, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) {
            descriptor()->cleanup(handle);
        }
    }
    void connect(LV2_Handle h) {
        const LV2_Descriptor* d = descriptor();
        d->connect_port(h, lv2::port_audio_in_left, in[0].data());
        d->connect_port(h, lv2::port_audio_in_right, in[1].data());
        d->connect_port(h, lv2::port_audio_out_left, out[0].data());
        d->connect_port(h, lv2::port_audio_out_right, out[1].data());
        d->connect_port(h, lv2::port_control_atom, events.sequence());
        for (uint32_t i = 0; i < ports.size(); ++i) {
            d->connect_port(h, lv2::first_param_port + i, &ports[i]);
        }
    }
    void run(uint32_t frames = block) {
        descriptor()->run(handle, frames);
        events.clear();
    }
    std::string save() {
        lv2_test::StateStore store;
        EXPECT_EQ(state_iface->save(handle, &lv2_test::StateStore::store, &store, LV2_STATE_IS_POD, nullptr),
                  LV2_STATE_SUCCESS);
        return store.text(state_key);
    }
    LV2_State_Status restore(const std::string& text) {
        lv2_test::StateStore store;
        store.values[state_key] = {text + '\0', urids.id(LV2_ATOM__String), LV2_STATE_IS_POD};
        return state_iface->restore(handle, &lv2_test::StateStore::retrieve, &store, 0, nullptr);
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
    lv2_test::UridMap urids;
    lv2_test::Sequence events{urids};
    std::array<std::array<float, block>, 2> in{};
    std::array<std::array<float, block>, 2> out{};
    static constexpr std::array<float, 4> defaults = {0.5f, 2.0f, 0.0f, 1.0f};
    std::array<float, 4> ports{};
    LV2_Handle handle = nullptr;
    uint32_t state_key = 0;
    const LV2_State_Interface* state_iface = nullptr;
};

// ---------------------------------------------------------------------------
// Ports

TEST_F(Lv2Adapter, PortValuesReachTheParametersAsPlainValues) {
    struct Case {
        std::array<float, 4> ports;
        float gain;
        int32_t steps;
        bool toggle;
        int32_t choice;
    };
    // Out-of-range values are stored unchanged, as a state load stores them;
    // integers round to the nearest whole number; a switch is on above 0.
    const Case cases[] = {
        {{0.25f, 3.0f, 1.0f, 2.0f}, 0.25f, 3, true, 2},
        {{1.5f, 2.6f, 0.0f, 0.4f}, 1.5f, 3, false, 0},
        {{-0.5f, 9.0f, 0.3f, 7.0f}, -0.5f, 9, true, 7},
        {{0.75f, -2.5f, -1.0f, 1.5f}, 0.75f, -3, false, 2},
    };
    for (const Case& c : cases) {
        ports = c.ports;
        run();
        EXPECT_FLOAT_EQ(params->gain.value(), c.gain);
        EXPECT_EQ(params->steps.value(), c.steps);
        EXPECT_EQ(params->toggle.value(), c.toggle);
        EXPECT_EQ(params->choice.value(), c.choice);
    }
    // The audio follows at once: no smoothing.
    in[0].fill(1.0f);
    in[1].fill(-1.0f);
    ports[0] = 0.125f;
    run();
    EXPECT_FLOAT_EQ(out[0][0], 0.125f);
    EXPECT_FLOAT_EQ(out[1][block - 1], -0.125f);
}

TEST_F(Lv2Adapter, NonFinitePortValuesChangeNothing) {
    ports = {0.25f, 3.0f, 1.0f, 2.0f};
    run();
    ports = {std::nanf(""), std::numeric_limits<float>::infinity(), std::nanf(""), -std::numeric_limits<float>::infinity()};
    run();
    EXPECT_FLOAT_EQ(params->gain.value(), 0.25f);
    EXPECT_EQ(params->steps.value(), 3);
    EXPECT_TRUE(params->toggle.value());
    EXPECT_EQ(params->choice.value(), 2);
}

TEST_F(Lv2Adapter, InPlaceBuffersAreProcessedOnce) {
    descriptor()->connect_port(handle, lv2::port_audio_out_left, in[0].data());
    descriptor()->connect_port(handle, lv2::port_audio_out_right, in[1].data());
    in[0].fill(1.0f);
    ports[0] = 0.5f;
    run();
    EXPECT_FLOAT_EQ(in[0][10], 0.5f);
}

// ---------------------------------------------------------------------------
// Transport

TEST_F(Lv2Adapter, TimePositionSetsTempoAndPlayingWhereItArrives) {
    descriptor()->activate(handle);
    run(); // before any position: stopped, no tempo
    ASSERT_EQ(log->process.size(), 1u);
    EXPECT_FALSE(log->process[0].playing);
    EXPECT_FALSE(log->process[0].tempo.has_value());

    log->process.clear();
    events.add_position(0, 140.0f, 1.0f);
    events.add_position(40, std::nullopt, 0.0f); // stops; the tempo stays
    run();
    ASSERT_EQ(log->process.size(), 2u);
    EXPECT_EQ(log->process[0].frames, 40u);
    EXPECT_TRUE(log->process[0].playing);
    EXPECT_EQ(log->process[0].tempo, 140.0);
    EXPECT_EQ(log->process[1].frames, block - 40);
    EXPECT_FALSE(log->process[1].playing);
    EXPECT_EQ(log->process[1].tempo, 140.0);

    // Hosts send a position only when something changed: the next block
    // keeps what the last one was told.
    log->process.clear();
    events.add_position(10, 90.0f, 2.0f);
    run();
    ASSERT_EQ(log->process.size(), 2u);
    EXPECT_EQ(log->process[0].tempo, 140.0);
    EXPECT_FALSE(log->process[0].playing);
    EXPECT_EQ(log->process[1].tempo, 90.0);
    EXPECT_TRUE(log->process[1].playing);
    log->process.clear();
    run();
    ASSERT_EQ(log->process.size(), 1u);
    EXPECT_EQ(log->process[0].frames, block);
    EXPECT_TRUE(log->process[0].playing);
    EXPECT_EQ(log->process[0].tempo, 90.0);
}

TEST_F(Lv2Adapter, OtherObjectsAndBadTimesDoNotBreakTheBlock) {
    events.add_object(5, urids.id("urn:test:other"), {{urids.id(LV2_TIME__speed), 1.0f}});
    events.add_position(-3, 100.0f, std::nullopt); // before the block: at its start
    events.add_position(1000, std::nullopt, 1.0f); // past the end: after the last frame
    run();
    ASSERT_EQ(log->process.size(), 1u);
    EXPECT_EQ(log->process[0].frames, block);
    EXPECT_EQ(log->process[0].tempo, 100.0);
    EXPECT_FALSE(log->process[0].playing);
    run();
    ASSERT_EQ(log->process.size(), 2u);
    EXPECT_TRUE(log->process[1].playing);
}

// ---------------------------------------------------------------------------
// State

TEST_F(Lv2Adapter, SavesTheStateTextOfTheParameters) {
    ports = {0.25f, 3.0f, 1.0f, 0.0f};
    run();
    EXPECT_EQ(save(), write_state_json(*params, "9.9.9"));
    EXPECT_EQ(save(),
              R"({"version":"9.9.9","params":{"choice":{"i32":0},"gain":{"f32":0.25},"steps":{"i32":3},)"
              R"("toggle":{"bool":true}},"fields":{}})");
}

TEST_F(Lv2Adapter, SaveIncludesAPortEditNotYetRun) {
    run();
    ports[0] = 0.125f;
    EXPECT_NE(save().find(R"("gain":{"f32":0.125})"), std::string::npos);
}

TEST_F(Lv2Adapter, RoundTripIntoAFreshInstance) {
    ports = {0.75f, 4.0f, 1.0f, 2.0f};
    run();
    const std::string saved = save();

    // A second instance on fresh parameters, ports at their defaults.
    descriptor()->cleanup(handle);
    params = std::make_shared<FakeParams>();
    g_params = params;
    ports = defaults;
    handle = descriptor()->instantiate(descriptor(), 48000.0, "/nowhere", urids.features());
    ASSERT_NE(handle, nullptr);
    connect(handle);
    ASSERT_EQ(restore(saved), LV2_STATE_SUCCESS);
    EXPECT_EQ(save(), saved);
    // The host's ports still hold the defaults it gave before restoring:
    // unchanged, they do not undo the restored values.
    run();
    EXPECT_EQ(save(), saved);
    EXPECT_FLOAT_EQ(params->gain.value(), 0.75f);
    // A port the host changes afterwards wins.
    ports[0] = 0.1f;
    run();
    EXPECT_FLOAT_EQ(params->gain.value(), 0.1f);
    EXPECT_EQ(params->steps.value(), 4);
}

TEST_F(Lv2Adapter, RestorePreparesAnActivatedInstanceAgain) {
    ASSERT_EQ(restore(R"({"params":{},"fields":{}})"), LV2_STATE_SUCCESS);
    EXPECT_EQ(log->initialize, 0); // no activation yet: nothing to prepare
    descriptor()->activate(handle);
    EXPECT_EQ(log->initialize, 1);
    EXPECT_FLOAT_EQ(log->sample_rate, 48000.0f);
    ASSERT_EQ(restore(R"({"params":{"gain":{"f32":0.3}},"fields":{}})"), LV2_STATE_SUCCESS);
    EXPECT_EQ(log->initialize, 2);
    EXPECT_EQ(log->reset, 2);
}

TEST_F(Lv2Adapter, BadStateIsRefusedAndChangesNothing) {
    ports = {0.75f, 4.0f, 1.0f, 2.0f};
    run();
    const std::string before = save();
    const char* const bad[] = {
        "",
        "not json",
        R"({"version":"0.1.0","params":{"gain":{"f32":0.1}}})",             // no "fields"
        R"({"params":{"gain":{"f64":0.1}},"fields":{}})",                    // unknown value key
        R"({"params":{"gain":{"f32":"0.1"}},"fields":{}})",                  // wrong JSON type
        R"({"params":{"gain":{"f32":0.1}},"params":{},"fields":{}})",        // member given twice
        R"([1,2])",
    };
    for (const char* text : bad) {
        EXPECT_NE(restore(text), LV2_STATE_SUCCESS) << text;
        EXPECT_EQ(save(), before) << text;
    }
    // No property at all, or one of a type that is not text.
    lv2_test::StateStore empty;
    EXPECT_EQ(state_iface->restore(handle, &lv2_test::StateStore::retrieve, &empty, 0, nullptr),
              LV2_STATE_ERR_NO_PROPERTY);
    lv2_test::StateStore wrong_type;
    wrong_type.values[state_key] = {R"({"params":{"gain":{"f32":0.1}},"fields":{}})", urids.id(LV2_ATOM__Int), 0};
    EXPECT_EQ(state_iface->restore(handle, &lv2_test::StateStore::retrieve, &wrong_type, 0, nullptr),
              LV2_STATE_ERR_BAD_TYPE);
    EXPECT_EQ(save(), before);
    // Nor do the ports pick anything up afterwards.
    run();
    EXPECT_EQ(save(), before);
}

// Hosts may save while the audio thread runs: saving only reads the
// parameters' cells (and sets a port edit the next run would set anyway).
TEST_F(Lv2Adapter, SaveMayRunBesideRun) {
    ports = {0.25f, 3.0f, 1.0f, 2.0f};
    run();
    const std::string expected = save();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) {
            descriptor()->run(handle, block);
        }
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(save(), expected);
    }
    stop.store(true);
    audio.join();
}

TEST_F(Lv2Adapter, WithoutUridMapItRunsOnPortsAndHasNoState) {
    const LV2_Feature* const none[] = {nullptr};
    LV2_Handle bare = descriptor()->instantiate(descriptor(), 44100.0, "/nowhere", none);
    ASSERT_NE(bare, nullptr);
    connect(bare);
    in[0].fill(1.0f);
    ports[0] = 0.5f;
    descriptor()->run(bare, block);
    EXPECT_FLOAT_EQ(out[0][3], 0.5f);
    lv2_test::StateStore store;
    EXPECT_EQ(state_iface->save(bare, &lv2_test::StateStore::store, &store, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    descriptor()->cleanup(bare);
    connect(handle);
}

TEST(Lv2Descriptor, RefusesBadSampleRates) {
    lv2_test::UridMap urids;
    for (const double rate : {0.0, -44100.0, std::nan("")}) {
        EXPECT_EQ(descriptor()->instantiate(descriptor(), rate, "/nowhere", urids.features()), nullptr) << rate;
    }
    EXPECT_STREQ(descriptor()->URI, fake_uri);
}

} // namespace
