// lv2-ui-test-host LIBRARY: a small LV2 host with an X11 window that opens
// Tessellgrove's LV2 UI inside it (ui:parent, with instance access, ui:touch
// and ui:resize), runs audio blocks and the UI's idle callback on its main
// loop, drags the page's MIX dial with xdotool, and reports what reached the
// host: "PASS name: detail" / "FAIL name: detail" lines.
//
// Needs an X display (Xvfb) and xdotool. MIX_X and MIX_Y give the dial's
// page coordinates.

#include "plugin/lv2/lv2_bundle.hpp"
#include "plugin/params/tessellgrove_params.hpp"
#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/lv2/tests/lv2_test_host.hpp"

#include <X11/Xlib.h>
// Xlib's Bool macro would rename plugin_kit::ParamKind::Bool below.
#undef Bool
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the FAIL lines printed so far. main exits with 0 only when this is still zero.
int failures = 0;
// Flushes after each line so every result reaches the output before a later step can stop the
// process.
void report(bool ok, const char* name, const std::string& detail) {
    std::printf("%s %s: %s\n", ok ? "PASS" : "FAIL", name, detail.c_str());
    std::fflush(stdout);
    if (!ok) {
        ++failures;
    }
}

// Shared record of what the UI's host callbacks saw. ui_write, ui_touch and ui_resize reach it
// through the controller or feature handle, and main reads it to judge the open size and the drag.
struct HostLog {
    std::vector<std::string> calls;
    // Taken when main builds the log, so each callback can count any call that comes from another
    // thread.
    std::thread::id main_thread = std::this_thread::get_id();
    int off_main = 0;
    int begins = 0, ends = 0, writes = 0;
    float last_write = -1.0f;
    uint32_t mix_port = 0;
    // Points at main's port array, so a UI write lands where the plugin's control ports are
    // connected.
    std::array<float, tessellgrove::param_count>* ports = nullptr;
    int resized_w = 0, resized_h = 0;
};

// The write function handed to the UI; controller is the HostLog given to instantiate. Only
// protocol-0 float writes to parameter ports are applied. Any other write is dropped before buffer
// is read.
void ui_write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    auto* log = static_cast<HostLog*>(const_cast<void*>(controller));
    if (std::this_thread::get_id() != log->main_thread) ++log->off_main;
    if (protocol != 0 || size != sizeof(float) || port < plugin_kit::lv2::first_param_port) return;
    float v = 0;
    // memcpy reads the float out of the untyped buffer without assuming it is aligned.
    std::memcpy(&v, buffer, sizeof v);
    (*log->ports)[port - plugin_kit::lv2::first_param_port] = v; // as a host applies a UI's write
    if (port == log->mix_port) {
        ++log->writes;
        log->last_write = v;
    }
}
void ui_touch(LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
    auto* log = static_cast<HostLog*>(handle);
    if (std::this_thread::get_id() != log->main_thread) ++log->off_main;
    // grabbed counts a touch begin and its release counts an end. Only Mix is counted, so the drag
    // check expects exactly one of each.
    if (port == log->mix_port) (grabbed ? log->begins : log->ends)++;
}
// Records the size the UI asks for, which lv2_ui_open then compares with the host window's
// 900x600. Returns 0 to report success.
int ui_resize(LV2UI_Feature_Handle handle, int w, int h) {
    auto* log = static_cast<HostLog*>(handle);
    log->resized_w = w;
    log->resized_h = h;
    return 0;
}

// An unset variable gives the fallback, and a non-numeric value gives atoi's 0.
int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::atoi(v) : fallback;
}

// Saves the plugin's state into an in-memory store and returns the text under the plugin's state
// key. This shows the value the plugin itself holds, not just what reached the port array.
std::string state_text(const LV2_Descriptor* d, LV2_Handle h, lv2_test::UridMap& urids) {
    const auto* iface = static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    lv2_test::StateStore store;
    iface->save(h, &lv2_test::StateStore::store, &store, LV2_STATE_IS_POD, nullptr);
    return store.text(urids.id(plugin_kit::lv2::state_key_uri(std::string(tessellgrove::lv2::plugin_uri))));
}

// Parses the number that follows the fragment "mix":{"f32":, which is 13 characters long. It
// returns -1 when the fragment is absent, so a missing key makes lv2_ui_drag_value fail.
float state_mix(const std::string& text) {
    const std::size_t at = text.find("\"mix\":{\"f32\":");
    return at == std::string::npos ? -1.0f : std::strtof(text.c_str() + at + 13, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lv2-ui-test-host LIBRARY\n");
        return 2;
    }
    // Opens the default display. Without one, the run reports a failure and exits with 1.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        report(false, "lv2_ui_display", "no X display");
        return 1;
    }
    // The host window is 900x600, which is also the size the UI is expected to request.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 900, 600, 0, 0, 0xff00ff);
    XStoreName(display, window, "lv2-ui-test-host");
    XMapWindow(display, window);
    // XSync makes sure the window exists on the server before its id is passed to the UI as
    // ui:parent.
    XSync(display, False);

    // RTLD_NOW resolves every symbol at load time, so an unresolved symbol fails here rather than
    // at a later call.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        report(false, "lv2_ui_library", dlerror());
        return 1;
    }
    using PluginEntry = const LV2_Descriptor* (*)(uint32_t);
    using UiEntry = const LV2UI_Descriptor* (*)(uint32_t);
    // Takes descriptor 0 from each entry point, the bundle's first plugin and first UI.
    const auto* plugin = reinterpret_cast<PluginEntry>(dlsym(library, "lv2_descriptor"))(0);
    const auto* ui_desc = reinterpret_cast<UiEntry>(dlsym(library, "lv2ui_descriptor"))(0);

    lv2_test::UridMap urids;
    LV2_Handle instance = plugin->instantiate(plugin, 48000.0, "", urids.features());
    constexpr uint32_t block = 256;
    // Four zero-filled buffers, connected to audio ports 0 to 3, so each run processes silence.
    std::array<std::array<float, block>, 4> audio{};
    std::array<float, tessellgrove::param_count> ports{};
    tessellgrove::TessellgroveParams defaults;
    const auto map = defaults.param_map();
    HostLog log;
    log.ports = &ports;
    // Port first_param_port + i is filled with the plain default of map entry i. The mix_port
    // search relies on the same index-to-port mapping.
    for (std::size_t i = 0; i < map.size(); ++i) {
        const plugin_kit::Param& p = *map[i].param;
        // Float defaults are used as they are, Bool becomes 1 or 0, and any other kind is read as
        // an int32 PlainParam default.
        ports[i] = p.kind() == plugin_kit::ParamKind::Float
                       ? dynamic_cast<const plugin_kit::FloatParam&>(p).default_value()
                   : p.kind() == plugin_kit::ParamKind::Bool
                       ? (dynamic_cast<const plugin_kit::BoolParam&>(p).default_value() ? 1.0f : 0.0f)
                       : static_cast<float>(dynamic_cast<const plugin_kit::PlainParam<int32_t>&>(p).default_value());
        if (map[i].id == "mix") log.mix_port = plugin_kit::lv2::first_param_port + static_cast<uint32_t>(i);
    }
    lv2_test::Sequence events(urids);
    for (uint32_t p = 0; p < 4; ++p) plugin->connect_port(instance, p, audio[p].data());
    plugin->connect_port(instance, plugin_kit::lv2::port_control_atom, events.sequence());
    for (uint32_t i = 0; i < ports.size(); ++i) {
        plugin->connect_port(instance, plugin_kit::lv2::first_param_port + i, &ports[i]);
    }
    plugin->activate(instance);

    LV2UI_Touch touch{&log, &ui_touch};
    LV2UI_Resize resize{&log, &ui_resize};
    // ui:parent carries the X window id, cast through uintptr_t into the feature's data pointer.
    const LV2_Feature parent_f{LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(window))};
    const LV2_Feature touch_f{LV2_UI__touch, &touch};
    const LV2_Feature resize_f{LV2_UI__resize, &resize};
    // instance-access hands the UI the plugin's LV2_Handle directly.
    const LV2_Feature instance_f{LV2_INSTANCE_ACCESS_URI, instance};
    // Null-terminated feature list that also includes the first feature from the URID helper.
    const LV2_Feature* features[] = {&parent_f, &touch_f, &resize_f, &instance_f, urids.features()[0], nullptr};
    LV2UI_Widget widget = nullptr;
    // The widget comes back through &widget. A resize asked for during instantiate is already in
    // the log, so lv2_ui_open checks the size straight after this call.
    LV2UI_Handle ui = ui_desc->instantiate(ui_desc, plugin->URI, "", &ui_write, &log, &widget, features);
    report(ui != nullptr && log.resized_w == 900 && log.resized_h == 600, "lv2_ui_open",
           "UI made in the X11 window, asked for " + std::to_string(log.resized_w) + "x" +
               std::to_string(log.resized_h));
    if (ui == nullptr) return 1;
    const auto* idle = static_cast<const LV2UI_Idle_Interface*>(ui_desc->extension_data(LV2_UI__idleInterface));

    // The host's main loop: X events, one audio block and the UI's idle call.
    auto pump = [&](std::chrono::milliseconds how_long) {
        // The do-while runs at least one pass even for a zero duration. Each pass drains X events,
        // runs one 256-frame block, calls the UI's idle and sleeps 10 ms.
        const auto end = Clock::now() + how_long;
        do {
            // Events are read and discarded only to keep the X connection serviced.
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
            }
            plugin->run(instance, block);
            idle->idle(ui);
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < end);
    };
    // Pumps in 20 ms slices until done holds or the limit passes. It then checks done once more,
    // so a condition met during the last slice still counts.
    auto wait_for = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done() && Clock::now() < end) pump(20ms);
        return done();
    };
    // Returns the direct children of a window, or an empty list when XQueryTree fails.
    auto children_of = [&](Window of) {
        std::vector<Window> list;
        Window root = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(display, of, &root, &parent, &kids, &n) != 0 && kids != nullptr) {
            list.assign(kids, kids + n);
            XFree(kids);
        }
        return list;
    };
    auto children = [&] { return children_of(window).size(); };
    // The widget is a window of the UI's own inside the host's window (hosts
    // size and move it), and the editor helper's window sits inside it.
    const auto widget_window = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
    // The host window's children, taken right after instantiate.
    const std::vector<Window> host_children = children_of(window);
    report(widget_window != window &&
               std::find(host_children.begin(), host_children.end(), widget_window) != host_children.end(),
           "lv2_ui_widget", "widget " + std::to_string(widget_window) + " is a child of the host's window " +
                                std::to_string(window));
    // The helper's window can appear later than the widget, so the test waits up to 15 s for the
    // widget to get any child.
    const bool embedded = wait_for([&] { return !children_of(widget_window).empty(); }, 15000ms);
    report(embedded, "lv2_ui_embedded",
           std::to_string(children_of(widget_window).size()) + " window(s) of the editor helper inside the widget");
    pump(2500ms); // the page loads and draws

    // The dial defaults to 173,124 in the host window's coordinates, unless MIX_X and MIX_Y
    // override it.
    const int x = env_int("MIX_X", 173), y = env_int("MIX_Y", 124);
    const std::string w = std::to_string(window);
    // Mix as the plugin holds it before the drag, for comparison with the value afterwards.
    const float before = state_mix(state_text(plugin, instance, urids));
    std::system(("xdotool mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y)).c_str());
    pump(200ms);
    std::system("xdotool mousedown 1");
    // After the press, the pointer moves up 8 px per step for 10 steps, 80 px in all. Pumping 60
    // ms after each step lets the UI and the plugin see every move.
    for (int step = 1; step <= 10; ++step) {
        std::system(("xdotool mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y - 8 * step))
                        .c_str());
        pump(60ms);
    }
    std::system("xdotool mouseup 1");
    // Waits up to 3 s for the release to arrive before the gesture counts are checked.
    wait_for([&] { return log.ends > 0; }, 3000ms);
    pump(200ms);
    report(log.begins == 1 && log.writes >= 1 && log.ends == 1, "lv2_ui_drag_gesture",
           "touch/write/untouch on the Mix port: " + std::to_string(log.begins) + "/" + std::to_string(log.writes) +
               "/" + std::to_string(log.ends));
    report(log.off_main == 0, "lv2_ui_on_ui_thread", std::to_string(log.off_main) + " host calls off the UI thread");
    const float after = state_mix(state_text(plugin, instance, urids));
    // Mix must rise by more than 0.01, and the plugin's state must match the last port write
    // within 1e-6. Together these show that the write reached the plugin through the port and run.
    report(after > before + 0.01f && std::fabs(after - log.last_write) < 1e-6f, "lv2_ui_drag_value",
           "mix before " + std::to_string(before) + ", after " + std::to_string(after) + ", last port write " +
               std::to_string(log.last_write));

    // A host change shown on the page, then the editor closed with the host
    // still running.
    const float host_mix = 0.1f;
    // Sets the port as a host would and tells the UI through port_event, then pumps so the page
    // can show the change. This step is not itself checked.
    ports[log.mix_port - plugin_kit::lv2::first_param_port] = host_mix;
    ui_desc->port_event(ui, log.mix_port, sizeof host_mix, 0, &host_mix);
    pump(500ms);
    ui_desc->cleanup(ui);
    // children() counts the host window's direct children, so this waits up to 5 s for the widget
    // window itself to go while pump keeps running the plugin.
    const bool closed = wait_for([&] { return children() == 0; }, 5000ms);
    report(closed, "lv2_ui_closed", std::to_string(children()) + " editor window(s) left after cleanup");
    // The plugin is torn down only after the UI: deactivate first, then cleanup.
    plugin->deactivate(instance);
    plugin->cleanup(instance);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return failures == 0 ? 0 : 1;
}
