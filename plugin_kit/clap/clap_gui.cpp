// The CLAP editor side: gestures queued for the host, the editor's link on
// the host's main loop (posix-fd-support, timer-support), and the gui extension.

#include "plugin_kit/clap/clap_adapter.hpp"
#include "plugin_kit/clap/clap_internal.hpp"

#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/host_info.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/state/framing.hpp"
#include "plugin_kit/state/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plugin_kit {

using namespace clap_abi;
using clap_detail::copy_text;
using clap_detail::equals;

// ============================================================================
// Editor gestures
// ============================================================================

bool ClapPluginInstance::watch(int fd, uint32_t period_ms, std::function<void()> on_readable,
                               std::function<void()> on_tick) {
    // Only one fd and timer pair can be watched at a time. A second `watch` fails until `unwatch`
    // clears `watched_fd_` and `timer_id_`, and a host without `get_extension` can never be
    // watched.
    if (host_ == nullptr || host_->get_extension == nullptr || watched_fd_ >= 0 || timer_id_) {
        return false;
    }
    const auto* fds = static_cast<const clap_host_posix_fd_support*>(host_->get_extension(host_, CLAP_EXT_POSIX_FD_SUPPORT));
    const auto* timers = static_cast<const clap_host_timer_support*>(host_->get_extension(host_, CLAP_EXT_TIMER_SUPPORT));
    // Both extensions and all four functions are checked before anything is registered. A host
    // without timer support therefore never ends up holding a lone fd registration.
    if (fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr || timers == nullptr ||
        timers->register_timer == nullptr || timers->unregister_timer == nullptr) {
        return false;
    }
    // The callbacks are stored before registering. If a registration then fails, they stay stored
    // but never run, because `watched_fd_` stays -1 and `timer_id_` stays empty, and both handlers
    // check those markers.
    on_readable_ = std::move(on_readable);
    on_tick_ = std::move(on_tick);
    // Both readability and error conditions wake the editor's link. `posix_fd_on_fd` ignores the
    // flags and calls `on_readable_` either way.
    if (!fds->register_fd(host_, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR)) {
        return false;
    }
    clap_id timer = CLAP_INVALID_ID;
    // If the timer cannot be registered, the fd registration is undone, so the host is left
    // holding neither half.
    if (!timers->register_timer(host_, period_ms, &timer)) {
        fds->unregister_fd(host_, fd);
        return false;
    }
    // The markers are set only after both registrations succeed. `watched_fd_ >= 0` together with
    // a set `timer_id_` is what "watching" means to every other member.
    watched_fd_ = fd;
    timer_id_ = timer;
    return true;
}

// Each half is undone on its own. Its marker is cleared even when the host lacks the matching
// unregister function, so a later `watch` can start again, and calling this with nothing watched
// does nothing.
void ClapPluginInstance::unwatch() noexcept {
    if (host_ == nullptr || host_->get_extension == nullptr) {
        return;
    }
    if (watched_fd_ >= 0) {
        const auto* fds =
            static_cast<const clap_host_posix_fd_support*>(host_->get_extension(host_, CLAP_EXT_POSIX_FD_SUPPORT));
        if (fds != nullptr && fds->unregister_fd != nullptr) {
            fds->unregister_fd(host_, watched_fd_);
        }
        watched_fd_ = -1;
    }
    if (timer_id_) {
        const auto* timers =
            static_cast<const clap_host_timer_support*>(host_->get_extension(host_, CLAP_EXT_TIMER_SUPPORT));
        if (timers != nullptr && timers->unregister_timer != nullptr) {
            timers->unregister_timer(host_, *timer_id_);
        }
        timer_id_.reset();
    }
}

// Events for other fds are ignored. After `unwatch` sets `watched_fd_` to -1, the `fd >= 0` test
// rejects everything, so no late event reaches a stale callback.
void ClapPluginInstance::posix_fd_on_fd(const clap_plugin* plugin, int fd, uint32_t /*flags*/) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self != nullptr && fd >= 0 && fd == self->watched_fd_ && self->on_readable_) {
        try {
            self->on_readable_();
        } catch (...) {
            // The editor's link failed to serve this event; the host's loop goes on.
        }
    }
}

// A tick for any other id is ignored, including the id of a timer from an earlier watch that the
// host still delivers after `unwatch`.
void ClapPluginInstance::timer_on_timer(const clap_plugin* plugin, clap_id timer_id) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self != nullptr && self->timer_id_ && *self->timer_id_ == timer_id && self->on_tick_) {
        try {
            self->on_tick_();
        } catch (...) {
            // As above: one missed tick, nothing thrown into the host.
        }
    }
}

// This is reached through `GuiContextImpl`, so the editor's begin, set and end calls all arrive
// here. Each becomes a queued (type, index, value) entry for the host to receive later.
void ClapPluginInstance::queue_gesture(uint16_t type, std::string_view id, float normalized) noexcept {
    const ParamMapEntry* entry = find_param_entry(param_map_, id);
    if (entry == nullptr || entry->param == nullptr || !std::isfinite(normalized)) {
        return; // an id the page made up, or no value at all
    }
    // The gesture carries the entry's position in `param_map_`, not the id text. For example, the
    // third entry gives index 2, which `emit_gestures` uses to index the map.
    const auto index = static_cast<uint32_t>(entry - param_map_.data());
    {
        // Values are clamped into 0 to 1, so 1.3 is stored as 1.0. Begin and end gestures always
        // carry 0.
        const Gesture gesture{type, index, std::clamp(normalized, 0.0f, 1.0f)};
        // The lock lets only one thread use the producer token at a time. With a valid token,
        // gestures from every editor thread enter a single producer queue and keep their order.
        const std::lock_guard lock(gesture_producer_lock_);
        const bool queued =
            gesture_token_.valid() ? gestures_.enqueue(gesture_token_, gesture) : gestures_.enqueue(gesture);
        // If the enqueue fails, the gesture is dropped and no flush is requested for it.
        if (!queued) {
            return;
        }
    }
    // While processing, the next block reports it; otherwise the host is
    // asked for a flush (callable from any thread).
    if (!processing_now_.load() && host_params_ != nullptr && host_params_->request_flush != nullptr) {
        host_params_->request_flush(host_);
    }
}

// This sets `gesture_flush_wanted_` and only asks the host for a main-thread callback. Some other
// part of the adapter has to read the flag, since nothing here does.
void ClapPluginInstance::request_gesture_flush() noexcept {
    gesture_flush_wanted_.store(true);
    // request_callback is callable from any thread and only queues the call.
    if (host_ != nullptr && host_->request_callback != nullptr) {
        host_->request_callback(host_);
    }
}

// The result is true when gestures are still queued after this call. For example, with more than
// `max_gestures_per_call` queued, the remainder waits for another call.
bool ClapPluginInstance::emit_gestures(const clap_output_events* out) noexcept {
    Gesture gesture;
    // A bounded share per call keeps a flood of gestures from lengthening
    // any one block; one token's queue hands them out in order.
    for (uint32_t emitted = 0; emitted < max_gestures_per_call; ++emitted) {
        // The token's queue is drained first, then any other producer's queue. Once both are
        // empty, the function returns false at once.
        if (!gestures_.try_dequeue_from_producer(gesture_token_, gesture) && !gestures_.try_dequeue(gesture)) {
            return false;
        }
        // The index came from `param_map_` in `queue_gesture`, so it stays valid only as long as
        // the map is not rebuilt in between.
        const ParamMapEntry& entry = param_map_[gesture.index];
        Param& param = *entry.param;
        const clap_id id = param_id_hash(entry.id);
        // The value is applied to the parameter even when there is no output list. The plug-in
        // then follows the editor whether or not the host hears of the change.
        if (gesture.type == CLAP_EVENT_PARAM_VALUE) {
            param.set_normalized_value(gesture.normalized);
        }
        if (out == nullptr || out->try_push == nullptr) {
            continue;
        }
        if (gesture.type == CLAP_EVENT_PARAM_VALUE) {
            clap_event_param_value event{};
            // The header gives time 0, which places the event at the start of the block, and flags
            // 0.
            event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            event.param_id = id;
            // -1 in these four fields means the event is not tied to any particular note, port,
            // channel or key.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            // The stored unmodulated value is reported, converted to the host's range, rather than
            // `gesture.normalized` itself. The host therefore sees the value exactly as the
            // parameter kept it.
            event.value = clap_value_from_normalized(param, param.unmodulated_normalized_value());
            out->try_push(out, &event.header);
        } else {
            clap_event_param_gesture event{};
            // Gesture begin and end events carry only the parameter id; the type comes straight
            // from the queued gesture.
            event.header = {sizeof(event), 0, CLAP_CORE_EVENT_SPACE_ID, gesture.type, 0};
            event.param_id = id;
            out->try_push(out, &event.header);
        }
    }
    // `size_approx` can lag behind concurrent enqueues, so a false result may still leave a
    // just-queued gesture waiting for the next call.
    return gestures_.size_approx() > 0;
}

// ============================================================================
// gui: embedded X11 only, offered when the plug-in has an editor. create and
// destroy bracket the host's use of the gui; set_parent opens the editor in
// the host's window and destroy closes it. The editor's size is fixed.
// ============================================================================

bool ClapPluginInstance::gui_is_api_supported(const clap_plugin* plugin, const char* api, bool is_floating) noexcept {
    const ClapPluginInstance* self = from(plugin);
    // Only an embedded X11 window is accepted, and only when the plug-in has an editor. A null api
    // string fails through `equals`.
    return self != nullptr && self->editor_ && !is_floating && equals(api, CLAP_WINDOW_API_X11);
}

bool ClapPluginInstance::gui_get_preferred_api(const clap_plugin* plugin, const char** api, bool* is_floating) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->editor_ || api == nullptr || is_floating == nullptr) {
        return false;
    }
    *api = CLAP_WINDOW_API_X11;
    *is_floating = false;
    return true;
}

bool ClapPluginInstance::gui_create(const clap_plugin* plugin, const char* api, bool is_floating) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->editor_ || self->gui_created_ || is_floating ||
        !equals(api, CLAP_WINDOW_API_X11)) {
        return false;
    }
    // Create only marks the gui as in use, and no window exists until `set_parent`. A second
    // create fails until `gui_destroy` clears the flag.
    self->gui_created_ = true;
    return true;
}

void ClapPluginInstance::gui_destroy(const clap_plugin* plugin) noexcept {
    if (ClapPluginInstance* self = from(plugin)) {
        try {
            // Dropping the handle closes the editor. `gui_created_` is cleared even if that
            // throws, so a later create can succeed.
            self->editor_handle_.reset();
        } catch (...) {
        }
        self->gui_created_ = false;
    }
}

bool ClapPluginInstance::gui_set_scale(const clap_plugin* plugin, double scale) noexcept {
    ClapPluginInstance* self = from(plugin);
    // The scale must be finite and positive, so 0, -1 and NaN are refused before the editor sees
    // them.
    if (self == nullptr || !self->gui_created_ || !std::isfinite(scale) || scale <= 0.0) {
        return false;
    }
    try {
        // The double scale is narrowed to float, and the editor's own answer is passed back to the
        // host.
        return self->editor_->set_scale_factor(static_cast<float>(scale));
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_ || width == nullptr || height == nullptr) {
        return false;
    }
    try {
        const EditorSize size = self->editor_->size();
        *width = size.width;
        *height = size.height;
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_can_resize(const clap_plugin* plugin) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_) {
        return false;
    }
    try {
        return self->editor_->can_resize();
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_get_resize_hints(const clap_plugin* plugin, clap_gui_resize_hints* hints) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_ || hints == nullptr) {
        return false;
    }
    try {
        // A fixed-size editor reports no hints at all, rather than hints that forbid resizing.
        if (!self->editor_->can_resize()) {
            return false;
        }
        const EditorSize ratio = self->editor_->aspect_ratio();
        hints->can_resize_horizontally = true;
        hints->can_resize_vertically = true;
        // The aspect ratio is preserved only when both sides are nonzero. For example, 16:9 is
        // kept, while 0:0 means any proportions.
        hints->preserve_aspect_ratio = ratio.width != 0 && ratio.height != 0;
        hints->aspect_ratio_width = ratio.width;
        hints->aspect_ratio_height = ratio.height;
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_adjust_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_ || width == nullptr || height == nullptr) {
        return false;
    }
    try {
        if (!self->editor_->can_resize()) {
            return false;
        }
        // The host's proposed size goes to the editor, and whatever the editor returns, such as a
        // size snapped to its ratio, is written back for the host.
        const EditorSize adjusted = self->editor_->adjust_size({*width, *height});
        *width = adjusted.width;
        *height = adjusted.height;
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_) {
        return false;
    }
    try {
        return self->editor_->set_size({width, height});
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_set_parent(const clap_plugin* plugin, const clap_window* window) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->gui_created_ || window == nullptr || !equals(window->api, CLAP_WINDOW_API_X11)) {
        return false;
    }
    try {
        // A new parent replaces the old one: close first, then open there.
        self->editor_handle_.reset();
        ParentWindow parent;
        parent.api = ParentWindow::Api::X11;
        parent.handle = window->x11;
        // The editor gets `gui_context_`, so its edits and its `watch` calls come back to this
        // instance.
        parent.context = self->gui_context_;
        self->editor_handle_ = self->editor_->spawn(parent);
        return self->editor_handle_ != nullptr;
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::gui_set_transient(const clap_plugin* /*plugin*/, const clap_window* /*window*/) noexcept {
    // Transient parenting is always refused, matching `gui_create`'s refusal of floating windows.
    return false; // floating windows are not offered
}

// The suggested title is ignored, since an embedded editor has no title bar of its own.
void ClapPluginInstance::gui_suggest_title(const clap_plugin* /*plugin*/, const char* /*title*/) noexcept {}

// The embedded editor is visible with its parent window; there is nothing
// more to show or hide.
bool ClapPluginInstance::gui_show(const clap_plugin* plugin) noexcept {
    const ClapPluginInstance* self = from(plugin);
    // The result only reflects whether `gui_create` succeeded and `gui_destroy` has not run since.
    return self != nullptr && self->gui_created_;
}

bool ClapPluginInstance::gui_hide(const clap_plugin* plugin) noexcept {
    const ClapPluginInstance* self = from(plugin);
    return self != nullptr && self->gui_created_;
}


} // namespace plugin_kit
