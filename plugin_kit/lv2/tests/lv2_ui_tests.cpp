// The LV2 UI around a recording editor: where it opens, what the host's port
// events show on the page, how page edits become touch gestures and port
// writes (sent on the UI thread), and the editor's link served from the
// host's idle calls.

#include "plugin_kit/lv2/lv2_ui.hpp"
#include "plugin_kit/lv2/tests/lv2_fake_plugin.hpp"
#include "plugin_kit/lv2/tests/lv2_test_host.hpp"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lv2_test;

// Built once with the same factory as the plug-in. A UI opened without instance access makes its
// own FakePlugin, which copies g_log and g_params at that moment.
const LV2UI_Descriptor* ui_descriptor() {
    static const LV2UI_Descriptor* d = plugin_kit::lv2::make_ui_descriptor("urn:test:fake#ui", &make_fake);
    return d;
}

// What the host hears from the UI.
struct HostSide {
    std::vector<std::string> calls; // "touch(port,1)", "write(port,value)", "resize(w,h)"

    static void write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol,
                      const void* buffer) {
        // The host passed a pointer to a HostSide as the controller, so the const is cast away to
        // log into it.
        auto* self = static_cast<HostSide*>(const_cast<void*>(controller));
        float v = 0;
        // Only a 4-byte payload with protocol 0 is decoded; anything else is logged as value 0.
        if (size == sizeof v && protocol == 0) {
            std::memcpy(&v, buffer, sizeof v);
        }
        char text[64];
        std::snprintf(text, sizeof text, "write(%u,%g)", port, static_cast<double>(v));
        self->calls.push_back(text);
    }
    static void touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
        static_cast<HostSide*>(handle)->calls.push_back("touch(" + std::to_string(port) + "," +
                                                        std::to_string(grabbed ? 1 : 0) + ")");
    }
    static int resize(LV2UI_Feature_Handle handle, int w, int h) {
        static_cast<HostSide*>(handle)->calls.push_back("resize(" + std::to_string(w) + "," + std::to_string(h) +
                                                         ")");
        // Returning 0 reports the resize as accepted.
        return 0;
    }
};

class Lv2UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These must be set before instantiate, because FakePlugin copies the globals when it is
        // constructed.
        g_log = log;
        g_params = params;
        instance = descriptor()->instantiate(descriptor(), 48000.0, "/nowhere", urids.features());
        ASSERT_NE(instance, nullptr);
        // Each feature's data points at host, so touch and resize calls land in host.calls.
        touch_feature = {&host, &HostSide::touch};
        resize_feature = {&host, &HostSide::resize};
        // features_storage is not resized after this, so the pointers open() takes into it stay
        // valid for the whole test. The parent value is returned unchanged as widget and logged by
        // spawn, and the tests compare both against it.
        features_storage = {
            {LV2_UI__parent, reinterpret_cast<void*>(uintptr_t{0x2a00001})},
            {LV2_UI__touch, &touch_feature},
            {LV2_UI__resize, &resize_feature},
            {LV2_INSTANCE_ACCESS_URI, instance},
        };
    }
    void TearDown() override {
        if (ui != nullptr) {
            // The UI is cleaned up before the instance it may have been given through instance
            // access.
            ui_descriptor()->cleanup(ui);
        }
        descriptor()->cleanup(instance);
    }
    // Instantiates the UI with the features whose URIs are listed.
    LV2UI_Handle open(std::vector<std::string> with) {
        features.clear();
        for (const LV2_Feature& f : features_storage) {
            for (const std::string& w : with) {
                if (w == f.URI) {
                    features.push_back(&f);
                }
            }
        }
        features.push_back(nullptr);
        return ui_descriptor()->instantiate(ui_descriptor(), fake_uri, "/nowhere", &HostSide::write, &host, &widget,
                                            features.data());
    }
    // This returns what the UI's idle reports; the tests expect 0, meaning the UI is still open.
    int idle() {
        const auto* iface =
            static_cast<const LV2UI_Idle_Interface*>(ui_descriptor()->extension_data(LV2_UI__idleInterface));
        return iface->idle(ui);
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FakeParams> params = std::make_shared<FakeParams>();
    UridMap urids;
    HostSide host;
    LV2UI_Touch touch_feature{};
    LV2UI_Resize resize_feature{};
    std::vector<LV2_Feature> features_storage;
    std::vector<const LV2_Feature*> features;
    LV2UI_Widget widget = nullptr;
    LV2_Handle instance = nullptr;
    LV2UI_Handle ui = nullptr;
};

// All four features: parent, touch, resize and instance access.
const std::vector<std::string> all = {LV2_UI__parent, LV2_UI__touch, LV2_UI__resize, LV2_INSTANCE_ACCESS_URI};

TEST_F(Lv2UiTest, OpensTheInstancesEditorInTheParentAndSizesIt) {
    ui = open(all);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(log->editors_made, 1); // the instance's own, asked once when it was built
    EXPECT_EQ(log->editor, (std::vector<std::string>{"spawn(" + std::to_string(0x2a00001) + ")"}));
    // The size reported to the host is the RecordingEditor's 900 x 600, and the widget is the
    // parent itself.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"resize(900,600)"}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(widget), uintptr_t{0x2a00001});
    ui_descriptor()->cleanup(ui);
    ui = nullptr;
    EXPECT_EQ(log->editor.back(), "close");
}

TEST_F(Lv2UiTest, WithoutParentThereIsNoUi) {
    // Without a parent, instantiate fails before any editor is spawned.
    EXPECT_EQ(open({LV2_UI__touch, LV2_INSTANCE_ACCESS_URI}), nullptr);
    EXPECT_TRUE(log->editor.empty());
}

TEST_F(Lv2UiTest, WithoutInstanceAccessItMakesAnEditorOfItsOwn) {
    auto own = std::make_shared<FakeParams>();
    g_params = own; // for the plug-in the UI makes
    ui = open({LV2_UI__parent});
    ASSERT_NE(ui, nullptr);
    // Two editors are made: one by the instance, one by the plug-in the UI built for itself.
    EXPECT_EQ(log->editors_made, 2);
    ASSERT_EQ(log->editor.size(), 1u);
    // The page still reaches the host through the ports.
    log->context->set_value("gain", 0.25f);
    // Gain is linear over 0..1, so normalised 0.25 is written to port 5 as plain 0.25.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"write(5,0.25)"}));
    // And the UI's own parameters follow the host's port events, while the
    // instance's stay untouched.
    const float plain = 0.75f;
    ui_descriptor()->port_event(ui, 5, sizeof plain, 0, &plain);
    EXPECT_FLOAT_EQ(own->gain.value(), 0.75f);
    EXPECT_FLOAT_EQ(params->gain.value(), 0.5f);
}

TEST_F(Lv2UiTest, HostPortEventsAreShownOnThePage) {
    ui = open(all);
    ASSERT_NE(ui, nullptr);
    log->editor.clear();
    struct Event {
        uint32_t port;
        float plain;
    };
    // Plain port values become the parameters' normalised values.
    const Event events[] = {{5, 0.75f}, {6, 3.0f}, {7, 1.0f}, {8, 2.0f}, {8, 9.0f}, {6, 2.6f}};
    for (const Event& e : events) {
        ui_descriptor()->port_event(ui, e.port, sizeof(float), 0, &e.plain);
    }
    // Audio, atom and unknown ports and other protocols are not parameters.
    const float x = 0.5f;
    ui_descriptor()->port_event(ui, 0, sizeof(float), 0, &x);
    ui_descriptor()->port_event(ui, 4, sizeof(float), 0, &x);
    ui_descriptor()->port_event(ui, 9, sizeof(float), 0, &x);
    // This is gain's own port, but protocol 7 is not the float protocol, so nothing is shown.
    ui_descriptor()->port_event(ui, 5, sizeof(float), 7, &x);
    EXPECT_EQ(log->editor, (std::vector<std::string>{"value(gain,0.75)", "value(steps,0.75)", "value(toggle,1)",
                                                     "value(choice,1)", "value(choice,1)", "value(steps,0.75)"}));
}

TEST_F(Lv2UiTest, PageGesturesBecomeTouchAndPortWrites) {
    ui = open(all);
    ASSERT_NE(ui, nullptr);
    host.calls.clear();
    const auto& context = log->context;
    ASSERT_NE(context, nullptr);
    context->begin_edit("steps");
    // Steps over 0..4: normalised 0.5 is 0.5 * 4 = 2. Writes carry plain values, while only
    // begin_edit and end_edit produce the touch calls.
    context->set_value("steps", 0.5f);  // plain 2
    context->set_value("steps", 1.5f);  // clamped: plain 4
    context->end_edit("steps");
    // Toggle 0.75 is above 0.5, so it writes 1. Choice 1.0 is the last index, 2. The unknown id
    // "nothing" writes nothing.
    context->set_value("toggle", 0.75f);
    context->set_value("choice", 1.0f);
    context->set_value("nothing", 1.0f);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"touch(6,1)", "write(6,2)", "write(6,4)", "touch(6,0)",
                                                    "write(7,1)", "write(8,2)"}));

    // From another thread: held until the host's next idle call.
    host.calls.clear();
    // Edits from a thread other than the UI's are queued. idle() then replays them in order on the
    // thread that calls it.
    std::thread([&] {
        context->begin_edit("gain");
        context->set_value("gain", 0.5f);
        context->end_edit("gain");
    }).join();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(idle(), 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"touch(5,1)", "write(5,0.5)", "touch(5,0)"}));
}

TEST_F(Lv2UiTest, IdleServesTheWatchedSocketAndTheTick) {
    ui = open(all);
    ASSERT_NE(ui, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int readable = 0;
    int ticks = 0;
    // The first callback reads one byte each time the pipe is readable, and the second counts
    // ticks. The 30 ms sleep below is longer than the 20 passed here, so a tick is due by the next
    // idle.
    ASSERT_TRUE(log->context->watch(fds[0], 20, [&] {
        char c;
        if (read(fds[0], &c, 1) == 1) {
            ++readable;
        }
    }, [&] { ++ticks; }));
    // Nothing has been written yet, so this idle must not run the read callback.
    idle();
    EXPECT_EQ(readable, 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    idle();
    EXPECT_EQ(readable, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    idle();
    EXPECT_GE(ticks, 1);
    // After unwatch, the pending "y" is never read, so readable stays at 1.
    log->context->unwatch();
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    idle();
    EXPECT_EQ(readable, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Lv2UiTest, StateRestoreRefreshesTheOpenPage) {
    ui = open(all);
    ASSERT_NE(ui, nullptr);
    const auto* state = static_cast<const LV2_State_Interface*>(descriptor()->extension_data(LV2_STATE__interface));
    StateStore store;
    // State sits under the key derived from the plug-in URI, stored as an atom:String that keeps
    // its terminating NUL. Gain 0.2 is the only parameter it sets.
    store.values[urids.id(plugin_kit::lv2::state_key_uri(fake_uri))] = {
        std::string(R"({"params":{"gain":{"f32":0.2}},"fields":{}})") + '\0', urids.id(LV2_ATOM__String), 0};
    log->editor.clear();
    ASSERT_EQ(state->restore(instance, &StateStore::retrieve, &store, 0, nullptr), LV2_STATE_SUCCESS);
    // A restore tells the open page once through "values", not through one value() call per
    // parameter.
    EXPECT_EQ(log->editor, (std::vector<std::string>{"values"}));
}

} // namespace
