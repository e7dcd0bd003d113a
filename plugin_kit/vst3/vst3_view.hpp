#pragma once
// The VST3 editor view: one per createView, holding a reference to its
// instance so the instance (and its editor) outlive it.

#include "plugin_kit/abi/vst3/gui.hpp"
#include "plugin_kit/abi/vst3/run_loop.hpp"
#include "plugin_kit/plugin/editor.hpp"
#include "plugin_kit/vst3/face.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace plugin_kit::vst3_detail {

using namespace vst3_abi;

class Vst3Instance;
class Vst3GuiContext;

// The view of an instance's editor, embedded in a host window on X11.
class Vst3View {
public:
    Vst3View(Vst3Instance& instance, Editor& editor) noexcept;
    ~Vst3View();
    Vst3View(const Vst3View&) = delete;
    Vst3View& operator=(const Vst3View&) = delete;

    IPlugView* as_view() noexcept { return reinterpret_cast<IPlugView*>(&face_); }

    tresult query_interface(const char* iid, void** obj) noexcept;
    uint32 add_ref() noexcept { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 release() noexcept;

    tresult attached(void* parent, FIDString type) noexcept;
    tresult removed() noexcept;
    tresult get_size(ViewRect* size) const noexcept;
    tresult check_size_constraint(ViewRect* rect) const noexcept;
    tresult can_resize() const noexcept;
    // The host resized its window: the editor's new size (the helper
    // follows the window by itself).
    tresult on_size(ViewRect* new_size) noexcept;
    // IPlugViewContentScaleSupport.
    tresult set_content_scale_factor(float factor) noexcept;
    tresult set_frame(IPlugFrame* frame) noexcept {
        frame_ = frame;
        return kResultOk;
    }
    // Run-loop timer: hands queued gestures to the instance on the UI thread.
    void on_timer() noexcept;

    // The editor's link on the host's run loop (GuiContext::watch/unwatch):
    // `fd` through an event handler, `on_tick` through a timer of its own.
    // False without a run loop or when the host refuses either. UI thread.
    bool watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick);
    void unwatch() noexcept;
    // Run-loop callbacks for the link. UI thread.
    void on_fd_is_set(int fd) noexcept;
    void on_link_timer() noexcept;

private:
    // What the editor asked the run loop to serve; shared so a callback that
    // ends the watch still runs to its end.
    struct Watch {
        int fd = -1;
        std::function<void()> on_readable;
        std::function<void()> on_tick;
    };

    Face<Vst3View> face_;
    Face<Vst3View> scale_face_;                // IPlugViewContentScaleSupport
    Face<Vst3View> timer_face_;                // ITimerHandler, registered while attached
    Face<Vst3View> event_face_;                // IEventHandler, registered while watched
    Face<Vst3View> link_timer_face_;           // ITimerHandler, registered while watched
    IRunLoop* run_loop_ = nullptr;             // the frame's run loop while attached; referenced
    std::shared_ptr<Vst3GuiContext> context_;  // the editor's gesture path while attached
    std::shared_ptr<Watch> watch_;             // set while the run loop serves the link
    std::atomic<uint32> ref_count_{1};
    Vst3Instance& instance_;
    Editor& editor_;
    std::unique_ptr<EditorHandle> handle_; // set while attached
    IPlugFrame* frame_ = nullptr;          // the host's frame; not referenced
};

// The GUI context of an attached view. Gestures made on the host's UI thread
// (the thread that attached the view, where the run loop calls back) go to
// the component handler at once; with the host's run loop, gestures from
// any other thread wait in a short queue for the view's timer; without one

} // namespace plugin_kit::vst3_detail
