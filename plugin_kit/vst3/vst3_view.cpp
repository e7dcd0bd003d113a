/*
 * Adapts the plugin_kit Editor to the VST3 IPlugView ABI for X11 embedding. Static vtables route
 * the host's calls through faces of one Vst3View, and every face shares the view's reference
 * count. attached() looks for the host's run loop on the frame, registers a gesture timer, builds
 * the GUI context and spawns the editor into the parent window. removed() undoes these steps in
 * reverse, and the destructor calls it for a view still attached. While the editor is spawned,
 * watch() lets it hook one file descriptor and a periodic tick into the same run loop.
 */
#include "plugin_kit/vst3/vst3_view.hpp"

#include "plugin_kit/vst3/vst3_gui_context.hpp"
#include "plugin_kit/vst3/vst3_instance_object.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace plugin_kit::vst3_detail {

namespace {

// Period of the view's run-loop timer that delivers editor gestures, in ms.
constexpr uint64_t gesture_timer_ms = 16;

// A null type is false, so X11 embed windows are the only platform accepted.
bool is_x11_type(FIDString type) noexcept {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

// --- IPlugView ---------------------------------------------------------------------

tresult view_is_platform_type_supported(void*, FIDString type) noexcept {
    return is_x11_type(type) ? kResultTrue : kResultFalse;
}
// Wheel and key events are declined, which leaves them to the host.
tresult view_on_wheel(void*, float) noexcept { return kResultFalse; }
tresult view_on_key(void*, char16, int16, int16) noexcept { return kResultFalse; }
tresult view_on_focus(void*, TBool) noexcept { return kResultOk; }

// The order of the slots must match IPlugView's vtable; view_on_key fills both the key-down and
// key-up slots.
const IPlugViewVtbl view_vtbl = {
    forward<&Vst3View::query_interface, kInvalidArgument>,
    forward<&Vst3View::add_ref, 0u>,
    forward<&Vst3View::release, 0u>,
    view_is_platform_type_supported,
    forward<&Vst3View::attached, kInvalidArgument>,
    forward<&Vst3View::removed, kInvalidArgument>,
    view_on_wheel,
    view_on_key,
    view_on_key,
    forward<&Vst3View::get_size, kInvalidArgument>,
    forward<&Vst3View::on_size, kInvalidArgument>,
    view_on_focus,
    forward<&Vst3View::set_frame, kInvalidArgument>,
    forward<&Vst3View::can_resize, kResultFalse>,
    forward<&Vst3View::check_size_constraint, kInvalidArgument>,
};

// The content-scale face answers its queries as the view does.
tresult scale_query_interface(void* self, const TUID iid, void** obj) noexcept {
    // When owner_of finds no view for the face, the query is rejected instead of being
    // dereferenced.
    Vst3View* view = owner_of<Vst3View>(self);
    return view == nullptr ? kInvalidArgument : view->query_interface(iid, obj);
}

const IPlugViewContentScaleSupportVtbl scale_vtbl = {
    scale_query_interface,
    forward<&Vst3View::add_ref, 0u>,
    forward<&Vst3View::release, 0u>,
    forward<&Vst3View::set_content_scale_factor, kInvalidArgument>,
};

// --- ITimerHandler and IEventHandler: faces of the view the run loop calls ----------

// Answers FUnknown and `iid` with the face itself (the handler the host
// registered), referencing the view.
template <const Uid& iid_of_face>
tresult handler_query_interface(void* self, const TUID iid, void** obj) noexcept {
    // The face itself is returned, not face_, so the host gets back the very handler pointer it
    // registered, and the reference it takes is counted on the view.
    Vst3View* view = owner_of<Vst3View>(self);
    if (view == nullptr || obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (iid == nullptr || (!uid_equals(iid, FUnknown_iid) && !uid_equals(iid, iid_of_face))) {
        return kNoInterface;
    }
    view->add_ref();
    *obj = self;
    return kResultOk;
}

const ITimerHandlerVtbl timer_vtbl = {
    handler_query_interface<ITimerHandler_iid>,
    forward<&Vst3View::add_ref, 0u>,
    forward<&Vst3View::release, 0u>,
    forward<&Vst3View::on_timer, 0>,
};

// This is a separate face from timer_vtbl, so the watch timer and the gesture timer are distinct
// handler pointers and each can be unregistered on its own.
const ITimerHandlerVtbl link_timer_vtbl = {
    handler_query_interface<ITimerHandler_iid>,
    forward<&Vst3View::add_ref, 0u>,
    forward<&Vst3View::release, 0u>,
    forward<&Vst3View::on_link_timer, 0>,
};

const IEventHandlerVtbl event_vtbl = {
    handler_query_interface<IEventHandler_iid>,
    forward<&Vst3View::add_ref, 0u>,
    forward<&Vst3View::release, 0u>,
    forward<&Vst3View::on_fd_is_set, 0>,
};

} // namespace

// --- Vst3View ----------------------------------------------------------------------

Vst3View::Vst3View(Vst3Instance& instance, Editor& editor) noexcept
    : face_{&view_vtbl, this}, scale_face_{&scale_vtbl, this}, timer_face_{&timer_vtbl, this}, event_face_{&event_vtbl, this},
      link_timer_face_{&link_timer_vtbl, this}, instance_(instance), editor_(editor) {
    // The view keeps its instance alive until the destructor's release().
    instance_.add_ref();
}

Vst3View::~Vst3View() {
    // A view deleted while still attached detaches first, so the editor's threads end and the
    // instance's view count stays balanced.
    if (handle_) {
        removed();
    }
    instance_.release();
}

void Vst3View::on_timer() noexcept {
    if (context_) {
        try {
            // Exceptions are swallowed because this runs inside the host's run loop through a
            // noexcept entry.
            context_->deliver();
        } catch (...) {
        }
    }
}

bool Vst3View::watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick) {
    // Only one watch can exist at a time, and it requires the run loop kept by attached(), a
    // non-negative fd and both callbacks.
    if (run_loop_ == nullptr || watch_ || fd < 0 || !on_readable || !on_tick) {
        return false;
    }
    auto watch = std::make_shared<Watch>(Watch{fd, std::move(on_readable), std::move(on_tick)});
    auto* events = reinterpret_cast<IEventHandler*>(&event_face_);
    if (run_loop_->vtbl->register_event_handler(run_loop_, events, fd) != kResultOk) {
        return false;
    }
    // A zero period is raised to 1 ms.
    if (run_loop_->vtbl->register_timer(run_loop_, reinterpret_cast<ITimerHandler*>(&link_timer_face_),
                                        std::max<uint64_t>(period_ms, 1)) != kResultOk) {
        // The event handler is rolled back, so a watch is either fully registered or not stored at
        // all.
        run_loop_->vtbl->unregister_event_handler(run_loop_, events);
        return false;
    }
    watch_ = std::move(watch);
    return true;
}

void Vst3View::unwatch() noexcept {
    if (!watch_ || run_loop_ == nullptr) {
        return;
    }
    run_loop_->vtbl->unregister_event_handler(run_loop_, reinterpret_cast<IEventHandler*>(&event_face_));
    run_loop_->vtbl->unregister_timer(run_loop_, reinterpret_cast<ITimerHandler*>(&link_timer_face_));
    watch_.reset();
}

void Vst3View::on_fd_is_set(int fd) noexcept {
    // The local copy keeps the Watch and its callbacks alive even if on_readable calls unwatch().
    const std::shared_ptr<Watch> watch = watch_;
    // Events for any other fd are ignored.
    if (watch && watch->fd == fd) {
        try {
            watch->on_readable();
        } catch (...) {
        }
    }
}

void Vst3View::on_link_timer() noexcept {
    const std::shared_ptr<Watch> watch = watch_;
    if (watch) {
        try {
            watch->on_tick();
        } catch (...) {
        }
    }
}

tresult Vst3View::query_interface(const char* iid, void** obj) noexcept {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (iid == nullptr) {
        return kInvalidArgument;
    }
    // Content scale gets its own face; FUnknown and IPlugView both answer with face_.
    if (uid_equals(iid, IPlugViewContentScaleSupport_iid)) {
        add_ref();
        *obj = &scale_face_;
        return kResultOk;
    }
    if (!uid_equals(iid, FUnknown_iid) && !uid_equals(iid, IPlugView_iid)) {
        return kNoInterface;
    }
    add_ref();
    *obj = &face_;
    return kResultOk;
}

uint32 Vst3View::release() noexcept {
    // When the count reaches zero, the destructor runs, which detaches and releases the instance.
    const uint32 left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

tresult Vst3View::attached(void* parent, FIDString type) noexcept {
    if (!is_x11_type(type) || parent == nullptr) {
        return kInvalidArgument;
    }
    // A second attach is refused while an editor is already spawned.
    if (handle_) {
        return kResultFalse;
    }
    try {
        // The host's run loop, when its frame offers one, carries gestures
        // to the UI thread through a timer of this view, and serves the
        // editor's link when the editor asks (watch).
        IRunLoop* run_loop = nullptr;
        if (frame_ != nullptr) {
            void* found = nullptr;
            // A successful query hands back a referenced run loop, which is released either below
            // or in removed().
            if (frame_->vtbl->query_interface(frame_, reinterpret_cast<const char*>(IRunLoop_iid.data()), &found) ==
                    kResultOk &&
                found != nullptr) {
                run_loop = static_cast<IRunLoop*>(found);
                // If the timer cannot be registered, the view keeps no run loop, so watch() later
                // refuses and the context is built with false.
                if (run_loop->vtbl->register_timer(run_loop, reinterpret_cast<ITimerHandler*>(&timer_face_),
                                                   gesture_timer_ms) != kResultOk) {
                    run_loop->vtbl->release(run_loop);
                    run_loop = nullptr;
                }
            }
        }
        run_loop_ = run_loop;
        context_ = std::make_shared<Vst3GuiContext>(*this, instance_, run_loop_ != nullptr);
        ParentWindow window;
        window.api = ParentWindow::Api::X11;
        // The parent pointer is passed on as an integer window handle.
        window.handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parent));
        window.context = context_;
        handle_ = editor_.spawn(window);
    } catch (...) {
        // Any exception leaves the handle empty, which selects the cleanup path below.
        handle_.reset();
    }
    if (!handle_) {
        // This clears the partial setup (timer, run loop, context); handle_ is null here, so
        // view_removed() is not called.
        removed();
        return kResultFalse;
    }
    // The view count is raised only on success and is paired with view_removed() in removed().
    instance_.view_attached();
    return kResultOk;
}

tresult Vst3View::removed() noexcept {
    const bool was_attached = handle_ != nullptr;
    try {
        // The editor's threads end with the handle; gestures they queued
        // (an end_edit, typically) still reach the host.
        handle_.reset();
        // This flush runs after the editor's threads end but before context_ is reset, so their
        // last queued gestures are still delivered.
        on_timer();
    } catch (...) {
    }
    // unwatch() must run while run_loop_ is still set, because it unregisters through it.
    unwatch(); // an editor that did not end its watch
    if (run_loop_ != nullptr) {
        run_loop_->vtbl->unregister_timer(run_loop_, reinterpret_cast<ITimerHandler*>(&timer_face_));
        run_loop_->vtbl->release(run_loop_);
        run_loop_ = nullptr;
    }
    context_.reset();
    if (was_attached) {
        instance_.view_removed();
    }
    // kResultFalse means nothing was attached.
    return was_attached ? kResultOk : kResultFalse;
}

tresult Vst3View::get_size(ViewRect* size) const noexcept {
    if (size == nullptr) {
        return kInvalidArgument;
    }
    try {
        const EditorSize s = editor_.size();
        size->left = 0;
        size->top = 0;
        // Sizes above int32's range are clamped; a width of 3000000000 becomes 2147483647.
        size->right = static_cast<int32>(std::min<uint32_t>(s.width, std::numeric_limits<int32>::max()));
        size->bottom = static_cast<int32>(std::min<uint32_t>(s.height, std::numeric_limits<int32>::max()));
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::check_size_constraint(ViewRect* rect) const noexcept {
    // The nearest size the editor takes; a fixed editor makes every
    // proposal its one size.
    if (rect == nullptr) {
        return kInvalidArgument;
    }
    try {
        const auto extent = [](int32 from, int32 to) {
            // An inverted span gives 0, and the int64 subtraction avoids overflow: left
            // -2000000000 and right 2000000000 give 4000000000, which fits in uint32.
            return to > from ? static_cast<uint32_t>(static_cast<int64_t>(to) - from) : 0u;
        };
        const EditorSize adjusted =
            editor_.adjust_size({extent(rect->left, rect->right), extent(rect->top, rect->bottom)});
        // left and top stay as proposed; only right and bottom move, with each extent capped at
        // 1048576.
        rect->right = rect->left + static_cast<int32>(std::min<uint32_t>(adjusted.width, 1u << 20));
        rect->bottom = rect->top + static_cast<int32>(std::min<uint32_t>(adjusted.height, 1u << 20));
        // The adjusted rectangle is the answer, so success is always kResultTrue.
        return kResultTrue;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::can_resize() const noexcept {
    try {
        return editor_.can_resize() ? kResultTrue : kResultFalse;
    } catch (...) {
        // An exception is reported as not resizable.
        return kResultFalse;
    }
}

tresult Vst3View::on_size(ViewRect* new_size) noexcept {
    // Inverted rectangles are rejected; the width is computed in int64, so left -10 and right 100
    // give 110.
    if (new_size == nullptr || new_size->right < new_size->left || new_size->bottom < new_size->top) {
        return kInvalidArgument;
    }
    try {
        const EditorSize wanted{static_cast<uint32_t>(static_cast<int64_t>(new_size->right) - new_size->left),
                                static_cast<uint32_t>(static_cast<int64_t>(new_size->bottom) - new_size->top)};
        return editor_.set_size(wanted) ? kResultOk : kResultFalse;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3View::set_content_scale_factor(float factor) noexcept {
    try {
        // The factor is passed through unchanged, and the editor's bool decides between kResultOk
        // and kResultFalse.
        return editor_.set_scale_factor(factor) ? kResultOk : kResultFalse;
    } catch (...) {
        return kInternalError;
    }
}

} // namespace plugin_kit::vst3_detail
