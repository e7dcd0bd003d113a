// Editor gestures through the CLAP adapter: what the host receives as output
// events, when it is asked for a flush, and what the parameters hold after.

#include "plugin_kit/clap/clap_adapter.hpp"

#include "fake_plugin.hpp"
#include "test_host.hpp"

#include "plugin_kit/params/param_id.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace clap_test;
using plugin_kit::param_id_hash;

// Read by the factory's create lambda each time a plugin is made, so SetUp must point it at the
// fixture's log before calling create_plugin.
std::shared_ptr<FakeLog> g_gesture_log;

const clap_plugin_factory* gesture_factory() {
    // Built once on first call and kept for all tests; the lambda reads the global log at creation
    // time, so every test's instance writes into that test's own log.
    static plugin_kit::ClapPluginFactory factory(
        plugin_kit::ClapPluginInfo{"org.example.gestures", "Gestures", "Example", "", "1.0.0", "", {"audio-effect"}},
        []() -> std::unique_ptr<plugin_kit::Plugin> { return std::make_unique<FakePlugin>(g_gesture_log); });
    return factory.factory();
}

// Counts the host's request_flush calls; it is a global because the host callbacks are captureless
// lambdas used as plain function pointers.
int g_flush_requests = 0;

// One recorded output event: type, parameter id, value (values only).
struct OutEvent {
    // Event type code, such as gesture begin, gesture end or param value.
    uint16_t type;
    clap_id id;
    // Stays 0.0 for gesture events, so they compare equal on type and id alone.
    double value;
    bool operator==(const OutEvent&) const = default;
};

// The output list's ctx points at this object, so a recorder is used where it was created and not
// copied.
struct OutRecorder {
    std::vector<OutEvent> events;
    clap_output_events list{this, [](const clap_output_events* l, const clap_event_header* e) {
                                auto* self = static_cast<OutRecorder*>(l->ctx);
                                clap_id id = 0;
                                // Both param value and gesture events carry param_id right after
                                // the header; memcpy reads it without relying on the event's
                                // alignment or type.
                                std::memcpy(&id, reinterpret_cast<const char*>(e) + sizeof(clap_event_header), sizeof id);
                                double value = 0.0;
                                if (e->type == CLAP_EVENT_PARAM_VALUE) {
                                    value = reinterpret_cast<const clap_event_param_value*>(e)->value;
                                }
                                self->events.push_back({e->type, id, value});
                                // Returning true tells the adapter the event was accepted.
                                return true;
                            }};
};

// Each test gets a fresh plugin whose editor is created and parented, so log->context holds the
// gesture path the adapter gave the spawned editor.
class ClapGestures : public ::testing::Test {
protected:
    void SetUp() override {
        g_gesture_log = log;
        // Reset because the counter is global and outlives the previous test.
        g_flush_requests = 0;
        // Only the params extension is offered; its rescan and clear callbacks do nothing, and
        // request_flush increments the counter.
        host.host.get_extension = [](const clap_host*, const char* id) -> const void* {
            static const clap_host_params host_params{[](const clap_host*, uint32_t) {},
                                           [](const clap_host*, clap_id, uint32_t) {},
                                           [](const clap_host*) { ++g_flush_requests; }};
            return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &host_params : nullptr;
        };
        // The factory itself is passed as the first argument, as the CLAP factory call requires.
        plugin = gesture_factory()->create_plugin(gesture_factory(), &host.host, "org.example.gestures");
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
        params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        // Not floating (false), so the editor is embedded in the window set next.
        ASSERT_TRUE(gui->create(plugin, "x11", false));
        clap_window window{};
        window.api = "x11";
        window.x11 = 42;
        // Parenting spawns the RecordingEditor with handle 42, which stores its context in the
        // log.
        ASSERT_TRUE(gui->set_parent(plugin, &window));
        ASSERT_NE(log->context, nullptr);
    }
    void TearDown() override {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    double value_of(const char* id) {
        // Stays -1.0 if get_value does not write, which makes a failed lookup visible in the
        // comparison.
        double v = -1.0;
        params->get_value(plugin, param_id_hash(id), &v);
        return v;
    }

    TestHost host;
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;
};

TEST_F(ClapGestures, WhileIdleTheHostIsAskedForAFlushThatCarriesTheWholeGesture) {
    plugin_kit::GuiContext& context = *log->context;
    context.begin_edit("gain");
    context.set_value("gain", 0.25f);
    context.set_value("gain", 7.0f);        // clamped to 1
    context.set_value("no_such_id", 0.5f);  // not a parameter: dropped
    context.end_edit("gain");
    // The plugin is not activated here, so the gesture can only reach the host through a flush it
    // is asked for.
    EXPECT_GE(g_flush_requests, 1);
    EXPECT_DOUBLE_EQ(value_of("gain"), 0.5) << "nothing applied before the host flushes";

    OutRecorder out;
    const EventList none;
    // An empty input list means the flush only drains what the editor queued into the output list.
    params->flush(plugin, none.list(), &out.list);
    const clap_id gain = param_id_hash("gain");
    EXPECT_EQ(out.events, (std::vector<OutEvent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, gain, 0.0},
                                                 {CLAP_EVENT_PARAM_VALUE, gain, 0.25},
                                                 {CLAP_EVENT_PARAM_VALUE, gain, 1.0},
                                                 {CLAP_EVENT_PARAM_GESTURE_END, gain, 0.0}}));
    // After the flush the parameter holds the last value sent, 7.0 clamped to 1.0.
    EXPECT_DOUBLE_EQ(value_of("gain"), 1.0);

    OutRecorder again;
    // A second flush with nothing new queued must produce no events.
    params->flush(plugin, none.list(), &again.list);
    EXPECT_TRUE(again.events.empty()) << "each gesture is reported once";
}

TEST_F(ClapGestures, WhileProcessingTheNextBlockReportsAndUsesTheValue) {
    // 48 kHz with block sizes from 1 to 4096 frames; the test's block of 16 fits inside.
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 4096));
    ASSERT_TRUE(plugin->start_processing(plugin));
    log->context->begin_edit("gain");
    log->context->set_value("gain", 0.75f);
    EXPECT_EQ(g_flush_requests, 0) << "the running host reports it with the next block";

    // Both channels are filled with 1.0, and FakePlugin multiplies each sample by gain, so the
    // output shows the gain the block used.
    StereoBlock block(std::vector<float>(16, 1.0f), std::vector<float>(16, 1.0f), false);
    OutRecorder out;
    clap_process p{};
    // A steady_time of -1 tells the plugin no steady time is known.
    p.steady_time = -1;
    p.frames_count = 16;
    p.audio_inputs = &block.input;
    p.audio_outputs = &block.output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    const EventList none;
    p.in_events = none.list();
    p.out_events = &out.list;
    ASSERT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
    const clap_id gain = param_id_hash("gain");
    // No gesture end, since end_edit was never called.
    EXPECT_EQ(out.events, (std::vector<OutEvent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, gain, 0.0},
                                                 {CLAP_EVENT_PARAM_VALUE, gain, 0.75}}));
    EXPECT_FLOAT_EQ(block.left()[0], 0.75f) << "the block already runs with the new value";
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
}

// Runs one block of 16 frames while processing, its output events into `out`.
void process_block(const clap_plugin* plugin, OutRecorder& out) {
    StereoBlock block(std::vector<float>(16, 1.0f), std::vector<float>(16, 1.0f), false);
    clap_process p{};
    p.steady_time = -1;
    p.frames_count = 16;
    p.audio_inputs = &block.input;
    p.audio_outputs = &block.output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    const EventList none;
    p.in_events = none.list();
    p.out_events = &out.list;
    ASSERT_EQ(plugin->process(plugin, &p), CLAP_PROCESS_CONTINUE);
}

// A flood of gestures leaves a bounded share per call, in the order queued,
// and nothing is lost across calls: with blocks while processing, with
// flushes (the host asked back each time) while not.
TEST_F(ClapGestures, AFloodLeavesABoundedShareInOrderPerCall) {
    // The largest number of events the adapter is expected to leave in one block or flush.
    constexpr std::size_t per_call = 64;
    constexpr int values = 300;
    // Processing runs first and ends with deactivate, so the second round starts idle.
    for (const bool processing : {true, false}) {
        SCOPED_TRACE(processing ? "blocks" : "flushes");
        if (processing) {
            ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 4096));
            ASSERT_TRUE(plugin->start_processing(plugin));
        }
        const clap_id gain = param_id_hash("gain");
        // One begin, 300 values and one end give 302 events to receive.
        std::vector<OutEvent> expected{{CLAP_EVENT_PARAM_GESTURE_BEGIN, gain, 0.0}};
        log->context->begin_edit("gain");
        for (int k = 1; k <= values; ++k) {
            // Values run from 1/300 upward; for example k = 150 gives 0.5 and k = 300 gives 1.0.
            const float v = static_cast<float>(k) / static_cast<float>(values);
            log->context->set_value("gain", v);
            expected.push_back({CLAP_EVENT_PARAM_VALUE, gain, static_cast<double>(v)});
        }
        log->context->end_edit("gain");
        expected.push_back({CLAP_EVENT_PARAM_GESTURE_END, gain, 0.0});

        std::vector<OutEvent> received;
        int calls = 0;
        g_flush_requests = 0;
        host.callback_requests = 0;
        // The 100-call cap ends the loop if the adapter stops emitting, so a test failure cannot
        // hang.
        while (received.size() < expected.size() && calls < 100) {
            OutRecorder out;
            if (processing) {
                process_block(plugin, out);
            } else {
                // Saved so the check below sees exactly one more flush request caused by
                // on_main_thread.
                const int asked = g_flush_requests;
                const EventList none;
                params->flush(plugin, none.list(), &out.list);
                // Events still waiting after this flush must lead the plugin to ask for a
                // main-thread callback, and that callback must request another flush.
                if (received.size() + out.events.size() < expected.size()) {
                    // More waiting: the host hears it on the main thread.
                    EXPECT_GT(host.callback_requests, 0);
                    // Cleared so the next round checks for a fresh callback request.
                    host.callback_requests = 0;
                    plugin->on_main_thread(plugin);
                    EXPECT_EQ(g_flush_requests, asked + 1) << "asked for another flush";
                }
            }
            ++calls;
            EXPECT_LE(out.events.size(), per_call);
            received.insert(received.end(), out.events.begin(), out.events.end());
        }
        // 302 events at 64 per call take ceil(302 / 64) = 5 calls: four full ones of 64 and a last
        // one of 46.
        EXPECT_EQ(calls, static_cast<int>((expected.size() + per_call - 1) / per_call));
        ASSERT_EQ(received.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(received[i].type, expected[i].type) << i;
            // Compared at float precision because set_value takes floats while the host receives
            // doubles.
            EXPECT_FLOAT_EQ(static_cast<float>(received[i].value), static_cast<float>(expected[i].value)) << i;
        }
        if (processing) {
            plugin->stop_processing(plugin);
            plugin->deactivate(plugin);
        }
    }
}

// Values queued by the link's thread and the end queued by the main thread
// afterwards reach the host in that order.
TEST_F(ClapGestures, GesturesFromTwoThreadsKeepTheirOrder) {
    // Joining before end_edit guarantees the begin and the value are queued before the end is.
    std::thread([&] {
        log->context->begin_edit("gain");
        log->context->set_value("gain", 0.25f);
    }).join();
    // Called from the main thread, after the other thread has finished.
    log->context->end_edit("gain");
    OutRecorder out;
    const EventList none;
    params->flush(plugin, none.list(), &out.list);
    const clap_id gain = param_id_hash("gain");
    EXPECT_EQ(out.events, (std::vector<OutEvent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, gain, 0.0},
                                                 {CLAP_EVENT_PARAM_VALUE, gain, 0.25},
                                                 {CLAP_EVENT_PARAM_GESTURE_END, gain, 0.0}}));
}

// An editor that ends its open gesture while closing: the end still
// reaches the host after the editor is gone, with the next block or, while
// not processing, with the flush the host is asked for.
TEST_F(ClapGestures, AGestureEndedByTheClosingEditorStillReachesTheHost) {
    for (const bool processing : {false, true}) {
        SCOPED_TRACE(processing ? "processing" : "idle");
        gui->create(plugin, "x11", false); // the first round finds it created by SetUp
        clap_window window{};
        window.api = "x11";
        window.x11 = 42;
        // Parenting again spawns a fresh editor and stores its new context in the log.
        ASSERT_TRUE(gui->set_parent(plugin, &window));
        if (processing) {
            ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 4096));
            ASSERT_TRUE(plugin->start_processing(plugin));
        }
        // The editor handle's destructor calls end_edit for each listed id on the context it was
        // spawned with.
        log->end_on_close = {"steps"};
        log->context->begin_edit("steps");
        // Reset so the idle check below only counts requests caused by destroying the editor.
        g_flush_requests = 0;
        // The test relies on destroy releasing the editor handle, whose destructor ends the open
        // "steps" gesture.
        gui->destroy(plugin);
        // Cleared so editors spawned in the next round do not end "steps" again when closed.
        log->end_on_close.clear();
        OutRecorder out;
        if (processing) {
            process_block(plugin, out);
        } else {
            EXPECT_GE(g_flush_requests, 1);
            const EventList none;
            params->flush(plugin, none.list(), &out.list);
        }
        const clap_id steps = param_id_hash("steps");
        // Only begin and end are expected, since no value was set for "steps".
        EXPECT_EQ(out.events, (std::vector<OutEvent>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, steps, 0.0},
                                                     {CLAP_EVENT_PARAM_GESTURE_END, steps, 0.0}}));
        if (processing) {
            plugin->stop_processing(plugin);
            plugin->deactivate(plugin);
        }
    }
}

} // namespace
