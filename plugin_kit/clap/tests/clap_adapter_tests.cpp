/*
 * Tests drive a plug-in through the CLAP C interface of a ClapPluginFactory whose instances wrap a
 * FakePlugin; the fake records its calls, parameters and editor traffic in a shared FakeLog, and a
 * TestHost records the host-side requests (main-thread callbacks, log lines, rescans). Instance
 * ties one host, one log and one created plugin together. The global g_log must be set before each
 * create_plugin, because the factory reads it at creation time. Groups cover factory ids and
 * descriptor, offered extensions, a table of call-order misuse, processing split at event times,
 * parameter info and texts, length-prefixed state, and routing through host extensions.
 */
#include "plugin_kit/clap/clap_adapter.hpp"

#include "fake_plugin.hpp"
#include "test_host.hpp"

#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/state/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using namespace clap_test;
using plugin_kit::param_id_hash;

// Read by the factory's creation lambda each time a plugin is made, so whoever creates a plugin
// sets it first: Instance does this in its constructor, and tests that call create_plugin directly
// set it themselves.
std::shared_ptr<FakeLog> g_log; // the log of the next instance the factory makes

// The factory is a function-local static, built once on first use and shared by every test. Its
// creation lambda captures nothing and picks up whatever g_log holds at that moment.
plugin_kit::ClapPluginFactory& test_factory() {
    static plugin_kit::ClapPluginFactory factory(
        plugin_kit::ClapPluginInfo{"org.example.fake", "Fake", "Example", "https://example.org", "1.2.3",
                                   "A plug-in for tests", {"audio-effect", "stereo"}},
        []() -> std::unique_ptr<plugin_kit::Plugin> { return std::make_unique<FakePlugin>(g_log); });
    return factory;
}

// The raw C table that hosts see; every factory call in these tests goes through it rather than
// the C++ object.
const clap_plugin_factory* factory() { return test_factory().factory(); }

// One instance through the factory, destroyed at the end of the test.
struct Instance {
    TestHost host;
    // Each Instance gets a fresh log, so call and editor records never leak between tests.
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    // Stays null if creation fails. Tests that destroy the plugin themselves reset it to null so
    // the destructor does not destroy it a second time.
    const clap_plugin* plugin = nullptr;

    // With `host_extensions` the host offers clap.log, clap.params and clap.tail.
    explicit Instance(bool host_extensions = false) : host(host_extensions) {
        // Must come before create_plugin: the FakePlugin made inside that call takes its log from
        // g_log, and only then do the assertions on `log` see what this instance did.
        g_log = log;
        plugin = factory()->create_plugin(factory(), &host.host, "org.example.fake");
    }
    // Destroys through the C entry point, so a test that leaves the plugin active or its editor
    // open also exercises teardown from that state.
    ~Instance() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    // Copies would share one plugin pointer and destroy it twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    template <typename Ext>
    const Ext* ext(const char* id) const {
        // get_extension returns null for ids it does not offer. The cast is unchecked, so callers
        // either test the pointer or rely on the id being offered.
        return static_cast<const Ext*>(plugin->get_extension(plugin, id));
    }
    // The full bring-up in the order the adapter requires: init, then activate (minimum 1, maximum
    // 4096 frames), then start_processing. ASSERT_* in a void function returns early, so a failed
    // step stops the bring-up.
    void start(double rate = 48000.0) {
        ASSERT_TRUE(plugin->init(plugin));
        ASSERT_TRUE(plugin->activate(plugin, rate, 1, 4096));
        ASSERT_TRUE(plugin->start_processing(plugin));
    }
    // The static_cast holds because the test factory only ever makes FakePlugin.
    FakeParams& params() { return static_cast<FakePlugin&>(instance_plugin()).fake_params(); }
    plugin_kit::Plugin& instance_plugin() {
        // plugin_data points at the ClapPluginInstance that owns the wrapped C++ plugin.
        return static_cast<plugin_kit::ClapPluginInstance*>(plugin->plugin_data)->plugin();
    }
};

std::vector<float> ones(size_t n) { return std::vector<float>(n, 1.0f); }

// --- entry and factory -----------------------------------------------------------

TEST(ClapFactory, AnswersOnlyThePluginFactoryId) {
    auto& f = test_factory();
    EXPECT_EQ(f.get_factory("clap.plugin-factory"), f.factory());
    // Near misses are all refused: trailing space, a truncated id, upper case, other factory ids
    // and the empty string. The match is exact and case-sensitive.
    for (const char* id : {"clap.plugin-factory ", "clap.plugin-factor", "CLAP.PLUGIN-FACTORY",
                           "clap.preset-discovery-factory/2", "clap.preset-discovery-factory/draft-2", ""}) {
        EXPECT_EQ(f.get_factory(id), nullptr) << id;
    }
    // A null id is refused, not dereferenced.
    EXPECT_EQ(f.get_factory(nullptr), nullptr);
}

TEST(ClapFactory, OneDescriptorBuiltOnceWithTheIdentity) {
    EXPECT_EQ(factory()->get_plugin_count(factory()), 1u);
    const clap_plugin_descriptor* d = factory()->get_plugin_descriptor(factory(), 0);
    ASSERT_NE(d, nullptr);
    // Asking twice gives the same pointer, so the descriptor is built once and kept.
    EXPECT_EQ(d, factory()->get_plugin_descriptor(factory(), 0));
    // Only index 0 exists; index 1 is already past the single plugin.
    EXPECT_EQ(factory()->get_plugin_descriptor(factory(), 1), nullptr);
    // The descriptor reports CLAP version 1.2.2, checked field by field.
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    EXPECT_STREQ(d->id, "org.example.fake");
    EXPECT_STREQ(d->name, "Fake");
    EXPECT_STREQ(d->vendor, "Example");
    EXPECT_STREQ(d->url, "https://example.org");
    EXPECT_STREQ(d->version, "1.2.3");
    EXPECT_STREQ(d->description, "A plug-in for tests");
    // No manual or support URL was given, and the descriptor leaves both null rather than empty.
    EXPECT_EQ(d->manual_url, nullptr);
    EXPECT_EQ(d->support_url, nullptr);
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "stereo");
    // The features array ends with a null entry after the two given features.
    EXPECT_EQ(d->features[2], nullptr);
}

TEST(ClapFactory, CreatesOnlyForTheExactIdAndAHost) {
    TestHost host;
    // No Instance here, so the log for the new plugin is set by hand.
    g_log = std::make_shared<FakeLog>();
    const clap_plugin* p = factory()->create_plugin(factory(), &host.host, "org.example.fake");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->desc, factory()->get_plugin_descriptor(factory(), 0));
    p->destroy(p);
    // Creation needs the exact id; near misses and extensions of it give null.
    for (const char* id : {"org.example.fake ", "ORG.EXAMPLE.FAKE", "org.example.fak", "org.example.fake.x", ""}) {
        EXPECT_EQ(factory()->create_plugin(factory(), &host.host, id), nullptr) << id;
    }
    EXPECT_EQ(factory()->create_plugin(factory(), &host.host, nullptr), nullptr);
    // A null host is refused as well as a null id.
    EXPECT_EQ(factory()->create_plugin(factory(), nullptr, "org.example.fake"), nullptr);
    TestHost old_host;
    // A host reporting CLAP 0.26.0 is refused at creation, even with the right id.
    old_host.host.clap_version = clap_version{0, 26, 0};
    EXPECT_EQ(factory()->create_plugin(factory(), &old_host.host, "org.example.fake"), nullptr);
}

// --- extensions ---------------------------------------------------------------------

TEST(ClapInstance, OffersExactlyItsExtensions) {
    Instance inst;
    // Before init, not even the params extension is offered.
    EXPECT_EQ(inst.plugin->get_extension(inst.plugin, CLAP_EXT_PARAMS), nullptr) << "before init";
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    // After init, exactly these ids answer; the next loop checks ids that must not.
    for (const char* id : {"clap.audio-ports-config", "clap.audio-ports", "clap.gui", "clap.latency", "clap.params",
                           "clap.remote-controls/2", "clap.render", "clap.state", "clap.tail"}) {
        EXPECT_NE(inst.plugin->get_extension(inst.plugin, id), nullptr) << id;
    }
    // Includes near misses of offered ids (a draft name, a trailing space), which must not match.
    for (const char* id : {"clap.note-ports", "clap.voice-info", "clap.thread-check", "clap.remote-controls.draft/2",
                           "clap.state-context/2", "clap.params ", ""}) {
        EXPECT_EQ(inst.plugin->get_extension(inst.plugin, id), nullptr) << id;
    }
    EXPECT_EQ(inst.plugin->get_extension(inst.plugin, nullptr), nullptr);
}

TEST(ClapInstance, AudioPortsAndTheirOneConfiguration) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    const auto* ports = inst.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    // Both directions have one stereo main port, two channels each.
    for (const bool is_input : {true, false}) {
        EXPECT_EQ(ports->count(inst.plugin, is_input), 1u);
        clap_audio_port_info info{};
        ASSERT_TRUE(ports->get(inst.plugin, 0, is_input, &info));
        EXPECT_STREQ(info.name, is_input ? "Input" : "Output");
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_EQ(info.flags & CLAP_AUDIO_PORT_IS_MAIN, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_STREQ(info.port_type, "stereo");
        // Index 1 is past the single port in either direction.
        EXPECT_FALSE(ports->get(inst.plugin, 1, is_input, &info));
    }
    const auto* configs = inst.ext<clap_plugin_audio_ports_config>(CLAP_EXT_AUDIO_PORTS_CONFIG);
    EXPECT_EQ(configs->count(inst.plugin), 1u);
    clap_audio_ports_config c{};
    ASSERT_TRUE(configs->get(inst.plugin, 0, &c));
    EXPECT_STREQ(c.name, "Stereo");
    EXPECT_EQ(c.input_port_count, 1u);
    EXPECT_EQ(c.output_port_count, 1u);
    EXPECT_TRUE(c.has_main_input && c.has_main_output);
    EXPECT_EQ(c.main_input_channel_count, 2u);
    EXPECT_STREQ(c.main_output_port_type, "stereo");
    EXPECT_FALSE(configs->get(inst.plugin, 1, &c));
    // Only the one configuration, index 0, can be selected.
    EXPECT_TRUE(configs->select(inst.plugin, 0));
    EXPECT_FALSE(configs->select(inst.plugin, 1));
}

TEST(ClapInstance, EmbeddedX11EditorOpenedInTheParentAndClosedByDestroy) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    // The fake counts its editor request once at construction, before any gui call is made.
    EXPECT_EQ(inst.log->editor_requests, 1) << "asked once, at construction";
    const auto* gui = inst.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(inst.plugin, "x11", false));
    // Only embedded X11 is supported: floating windows and other window APIs are refused.
    EXPECT_FALSE(gui->is_api_supported(inst.plugin, "x11", true));
    EXPECT_FALSE(gui->is_api_supported(inst.plugin, "wayland", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->get_preferred_api(inst.plugin, &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);
    uint32_t w = 0, h = 0;
    // No size is known until the editor is created.
    EXPECT_FALSE(gui->get_size(inst.plugin, &w, &h)) << "before create";
    EXPECT_FALSE(gui->create(inst.plugin, "x11", true));
    ASSERT_TRUE(gui->create(inst.plugin, "x11", false));
    // A second create while one exists is refused.
    EXPECT_FALSE(gui->create(inst.plugin, "x11", false)) << "created twice";
    EXPECT_TRUE(gui->set_scale(inst.plugin, 2.0));
    // A NaN scale is refused and leaves no trace in the editor log, which shows only scale(2).
    EXPECT_FALSE(gui->set_scale(inst.plugin, std::nan("")));
    ASSERT_TRUE(gui->get_size(inst.plugin, &w, &h));
    // The editor has a fixed size of 900 by 600. set_size accepts only that size, and can_resize
    // reports false.
    EXPECT_EQ(w, 900u);
    EXPECT_EQ(h, 600u);
    EXPECT_TRUE(gui->set_size(inst.plugin, 900, 600));
    EXPECT_FALSE(gui->set_size(inst.plugin, 901, 600));
    clap_window window{};
    window.api = "x11";
    window.x11 = 42;
    // Setting the parent is what spawns the editor in window 42. show and hide add nothing to the
    // editor log.
    EXPECT_TRUE(gui->set_parent(inst.plugin, &window));
    EXPECT_TRUE(gui->show(inst.plugin));
    EXPECT_TRUE(gui->hide(inst.plugin));
    EXPECT_FALSE(gui->can_resize(inst.plugin));
    window.x11 = 43;
    // A second set_parent closes the editor in window 42 and spawns it in window 43, as the
    // expected log shows.
    EXPECT_TRUE(gui->set_parent(inst.plugin, &window)) << "a new parent reopens the editor there";
    gui->destroy(inst.plugin);
    EXPECT_FALSE(gui->show(inst.plugin)) << "after destroy";
    // Each spawn is paired with a close: one from the reparent, one from destroy.
    EXPECT_EQ(inst.log->editor,
              (std::vector<std::string>{"scale(2)", "spawn(42)", "close", "spawn(43)", "close"}));

    // Opened again and left open: destroying the instance closes it.
    ASSERT_TRUE(gui->create(inst.plugin, "x11", false));
    EXPECT_TRUE(gui->set_parent(inst.plugin, &window));
    // Destroying the instance with the editor still open closes it. The pointer is cleared so
    // Instance's destructor does not destroy it again.
    inst.plugin->destroy(inst.plugin);
    inst.plugin = nullptr;
    EXPECT_EQ(inst.log->editor.back(), "close");
}

TEST(ClapInstance, WithoutAnEditorThereIsNoGui) {
    auto log = std::make_shared<FakeLog>();
    // With offer_editor false the fake has no editor to offer, so the gui extension disappears
    // while params stays.
    log->offer_editor = false;
    TestHost host;
    g_log = log;
    const clap_plugin* plugin = factory()->create_plugin(factory(), &host.host, "org.example.fake");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    // The plug-in is still asked once for its editor, and answers that there is none.
    EXPECT_EQ(log->editor_requests, 1);
    EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_GUI), nullptr);
    EXPECT_NE(plugin->get_extension(plugin, CLAP_EXT_PARAMS), nullptr);
    // Changes still work; nothing asks for a main-thread callback.
    EventList events;
    events.param_value(0, param_id_hash("gain"), 0.25);
    plugin->get_extension(plugin, CLAP_EXT_PARAMS);
    // A flush outside processing with no output events.
    static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS))
        ->flush(plugin, events.list(), nullptr);
    // With no editor there is nobody to tell about the change, so no main-thread callback is
    // requested.
    EXPECT_EQ(host.callback_requests, 0);
    plugin->destroy(plugin);
}

TEST(ClapEditor, HostChangesReachTheEditorOnlyOnTheMainThread) {
    Instance inst;
    inst.start();
    // Clears the request count before running the main-thread callback, so later checks count only
    // new requests.
    const auto on_main_thread = [&] {
        inst.host.callback_requests = 0;
        inst.plugin->on_main_thread(inst.plugin);
    };

    EventList first;
    first.param_value(3, param_id_hash("gain"), 0.25);
    first.param_mod(3, param_id_hash("steps"), -1.0);
    // The id 12345 matches no parameter, so it marks nothing for the editor.
    first.param_value(5, 12345u, 0.7); // not ours: nothing to report
    StereoBlock block(ones(16), ones(16), true);
    run_process(inst.plugin, block, 16, first);
    EventList second;
    second.param_value(0, param_id_hash("gain"), 0.75);
    second.param_value(0, param_id_hash("toggle"), 1.0);
    run_process(inst.plugin, block, 16, second);
    EXPECT_TRUE(inst.log->editor.empty()) << "the audio thread never calls the editor";
    // Both blocks carry changes, yet the host is asked only once until its main-thread callback
    // runs.
    EXPECT_EQ(inst.host.callback_requests, 1) << "one request until the host answers";

    on_main_thread();
    // In parameter order, latest values, modulation as a normalised offset.
    EXPECT_EQ(inst.log->editor,
              (std::vector<std::string>{"value(gain,0.75)", "mod(steps,-0.25)", "value(toggle,1)"}));

    inst.log->editor.clear();
    // An empty event list sets no marks, so the block requests no callback and the next
    // main-thread pass reports nothing.
    run_process(inst.plugin, block, 16, EventList{});
    EXPECT_EQ(inst.host.callback_requests, 0) << "a block without changes asks for nothing";
    on_main_thread();
    EXPECT_TRUE(inst.log->editor.empty());

    // Changes flushed outside processing take the same way.
    EventList flushed;
    // Choice has a maximum of 2 in CLAP units, so 2.0 reaches the editor as the normalised value
    // 1.
    flushed.param_value(0, param_id_hash("choice"), 2.0);
    inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(inst.plugin, flushed.list(), nullptr);
    EXPECT_TRUE(inst.log->editor.empty());
    EXPECT_EQ(inst.host.callback_requests, 1);
    on_main_thread();
    // A flush takes the same path as audio-thread changes: a mark, one callback request, then the
    // report on the main thread.
    EXPECT_EQ(inst.log->editor, (std::vector<std::string>{"value(choice,1)"}));
}

TEST(ClapInstance, NoLatencyNoTailNoPagesAndBothRenderModes) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    // Latency and tail both report zero samples, and there are no remote-control pages, so page 0
    // cannot be fetched.
    EXPECT_EQ(inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(inst.plugin), 0u);
    EXPECT_EQ(inst.ext<clap_plugin_tail>(CLAP_EXT_TAIL)->get(inst.plugin), 0u);
    const auto* rc = inst.ext<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS);
    EXPECT_EQ(rc->count(inst.plugin), 0u);
    clap_remote_controls_page page{};
    EXPECT_FALSE(rc->get(inst.plugin, 0, &page));
    const auto* render = inst.ext<clap_plugin_render>(CLAP_EXT_RENDER);
    EXPECT_FALSE(render->has_hard_realtime_requirement(inst.plugin));
    EXPECT_TRUE(render->set(inst.plugin, CLAP_RENDER_OFFLINE));
    EXPECT_TRUE(render->set(inst.plugin, CLAP_RENDER_REALTIME));
    // 7 is not a known render mode and is refused; both known modes are accepted.
    EXPECT_FALSE(render->set(inst.plugin, 7));
}

// --- call order ------------------------------------------------------------------------

enum class Step { Init, Activate, ActivateZeroRate, ActivateNanRate, Deactivate, Start, Stop, Process, Reset };

// One row of the misuse table, run by the parameterised test below.
struct MisuseCase {
    const char* name;
    std::vector<std::pair<Step, bool>> steps; // step and its expected success
    const char* log;                          // the instance calls that must result
    std::vector<std::string> logged = {};     // the host-misbehaviour lines the host's log receives, in order
};

// These texts must match the adapter's log lines character for character, since the test compares
// the host log exactly.
constexpr const char* init_twice_line = "clap_plugin.init called twice; refused";
constexpr const char* activate_twice_line = "clap_plugin.activate called while already active; refused";
constexpr const char* bad_rate_line = "clap_plugin.activate called with an unusable sample rate; refused";
constexpr const char* start_inactive_line = "clap_plugin.start_processing called while not active; refused";
constexpr const char* start_twice_line = "clap_plugin.start_processing called while already processing; refused";
constexpr const char* deactivate_line = "clap_plugin.deactivate called while not active; ignored";
constexpr const char* stop_line = "clap_plugin.stop_processing called while not processing; ignored";
constexpr const char* reset_line = "clap_plugin.reset called while not active; ignored";
constexpr const char* process_line =
    "clap_plugin.process called outside start_processing/stop_processing; refused";

// Runs one host call and reports whether it succeeded. Deactivate, stop and reset return nothing,
// so they always count as success; a process step succeeds only if it returns
// CLAP_PROCESS_CONTINUE.
bool run_step(Instance& inst, Step step) {
    const clap_plugin* p = inst.plugin;
    switch (step) {
    case Step::Init: return p->init(p);
    case Step::Activate: return p->activate(p, 48000.0, 1, 512);
    case Step::ActivateZeroRate: return p->activate(p, 0.0, 1, 512);
    case Step::ActivateNanRate: return p->activate(p, std::numeric_limits<double>::quiet_NaN(), 1, 512);
    case Step::Deactivate: p->deactivate(p); return true;
    case Step::Start: return p->start_processing(p);
    case Step::Stop: p->stop_processing(p); return true;
    case Step::Reset: p->reset(p); return true;
    case Step::Process: {
        StereoBlock block(ones(16), ones(16), true);
        return run_process(p, block, 16, EventList{}) == CLAP_PROCESS_CONTINUE;
    }
    }
    // Each enum value returns inside the switch, so this runs only for a value outside the enum.
    return false;
}

// In the expected call logs, activate shows as init(rate), start_processing as reset, and
// stop_processing adds nothing. bad_sample_rates refuses two activations but expects one line,
// because each kind of misuse is logged once per instance.
const MisuseCase misuse_cases[] = {
    {"normal_life", {{Step::Init, true}, {Step::Activate, true}, {Step::Start, true}, {Step::Process, true},
                     {Step::Reset, true}, {Step::Stop, true}, {Step::Deactivate, true}},
     "init(48000) reset process reset deactivate "},
    {"init_twice", {{Step::Init, true}, {Step::Init, false}, {Step::Init, false}}, "", {init_twice_line}},
    // Before init the host may not be asked for its log: that line goes to standard error.
    {"activate_before_init", {{Step::Activate, false}}, ""},
    {"activate_twice", {{Step::Init, true}, {Step::Activate, true}, {Step::Activate, false}}, "init(48000) ",
     {activate_twice_line}},
    {"bad_sample_rates", {{Step::Init, true}, {Step::ActivateZeroRate, false}, {Step::ActivateNanRate, false}}, "",
     {bad_rate_line}},
    {"start_before_activate", {{Step::Init, true}, {Step::Start, false}, {Step::Process, false}}, "",
     {start_inactive_line, process_line}},
    {"process_without_start", {{Step::Init, true}, {Step::Activate, true}, {Step::Process, false}, {Step::Process, false}},
     "init(48000) ", {process_line}},
    {"start_twice", {{Step::Init, true}, {Step::Activate, true}, {Step::Start, true}, {Step::Start, false}},
     "init(48000) reset ", {start_twice_line}},
    {"process_after_stop", {{Step::Init, true}, {Step::Activate, true}, {Step::Start, true}, {Step::Stop, true},
                            {Step::Process, false}},
     "init(48000) reset ", {process_line}},
    {"process_after_deactivate", {{Step::Init, true}, {Step::Activate, true}, {Step::Start, true},
                                  {Step::Deactivate, true}, {Step::Process, false}},
     "init(48000) reset deactivate ", {process_line}},
    {"deactivate_when_inactive", {{Step::Init, true}, {Step::Deactivate, true}}, "", {deactivate_line}},
    {"reset_when_inactive", {{Step::Init, true}, {Step::Reset, true}}, "", {reset_line}},
    {"stop_without_start", {{Step::Init, true}, {Step::Activate, true}, {Step::Stop, true}}, "init(48000) ",
     {stop_line}},
    {"reactivate", {{Step::Init, true}, {Step::Activate, true}, {Step::Deactivate, true}, {Step::Activate, true}},
     "init(48000) deactivate init(48000) "},
};

// Each MisuseCase becomes its own test, named after the case.
class ClapMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(ClapMisuse, IsRefusedNeverReachesTheInstanceAndIsLoggedOnceAsHostMisbehaviour) {
    const MisuseCase& c = GetParam();
    // The host offers clap.log here, so misuse lines land in host.log rather than standard error.
    Instance inst(true);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(run_step(inst, c.steps[i].first), c.steps[i].second) << "step " << i;
    }
    // Every refused step must leave the fake's call log untouched.
    EXPECT_EQ(inst.log->calls, c.log);
    // Misuse on the audio thread is only noted there; the main-thread
    // callback it asks for writes the line.
    if (inst.host.callback_requests > 0) {
        // Only process misuse is noted on the audio thread and needs the callback to be written
        // out. Main-thread misuse is logged straight away and makes no request.
        inst.plugin->on_main_thread(inst.plugin);
    }
    std::vector<TestHost::LogLine> expected;
    for (const std::string& line : c.logged) {
        // Every expected line is logged at the host-misbehaving level.
        expected.push_back({CLAP_LOG_HOST_MISBEHAVING, line});
    }
    EXPECT_EQ(inst.host.log, expected);
    // The misuse again (the last step) adds nothing: once per kind and instance.
    if (!c.logged.empty()) {
        // Repeats the last step, which for each logging case is the misuse itself.
        run_step(inst, c.steps.back().first);
    }
    // Runs unconditionally, so a line noted on the audio thread by the repeat would also be
    // written and caught by the check below.
    inst.plugin->on_main_thread(inst.plugin);
    EXPECT_EQ(inst.host.log, expected);
}

// The name generator turns the case name into the test suffix.
INSTANTIATE_TEST_SUITE_P(Table, ClapMisuse, ::testing::ValuesIn(misuse_cases),
                         [](const ::testing::TestParamInfo<MisuseCase>& p) { return std::string(p.param.name); });

TEST(ClapInstance, DestroyWhileActiveDeactivatesFirst) {
    auto log = std::make_shared<FakeLog>();
    {
        Instance inst;
        // The shared pointer keeps the log alive after the Instance, and its plugin, are destroyed
        // at the end of the block.
        log = inst.log;
        inst.start();
    }
    // Destroying an active, processing instance still reaches deactivate.
    EXPECT_EQ(log->calls, "init(48000) reset deactivate ");
}

// --- processing -----------------------------------------------------------------------

TEST(ClapProcess, ParamStepAtOffsetTakesEffectAtThatSample) {
    const uint32_t frames = 64;
    // For k = 17 the block runs as [0,17) at gain 0.5, then [17,64) at 0.25. Times 64 and 200 are
    // clamped to the block end, so all 64 frames keep 0.5 and the new value applies only
    // afterwards.
    for (const uint32_t k : {0u, 1u, 17u, 63u, 64u, 200u}) {
        Instance inst;
        inst.start();
        EventList events;
        events.param_value(k, param_id_hash("gain"), 0.25);
        StereoBlock block(ones(frames), ones(frames), false);
        ASSERT_EQ(run_process(inst.plugin, block, frames, events), CLAP_PROCESS_CONTINUE);
        for (uint32_t n = 0; n < frames; ++n) {
            const float expected = n < k ? 0.5f : 0.25f;
            ASSERT_EQ(block.left()[n], expected) << "k " << k << " n " << n;
            ASSERT_EQ(block.right()[n], expected) << "k " << k << " n " << n;
        }
        // Even when the event lies at or past the end, the value is set before process returns.
        EXPECT_EQ(inst.params().gain.value(), 0.25f) << "applied by the end of the block";
    }
}

// The note at 5 causes no split. All four parameter events at 10 share one split: the first one
// runs [0,10), and the others see time 10 no later than the piece start, so no further piece runs.
// The remainder [10,32) gives 22 frames.
TEST(ClapProcess, EventsAtOneTimeMakeOneSplitAndNotesMakeNone) {
    Instance inst;
    inst.start();
    EventList events;
    events.note_on(5);
    events.param_value(10, param_id_hash("gain"), 0.1);
    events.param_value(10, param_id_hash("steps"), 4.0);
    events.param_mod(10, param_id_hash("gain"), 0.2);
    // Splitting is decided by the event type before any id lookup, so an unknown id still cuts the
    // block.
    events.param_value(10, 12345u, 0.7); // not ours: applied nowhere, still a split point
    StereoBlock block(ones(32), ones(32), true);
    run_process(inst.plugin, block, 32, events);
    ASSERT_EQ(inst.log->process.size(), 2u);
    EXPECT_EQ(inst.log->process[0].frames, 10u);
    EXPECT_EQ(inst.log->process[1].frames, 22u);
    // The gain value of 0.1 plus a modulation of 0.2 / max 1 gives 0.3 in the second piece.
    EXPECT_FLOAT_EQ(inst.log->process[1].gain, 0.1f + 0.2f) << "value plus modulation";
    EXPECT_EQ(inst.params().steps.value(), 4);
}

TEST(ClapProcess, ModulationIsAnOffsetInHostUnits) {
    Instance inst;
    inst.start();
    EventList events;
    // -1 / max 4 = -0.25 normalised, which takes steps from its default 2 down to 1.
    events.param_mod(0, param_id_hash("steps"), -1.0); // one step down from 2
    events.param_mod(0, param_id_hash("gain"), 0.25);
    StereoBlock block(ones(8), ones(8), true);
    run_process(inst.plugin, block, 8, events);
    EXPECT_EQ(inst.params().steps.value(), 1);
    EXPECT_EQ(inst.params().steps.unmodulated_value(), 2);
    // Input 1 times gain 0.5 plus modulation 0.25 gives 0.75.
    EXPECT_EQ(block.left()[0], 0.75f);
    double value = -1.0;
    const auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(params->get_value(inst.plugin, param_id_hash("gain"), &value));
    // Modulation is an offset on top of the value and does not change what get_value reports.
    EXPECT_EQ(value, 0.5) << "get_value reports the unmodulated value";
}

TEST(ClapProcess, NonFiniteHostValuesAreIgnored) {
    Instance inst;
    inst.start();
    EventList events;
    // NaN and infinities, for values and modulation alike, fail the finiteness check and leave
    // both parameters at their defaults (gain 0.5, steps 2).
    events.param_value(0, param_id_hash("gain"), std::numeric_limits<double>::quiet_NaN());
    events.param_value(1, param_id_hash("gain"), std::numeric_limits<double>::infinity());
    events.param_mod(2, param_id_hash("gain"), -std::numeric_limits<double>::infinity());
    events.param_value(3, param_id_hash("steps"), std::numeric_limits<double>::quiet_NaN());
    StereoBlock block(ones(8), ones(8), true);
    run_process(inst.plugin, block, 8, events);
    EXPECT_EQ(inst.params().gain.value(), 0.5f);
    EXPECT_EQ(inst.params().steps.value(), 2);
    for (uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(block.left()[n], 0.5f);
    }
}

TEST(ClapProcess, TransportFromTheBlockThenFromEventsAtTheirTimes) {
    Instance inst;
    inst.start();
    // The block-level transport has a tempo but no playing flag, so the first piece sees stopped
    // at 120.
    clap_event_transport start{};
    start.flags = CLAP_TRANSPORT_HAS_TEMPO;
    start.tempo = 120.0;
    EventList events;
    // At time 12 the event sets playing and a tempo of 140 for the piece [12,32).
    events.transport(12, true, 140.0);
    StereoBlock block(ones(32), ones(32), true);
    run_process(inst.plugin, block, 32, events, &start);
    ASSERT_EQ(inst.log->process.size(), 2u);
    EXPECT_EQ(inst.log->process[0].frames, 12u);
    EXPECT_FALSE(inst.log->process[0].playing);
    EXPECT_EQ(inst.log->process[0].tempo, 120.0);
    EXPECT_TRUE(inst.log->process[1].playing);
    EXPECT_EQ(inst.log->process[1].tempo, 140.0);

    // A free-running host (no transport) reports stopped and no tempo.
    StereoBlock next(ones(8), ones(8), true);
    // Without a transport the state is reset each block to its default: stopped, no tempo.
    run_process(inst.plugin, next, 8, EventList{});
    EXPECT_FALSE(inst.log->process.back().playing);
    EXPECT_FALSE(inst.log->process.back().tempo.has_value());
}

TEST(ClapProcess, ZeroFrameBlockStillCallsTheInstanceOnceWithChangesApplied) {
    Instance inst;
    inst.start();
    EventList events;
    // With zero frames the event time clamps to 0 and is applied. The instance then still gets one
    // empty call, because no piece has run yet.
    events.param_value(0, param_id_hash("gain"), 0.9);
    StereoBlock block(ones(1), ones(1), true);
    EXPECT_EQ(run_process(inst.plugin, block, 0, events), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(inst.log->process.size(), 1u);
    EXPECT_EQ(inst.log->process[0].frames, 0u);
    EXPECT_EQ(inst.log->process[0].gain, 0.9f);
    // frames_count is 0, so not even the first sample is copied or written.
    EXPECT_EQ(block.left()[0], 1.0f) << "no frame touched";
}

TEST(ClapProcess, OneBlockAndRandomHostSplitsGiveTheSameOutput) {
    const uint32_t frames = 1024;
    // A fixed seed keeps the event times, values and split lengths the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::uniform_int_distribution<uint32_t> time(0, frames - 1);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    std::vector<float> left(frames), right(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = sample(rng);
        right[i] = sample(rng);
    }
    std::vector<uint32_t> times(12);
    for (auto& t : times) {
        t = time(rng);
    }
    // Times are sorted so the events reach the adapter in time order.
    std::sort(times.begin(), times.end());
    EventList events;
    for (const uint32_t t : times) {
        events.param_value(t, param_id_hash("gain"), value(rng));
        // Only times divisible by 3 also get modulation, of value - 0.5, which lies in [-0.5,
        // 0.5).
        if (t % 3 == 0) {
            events.param_mod(t, param_id_hash("gain"), value(rng) - 0.5);
        }
    }

    Instance whole;
    whole.start();
    StereoBlock one(left, right, false);
    run_process(whole.plugin, one, frames, events);

    for (int trial = 0; trial < 5; ++trial) {
        Instance split;
        split.start();
        std::vector<float> out_l, out_r;
        uint32_t begin = 0;
        // Lengths of 0 are possible, so zero-frame blocks are mixed in; begin then stays put and
        // the loop simply draws again.
        std::uniform_int_distribution<uint32_t> length(0, 200);
        while (begin < frames) {
            const uint32_t end = std::min(frames, begin + length(rng));
            const std::vector<float> l(left.begin() + begin, left.begin() + end);
            const std::vector<float> r(right.begin() + begin, right.begin() + end);
            StereoBlock piece(l, r, trial % 2 == 0);
            // Each piece gets only the events that fall inside its range, sliced from the full
            // list.
            run_process(split.plugin, piece, end - begin, events.slice(begin, end, end == frames));
            out_l.insert(out_l.end(), piece.left(), piece.left() + (end - begin));
            out_r.insert(out_r.end(), piece.right(), piece.right() + (end - begin));
            begin = end;
        }
        for (uint32_t n = 0; n < frames; ++n) {
            // Exact equality: outputs must be bit-identical however the host cuts the block, since
            // splitting follows event times, not host block boundaries.
            ASSERT_EQ(out_l[n], one.left()[n]) << "trial " << trial << " n " << n;
            ASSERT_EQ(out_r[n], one.right()[n]) << "trial " << trial << " n " << n;
        }
    }
}

// --- params ------------------------------------------------------------------------------

TEST(ClapParams, InfoFollowsTheKindOfEachParameter) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    const auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    // The four parameters appear in the fake's order: gain, steps, toggle, choice.
    ASSERT_EQ(params->count(inst.plugin), 4u);
    struct Expected {
        const char* id;
        const char* name;
        bool stepped;
        double max;
        double def;
    };
    // Continuous gain spans 0 to 1. Stepped parameters report their step count as the maximum
    // (steps 4, toggle 1, choice 2), and defaults are in the same units: choice default 1 is its
    // middle entry.
    const Expected expected[] = {
        {"gain", "Gain", false, 1.0, 0.5}, {"steps", "Steps", true, 4.0, 2.0},
        {"toggle", "Toggle", true, 1.0, 0.0}, {"choice", "Choice", true, 2.0, 1.0}};
    for (uint32_t i = 0; i < 4; ++i) {
        clap_param_info info{};
        ASSERT_TRUE(params->get_info(inst.plugin, i, &info));
        EXPECT_EQ(info.id, param_id_hash(expected[i].id));
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.cookie, nullptr);
        // Every parameter is automatable and modulatable; only non-continuous ones add the stepped
        // flag.
        const uint32_t flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE |
                               (expected[i].stepped ? CLAP_PARAM_IS_STEPPED : 0u);
        EXPECT_EQ(info.flags, flags) << expected[i].id;
        EXPECT_EQ(info.min_value, 0.0);
        EXPECT_EQ(info.max_value, expected[i].max) << expected[i].id;
        EXPECT_EQ(info.default_value, expected[i].def) << expected[i].id;
    }
    clap_param_info info{};
    // Index 4 is one past the last parameter.
    EXPECT_FALSE(params->get_info(inst.plugin, 4, &info));
}

TEST(ClapParams, TextsValuesAndFlush) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    const auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    char text[64];
    // Choice value 2 is its third text, C.
    ASSERT_TRUE(params->value_to_text(inst.plugin, param_id_hash("choice"), 2.0, text, sizeof text));
    EXPECT_STREQ(text, "C");
    ASSERT_TRUE(params->value_to_text(inst.plugin, param_id_hash("toggle"), 1.0, text, sizeof text));
    EXPECT_STREQ(text, "On");
    char tiny[2];
    ASSERT_TRUE(params->value_to_text(inst.plugin, param_id_hash("toggle"), 0.0, tiny, sizeof tiny));
    // With a two-byte buffer, Off is cut to one character and the terminating zero.
    EXPECT_STREQ(tiny, "O") << "cut to the buffer, still terminated";
    // An unknown id and a NaN value both give no text.
    EXPECT_FALSE(params->value_to_text(inst.plugin, 99u, 0.0, text, sizeof text));
    EXPECT_FALSE(params->value_to_text(inst.plugin, param_id_hash("gain"),
                                       std::numeric_limits<double>::quiet_NaN(), text, sizeof text));
    double v = -1.0;
    ASSERT_TRUE(params->text_to_value(inst.plugin, param_id_hash("choice"), "B", &v));
    EXPECT_EQ(v, 1.0);
    // A leading plus sign parses: "+3" gives 3.
    ASSERT_TRUE(params->text_to_value(inst.plugin, param_id_hash("steps"), "+3", &v));
    EXPECT_EQ(v, 3.0);
    // Choice texts are matched case-sensitively, so "b" is refused; a null text is refused too.
    EXPECT_FALSE(params->text_to_value(inst.plugin, param_id_hash("choice"), "b", &v));
    EXPECT_FALSE(params->text_to_value(inst.plugin, param_id_hash("choice"), nullptr, &v));

    EventList events;
    events.param_value(0, param_id_hash("choice"), 2.0);
    events.param_value(0, param_id_hash("toggle"), 1.0);
    // A flush outside processing applies the values at once, so get_value and the typed parameter
    // see them straight after.
    params->flush(inst.plugin, events.list(), nullptr);
    ASSERT_TRUE(params->get_value(inst.plugin, param_id_hash("choice"), &v));
    EXPECT_EQ(v, 2.0);
    EXPECT_EQ(inst.params().toggle.value(), true);
    // get_value fails for an id that matches no parameter.
    EXPECT_FALSE(params->get_value(inst.plugin, 99u, &v));
}

// --- state --------------------------------------------------------------------------------

std::string save(Instance& inst, uint64_t piece) {
    // Collects whatever the plug-in writes through a stream built with the given piece size, so
    // saves can be tested through small writes.
    PieceOutStream out(piece);
    EXPECT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(inst.plugin, &out.stream));
    return out.bytes;
}

TEST(ClapState, SavesLengthPrefixedJsonThroughSmallPieces) {
    Instance inst;
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    // Builds the expected bytes independently: an 8-byte little-endian length, then the JSON. For
    // a 300-byte JSON the prefix is 0x2C 0x01 and six zeros, since byte i takes bits 8i upward.
    const std::string json = plugin_kit::write_state_json(inst.params(), "1.2.3");
    std::string expected(8, '\0');
    for (size_t i = 0; i < 8; ++i) {
        expected[i] = static_cast<char>(static_cast<uint64_t>(json.size()) >> (8 * i));
    }
    expected += json;
    EXPECT_EQ(save(inst, 1), expected);
    // Piece sizes of 1 and 17 must give identical bytes.
    EXPECT_EQ(save(inst, 17), expected);
    EXPECT_NE(json.find("\"version\":\"1.2.3\""), std::string::npos);

    // A stream built with 0 makes save report failure.
    PieceOutStream refusing(0);
    EXPECT_FALSE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(inst.plugin, &refusing.stream));
}

TEST(ClapState, LoadsThroughSmallPiecesAndReinitialisesOnceActivated) {
    Instance source;
    ASSERT_TRUE(source.plugin->init(source.plugin));
    // Values that differ from the defaults, so the round trip checks more than default state.
    source.params().gain.set_plain_value(0.125f);
    source.params().choice.set_plain_value(2);
    source.params().toggle.set_plain_value(true);
    const std::string bytes = save(source, 4096);

    for (const uint64_t piece : {1u, 17u}) {
        Instance target;
        ASSERT_TRUE(target.plugin->init(target.plugin));
        const auto* state = target.ext<clap_plugin_state>(CLAP_EXT_STATE);
        PieceInStream in(bytes, piece);
        ASSERT_TRUE(state->load(target.plugin, &in.stream));
        // Saving the loaded target reproduces the source bytes exactly.
        EXPECT_EQ(save(target, 4096), bytes);
        EXPECT_EQ(target.log->calls, "") << "never activated: no sample rate to prepare for";

        // Activating at 44100 and deactivating again leaves a known rate, so the next load
        // re-prepares the instance with init(44100) and reset.
        ASSERT_TRUE(target.plugin->activate(target.plugin, 44100.0, 1, 512));
        target.plugin->deactivate(target.plugin);
        target.log->calls.clear();
        PieceInStream again(bytes, piece);
        ASSERT_TRUE(state->load(target.plugin, &again.stream));
        EXPECT_EQ(target.log->calls, "init(44100) reset ") << "the last known rate, after deactivation too";
    }
}

TEST(ClapState, ShortOrInvalidStreamsFailAndChangeNothing) {
    Instance source;
    ASSERT_TRUE(source.plugin->init(source.plugin));
    source.params().gain.set_plain_value(0.125f);
    const std::string good = save(source, 4096);
    const std::string json = good.substr(8);
    // The length prefix is taken from a good save and altered, so it disagrees with the bytes that
    // follow.
    std::string long_prefix = good;
    long_prefix[0] = static_cast<char>(long_prefix[0] + 1); // announces one byte more than follows
    std::string bad_json = good;
    // Overwrites the first character of the params key inside the JSON (offset 8 for the prefix),
    // so the text no longer holds that key.
    bad_json[8 + json.find("params")] = 'X';

    // Empty, cut inside the prefix, prefix only, one byte short, a prefix that promises too much,
    // and valid framing around bad JSON: each must fail.
    const std::string cases[] = {
        "",
        good.substr(0, 5),
        good.substr(0, 8),
        good.substr(0, good.size() - 1),
        long_prefix,
        bad_json,
    };
    for (const std::string& bytes : cases) {
        for (const uint64_t piece : {1u, 17u}) {
            Instance target;
            // The target is active, so a wrong re-initialisation would show up in its call log.
            target.start();
            const std::string before = save(target, 4096);
            target.log->calls.clear();
            PieceInStream in(bytes, piece);
            EXPECT_FALSE(target.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(target.plugin, &in.stream))
                << bytes.size() << " bytes, piece " << piece;
            // A failed load leaves every value as it was, byte for byte in a new save.
            EXPECT_EQ(save(target, 4096), before);
            EXPECT_EQ(target.log->calls, "") << "no re-initialisation after a failed load";
        }
    }
}

TEST(ClapEditor, StateLoadTellsTheEditorThatEveryValueMayHaveChanged) {
    Instance source;
    ASSERT_TRUE(source.plugin->init(source.plugin));
    source.params().gain.set_plain_value(0.125f);
    const std::string bytes = save(source, 4096);

    Instance target;
    ASSERT_TRUE(target.plugin->init(target.plugin));
    PieceInStream in(bytes, 4096);
    ASSERT_TRUE(target.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(target.plugin, &in.stream));
    // A successful load reports one "values" event to the editor, not one per parameter.
    EXPECT_EQ(target.log->editor, (std::vector<std::string>{"values"}));

    PieceInStream broken(bytes.substr(0, 5), 4096);
    EXPECT_FALSE(target.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(target.plugin, &broken.stream));
    // The failed load adds nothing to the editor log.
    EXPECT_EQ(target.log->editor.size(), 1u) << "a failed load changes nothing to report";
}

} // namespace

// --- host extensions: rescan, tail, log, the editor's main-loop callbacks ----------------

namespace {

TEST(ClapHostExtensions, StateLoadAsksTheHostOnceToRescanValuesOnTheMainThread) {
    Instance source;
    ASSERT_TRUE(source.plugin->init(source.plugin));
    source.params().gain.set_plain_value(0.125f);
    const std::string bytes = save(source, 4096);

    // This host offers clap.params, so the load can ask it to rescan.
    Instance target(true);
    ASSERT_TRUE(target.plugin->init(target.plugin));
    PieceInStream in(bytes, 4096);
    ASSERT_TRUE(target.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(target.plugin, &in.stream));
    ASSERT_EQ(target.host.rescans.size(), 1u);
    EXPECT_EQ(target.host.rescans[0].first, CLAP_PARAM_RESCAN_VALUES);
    // The rescan request comes from the thread that called load, recorded by the host as the
    // current test thread.
    EXPECT_EQ(target.host.rescans[0].second, std::this_thread::get_id()) << "the thread that loaded the state";

    PieceInStream broken(bytes.substr(0, 5), 4096);
    EXPECT_FALSE(target.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(target.plugin, &broken.stream));
    // A failed load asks for no rescan.
    EXPECT_EQ(target.host.rescans.size(), 1u) << "a failed load changed nothing to rescan";
}

TEST(ClapHostExtensions, AThrowingEditorCallbackNeverLeavesTheFdOrTimerTrampoline) {
    // Host-side fd support where registering, modifying and unregistering all succeed.
    // Capture-free lambdas convert to the C function pointers; static storage keeps the table
    // valid while the plug-in holds a pointer to it.
    static const clap_host_posix_fd_support fds{[](const clap_host*, int, uint32_t) { return true; },
                                   [](const clap_host*, int, uint32_t) { return true; },
                                   [](const clap_host*, int) { return true; }};
    // Timer registration always hands out id 7, which the on_timer call below uses.
    static const clap_host_timer_support timers{[](const clap_host*, uint32_t, clap_id* id) {
                                             *id = 7;
                                             return true;
                                         },
                                         [](const clap_host*, clap_id) { return true; }};
    Instance inst;
    // Installed before init, so every extension query the plug-in makes from then on sees these
    // two tables and nothing else.
    inst.host.host.get_extension = [](const clap_host*, const char* id) -> const void* {
        const std::string_view name(id);
        if (name == CLAP_EXT_POSIX_FD_SUPPORT) return &fds;
        if (name == CLAP_EXT_TIMER_SUPPORT) return &timers;
        return nullptr;
    };
    ASSERT_TRUE(inst.plugin->init(inst.plugin));
    const auto* gui = inst.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_TRUE(gui->create(inst.plugin, "x11", false));
    clap_window window{};
    window.api = "x11";
    window.x11 = 42;
    ASSERT_TRUE(gui->set_parent(inst.plugin, &window));
    // The editor context exists only once the editor has been spawned in its parent window.
    ASSERT_TRUE(inst.log->context);
    int readable_calls = 0;
    int tick_calls = 0;
    // Watches fd 5, the fd that on_fd is called with below. Both callbacks throw: a standard
    // exception from the readable one and bad_alloc from the tick.
    ASSERT_TRUE(inst.log->context->watch(
        5, 10,
        [&] {
            ++readable_calls;
            throw std::runtime_error("link broken");
        },
        [&] {
            ++tick_calls;
            throw std::bad_alloc();
        }));
    const auto* on_fd = inst.ext<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
    const auto* on_timer = inst.ext<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    ASSERT_TRUE(on_fd && on_timer);
    // Each exception must be caught inside the adapter's entry point and never reach the host,
    // while the callback still runs once.
    EXPECT_NO_THROW(on_fd->on_fd(inst.plugin, 5, 1));
    EXPECT_NO_THROW(on_timer->on_timer(inst.plugin, 7));
    EXPECT_EQ(readable_calls, 1);
    EXPECT_EQ(tick_calls, 1);
    // And again: a callback that threw once is still served.
    EXPECT_NO_THROW(on_fd->on_fd(inst.plugin, 5, 1));
    // A callback that threw stays registered and is called again on the next readiness.
    EXPECT_EQ(readable_calls, 2);
    // Unwatches before destroying the gui, so the editor no longer holds the callbacks that refer
    // to this test's locals.
    inst.log->context->unwatch();
    gui->destroy(inst.plugin);
}

TEST(ClapHostExtensions, LogLinesGoToTheHostsLogWhileTheInstanceLives) {
    // The host offers clap.log, so the plug-in's own log lines go to host.log.
    TestHost host(true);
    g_log = std::make_shared<FakeLog>();
    const clap_plugin* plugin = factory()->create_plugin(factory(), &host.host, "org.example.fake");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    plugin_kit::log_info("a line from {}", "the plug-in");
    ASSERT_FALSE(host.log.empty());
    // The format string is filled in before the line reaches the host, at info level.
    EXPECT_EQ(host.log.back(), (TestHost::LogLine{CLAP_LOG_INFO, "a line from the plug-in"}));
    plugin->destroy(plugin);
    const size_t lines = host.log.size();
    plugin_kit::log_info("after the instance went");
    // After destroy the line no longer reaches this host, so a log call cannot use a host that is
    // gone.
    EXPECT_EQ(host.log.size(), lines) << "the route goes with the instance";
}

} // namespace
