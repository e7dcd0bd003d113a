/*
 * Implements the LV2 UI descriptor callbacks around a plug-in's editor. make_ui_descriptor
 * registers a UiRecord whose descriptor points at Lv2Ui's static callbacks. instantiate finds that
 * record by descriptor address, takes the instance's editor or builds a plug-in of its own, makes
 * a child window inside the host's window and spawns the editor there with a UiContext. UiContext
 * turns editor edits into port writes and touch gestures, holding those from other threads until
 * the host's idle call, which also polls the editor's watched descriptor and runs its tick.
 * port_event carries host port values back to the editor as normalised values.
 */
#include "plugin_kit/lv2/lv2_ui.hpp"

#include "plugin_kit/lv2/child_window.hpp"

#include "plugin_kit/params/params.hpp"
#include "plugin_kit/plugin/editor.hpp"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace plugin_kit::lv2 {
namespace {

// One record is made per make_ui_descriptor call. descriptor.URI points into uri, so the record
// must never move.
struct UiRecord {
    LV2UI_Descriptor descriptor{};
    std::string uri;
    PluginFactory factory = nullptr;
};

std::mutex ui_records_mutex;
// A deque's emplace_back leaves existing elements in place, so descriptor addresses and URI
// pointers already handed to hosts stay valid. Records are never removed.
std::deque<UiRecord>& ui_records() {
    static std::deque<UiRecord> list;
    return list;
}

// Matches on the descriptor's address rather than its URI, so records that share a URI stay apart.
// It takes the same mutex as make_ui_descriptor.
const UiRecord* find_ui_record(const LV2UI_Descriptor* descriptor) noexcept {
    std::lock_guard lock(ui_records_mutex);
    for (const UiRecord& r : ui_records()) {
        if (&r.descriptor == descriptor) {
            return &r;
        }
    }
    return nullptr;
}

// Walks a null-terminated array, where a null array counts as empty and entries without a URI are
// skipped. Returns the first match's data, which may itself be null.
const void* find_feature(const LV2_Feature* const* features, const char* uri) noexcept {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
        }
    }
    return nullptr;
}

// Needed beside find_feature because a feature that is present may carry null data.
bool has_feature(const LV2_Feature* const* features, const char* uri) noexcept {
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0) {
            return true;
        }
    }
    return false;
}

// A port value (plain) as the parameter's normalised value. A switch port
// is on above 0, as LV2 has it for toggled ports.
float normalized_of(const Param& param, float plain) noexcept {
    // A plain value of 0.3 gives 1, while 0 or -1 gives 0.
    if (param.kind() == ParamKind::Bool) {
        return plain > 0.0f ? 1.0f : 0.0f;
    }
    return param.normalized_of_plain(static_cast<double>(plain));
}

// A normalised value as the plain value the parameter's port carries.
float plain_of(const Param& param, float normalized) noexcept {
    // Narrowed to float because LV2 control ports carry floats.
    return static_cast<float>(param.plain_of_normalized(normalized));
}

// What the UI tells the host: port writes and touch gestures.
class HostPorts {
public:
    // Either the write function or the touch feature may be null; each call then does nothing.
    HostPorts(LV2UI_Write_Function write_function, LV2UI_Controller controller, const LV2UI_Touch* touch_feature)
        : write_(write_function), controller_(controller), touch_(touch_feature) {}

    void touch(uint32_t port, bool grabbed) const {
        if (touch_ != nullptr && touch_->touch != nullptr) {
            touch_->touch(touch_->handle, port, grabbed);
        }
    }
    void write(uint32_t port, float value) const {
        if (write_ != nullptr) {
            // Format 0 with a four-byte buffer is the plain float control write.
            write_(controller_, port, sizeof(float), 0, &value);
        }
    }

private:
    LV2UI_Write_Function write_;
    LV2UI_Controller controller_;
    const LV2UI_Touch* touch_;
};

// The editor's gesture path and main loop, in LV2 terms.
class UiContext final : public GuiContext {
public:
    // Records the constructing thread as the UI thread; instantiate runs on the host's UI thread.
    UiContext(HostPorts host, std::vector<ParamMapEntry> map)
        : host_(host), map_(std::move(map)), ui_thread_(std::this_thread::get_id()) {}

    void begin_edit(std::string_view id) override { post({Gesture::Begin, id, 0.0f}); }
    void set_value(std::string_view id, float normalized) override { post({Gesture::Value, id, normalized}); }
    void end_edit(std::string_view id) override { post({Gesture::End, id, 0.0f}); }

    // Holds one watch at a time, and a new call replaces the old one. A period of 0 becomes 1 ms.
    // Ticks run at most once per idle call, so they can come no faster than the host's idle rate.
    bool watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick) override {
        watch_fd_ = fd;
        period_ = std::chrono::milliseconds(period_ms == 0 ? 1 : period_ms);
        on_readable_ = std::move(on_readable);
        on_tick_ = std::move(on_tick);
        // Starting the clock here puts the first tick one period after watch.
        last_tick_ = std::chrono::steady_clock::now();
        return true;
    }
    // Period and last tick are left alone because the next watch resets both.
    void unwatch() override {
        watch_fd_ = -1;
        on_readable_ = nullptr;
        on_tick_ = nullptr;
    }

    // The host's idle call: gestures from other threads, then the watched
    // socket and the periodic tick.
    void idle() {
        // Swapping under the lock lets sending run without holding it. Gestures posted meanwhile
        // wait for the next idle call.
        std::vector<Gesture> waiting;
        {
            std::lock_guard lock(pending_mutex_);
            waiting.swap(pending_);
        }
        for (const Gesture& g : waiting) {
            send(g);
        }
        if (watch_fd_ >= 0 && on_readable_) {
            // A zero timeout keeps the check non-blocking. Hang-up or error also calls the
            // callback so the editor sees the end of its stream.
            pollfd p{watch_fd_, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // The callback may unwatch; keep it alive for this call.
                const std::function<void()> readable = on_readable_;
                readable();
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // last_tick_ becomes the time of this call, not a multiple of the period. With a 50 ms
        // period and idle calls every 30 ms, ticks land at 60, 120, 180 ms…
        if (on_tick_ && now - last_tick_ >= period_) {
            last_tick_ = now;
            const std::function<void()> tick = on_tick_;
            tick();
        }
    }

    const std::vector<ParamMapEntry>& map() const { return map_; }

private:
    struct Gesture {
        enum Kind { Begin, Value, End } kind;
        std::string id;
        float normalized;
        Gesture(Kind k, std::string_view i, float n) : kind(k), id(i), normalized(n) {}
    };

    // Gestures on the UI thread are sent at once; others are queued. A UI-thread gesture can
    // therefore reach the host before earlier queued ones.
    void post(Gesture g) {
        if (std::this_thread::get_id() == ui_thread_) {
            send(g);
            return;
        }
        std::lock_guard lock(pending_mutex_);
        pending_.push_back(std::move(g));
    }
    // Finds the entry by id with a linear search and drops unknown ids without a sound. Position i
    // becomes port first_param_port + i.
    void send(const Gesture& g) const {
        for (std::size_t i = 0; i < map_.size(); ++i) {
            if (map_[i].id != g.id) {
                continue;
            }
            const uint32_t port = first_param_port + static_cast<uint32_t>(i);
            switch (g.kind) {
            case Gesture::Begin: host_.touch(port, true); break;
            case Gesture::Value:
                // Clamped before conversion: 1.2 becomes 1, which is the parameter's maximum.
                // fmax(0, NaN) gives 0, so NaN becomes the minimum.
                host_.write(port, plain_of(*map_[i].param, std::fmin(1.0f, std::fmax(0.0f, g.normalized))));
                break;
            case Gesture::End: host_.touch(port, false); break;
            }
            return;
        }
    }

    HostPorts host_;
    std::vector<ParamMapEntry> map_;
    std::thread::id ui_thread_;
    std::mutex pending_mutex_;
    std::vector<Gesture> pending_;
    int watch_fd_ = -1;
    std::chrono::milliseconds period_{50};
    std::chrono::steady_clock::time_point last_tick_;
    std::function<void()> on_readable_;
    std::function<void()> on_tick_;
};

// The handle given to the host, owning everything the UI made. Members are destroyed in reverse
// order, so open_ goes first and the plug-in of the UI's own goes last.
class Lv2Ui {
public:
    static LV2UI_Handle instantiate(const LV2UI_Descriptor* descriptor, const char* plugin_uri,
                                    const char* bundle_path, LV2UI_Write_Function write_function,
                                    LV2UI_Controller controller, LV2UI_Widget* widget,
                                    const LV2_Feature* const* features) noexcept;
    static void cleanup(LV2UI_Handle handle) noexcept;
    static void port_event(LV2UI_Handle handle, uint32_t port_index, uint32_t buffer_size, uint32_t format,
                           const void* buffer) noexcept;
    static const void* extension_data(const char* uri) noexcept;
    static int idle(LV2UI_Handle handle) noexcept;
    static int ui_resize(LV2UI_Feature_Handle handle, int width, int height) noexcept;

private:
    std::unique_ptr<Plugin> own_plugin_;    // made when the host offers no instance access
    std::unique_ptr<Editor> own_editor_;    // its editor
    std::shared_ptr<Params> params_;        // keeps the parameter objects of map alive
    Editor* editor_ = nullptr;              // the editor shown
    std::shared_ptr<UiContext> context_;
    std::unique_ptr<ChildWindow> window_;   // the widget; the helper's window sits in it
    std::unique_ptr<EditorHandle> open_;    // the open editor; dropping it closes it
};

LV2UI_Handle Lv2Ui::instantiate(const LV2UI_Descriptor* descriptor, const char* plugin_uri, const char* bundle_path,
                                LV2UI_Write_Function write_function, LV2UI_Controller controller,
                                LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept {
    (void)plugin_uri;
    (void)bundle_path;
    // An unknown descriptor or a host without ui:parent gets no UI.
    const UiRecord* record = find_ui_record(descriptor);
    if (record == nullptr || !has_feature(features, LV2_UI__parent)) {
        return nullptr; // an X11 UI needs the window to open in
    }
    try {
        // Held in a unique_ptr so every early return below frees whatever was built.
        auto ui = std::make_unique<Lv2Ui>();
        // The data of ui:parent is the X11 window id, carried in a pointer.
        const auto parent = reinterpret_cast<uintptr_t>(find_feature(features, LV2_UI__parent));
        void* instance = const_cast<void*>(find_feature(features, LV2_INSTANCE_ACCESS_URI));
        // When the host passes its instance and that instance yields an editor, the UI shares it
        // and makes nothing of its own.
        if (instance != nullptr && instance_editor(instance) != nullptr) {
            ui->editor_ = instance_editor(instance);
            ui->params_ = instance_params(instance);
        } else {
            // Otherwise the record's factory builds a plug-in, and a null result fails the whole
            // instantiation.
            ui->own_plugin_ = record->factory();
            if (!ui->own_plugin_) {
                return nullptr;
            }
            ui->params_ = ui->own_plugin_->params();
            ui->own_editor_ = ui->own_plugin_->editor();
            ui->editor_ = ui->own_editor_.get();
        }
        if (ui->editor_ == nullptr || !ui->params_) {
            return nullptr;
        }
        HostPorts host(write_function, controller,
                       static_cast<const LV2UI_Touch*>(find_feature(features, LV2_UI__touch)));
        // The context gets its own copy of the map. params_ keeps alive the parameter objects the
        // map's entries point at.
        ui->context_ = std::make_shared<UiContext>(host, ui->params_->param_map());
        const EditorSize size = ui->editor_->size();
        // create may return null; window.handle then falls back to the host's window.
        ui->window_ = ChildWindow::create(parent, size.width, size.height);
        ParentWindow window;
        window.api = ParentWindow::Api::X11;
        // Without libxcb or a display the helper is given the host's window
        // itself; it then stays window-less or fills that window.
        window.handle = ui->window_ ? ui->window_->id() : parent;
        window.context = ui->context_;
        // On failure the unique_ptr frees the window, context and any plug-in of the UI's own.
        ui->open_ = ui->editor_->spawn(window);
        if (!ui->open_) {
            return nullptr;
        }
        if (const auto* resize = static_cast<const LV2UI_Resize*>(find_feature(features, LV2_UI__resize));
            resize != nullptr && resize->ui_resize != nullptr) {
            // Tells the host the editor's size when the host offers ui:resize.
            resize->ui_resize(resize->handle, static_cast<int>(size.width), static_cast<int>(size.height));
        }
        // The widget is the child window's id, or the host's own window when no child was made.
        if (widget != nullptr) {
            *widget = reinterpret_cast<LV2UI_Widget>(window.handle);
        }
        // Ownership passes to the host; cleanup deletes it.
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

// Exceptions are swallowed because the callback is noexcept.
void Lv2Ui::cleanup(LV2UI_Handle handle) noexcept {
    try {
        auto* ui = static_cast<Lv2Ui*>(handle);
        if (ui != nullptr) {
            ui->open_.reset(); // closes the editor while its context still exists
        }
        delete ui;
    } catch (...) {
    }
}

// Takes only plain float events (format 0, four bytes) on parameter ports and ignores audio, atom
// and other formats. Port first_param_port + 2, for example, maps to map[2].
void Lv2Ui::port_event(LV2UI_Handle handle, uint32_t port_index, uint32_t buffer_size, uint32_t format,
                       const void* buffer) noexcept {
    auto* ui = static_cast<Lv2Ui*>(handle);
    if (ui == nullptr || format != 0 || buffer_size != sizeof(float) || buffer == nullptr ||
        port_index < first_param_port) {
        return;
    }
    const std::size_t i = port_index - first_param_port;
    const auto& map = ui->context_->map();
    if (i >= map.size()) {
        return;
    }
    float plain = 0.0f;
    // memcpy avoids depending on the alignment of the host's buffer.
    std::memcpy(&plain, buffer, sizeof plain);
    // NaN is dropped, while infinities go on to the parameter's conversion.
    if (std::isnan(plain)) {
        return;
    }
    try {
        const float normalized = normalized_of(*map[i].param, plain);
        // An editor of the UI's own keeps its parameters in step with the
        // host's ports, so the page's full refreshes show the host's values.
        if (ui->own_plugin_) {
            // With instance access the editor's parameters belong to the instance, so only a
            // plug-in of the UI's own is written here.
            map[i].param->set_normalized_value(normalized);
        }
        ui->editor_->param_value_changed(map[i].id, normalized);
    } catch (...) {
    }
}

// Returns 1 for a null handle and 0 otherwise; under the idle interface a non-zero result means
// the UI is closed.
int Lv2Ui::idle(LV2UI_Handle handle) noexcept {
    auto* ui = static_cast<Lv2Ui*>(handle);
    if (ui == nullptr) {
        return 1;
    }
    try {
        ui->context_->idle();
    } catch (...) {
    }
    return 0;
}

// The host gives the UI a new size: the widget takes it and the page,
// drawn by the helper inside it, follows.
int Lv2Ui::ui_resize(LV2UI_Feature_Handle handle, int width, int height) noexcept {
    auto* ui = static_cast<Lv2Ui*>(handle);
    // Widths and heights outside 1..16384 are refused with 1, leaving the window as it was.
    if (ui == nullptr || !ui->window_ || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return 1;
    }
    ui->window_->resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    return 0;
}

// ui_resize casts the handle it is called with to the Lv2Ui, so the static interface's own handle
// field stays null.
const void* Lv2Ui::extension_data(const char* uri) noexcept {
    static const LV2UI_Idle_Interface idle_interface{&Lv2Ui::idle};
    static const LV2UI_Resize resize_interface{nullptr, &Lv2Ui::ui_resize};
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0) {
        return &idle_interface;
    }
    if (uri != nullptr && std::strcmp(uri, LV2_UI__resize) == 0) {
        return &resize_interface;
    }
    return nullptr;
}

} // namespace

// Appends under the lock. The returned pointer and its URI live in the record, which is never
// removed.
const LV2UI_Descriptor* make_ui_descriptor(std::string ui_uri, PluginFactory factory) {
    std::lock_guard lock(ui_records_mutex);
    UiRecord& r = ui_records().emplace_back();
    r.uri = std::move(ui_uri);
    r.factory = factory;
    r.descriptor.URI = r.uri.c_str();
    r.descriptor.instantiate = &Lv2Ui::instantiate;
    r.descriptor.cleanup = &Lv2Ui::cleanup;
    r.descriptor.port_event = &Lv2Ui::port_event;
    r.descriptor.extension_data = &Lv2Ui::extension_data;
    return &r.descriptor;
}

} // namespace plugin_kit::lv2
