/*
 * Carries an attached editor's gestures to the instance. They are performed at once, or, in queued
 * mode, gestures from other threads wait in a locked queue that the UI thread drains in order.
 */
#include "plugin_kit/vst3/vst3_gui_context.hpp"

#include "plugin_kit/vst3/vst3_view.hpp"

#include <utility>

namespace plugin_kit::vst3_detail {

bool Vst3GuiContext::watch(int fd, uint32_t period_ms, std::function<void()> on_readable,
                           std::function<void()> on_tick) {
    return view_.watch(fd, period_ms, std::move(on_readable), std::move(on_tick));
}

void Vst3GuiContext::unwatch() { view_.unwatch(); }

void Vst3GuiContext::deliver() {
    std::vector<Vst3Gesture> batch;
    {
        const std::lock_guard guard(lock_);
        // Performing after the swap keeps handler calls outside the lock, so other threads can
        // keep queueing meanwhile.
        batch.swap(queue_);
    }
    for (const Vst3Gesture& gesture : batch) {
        instance_.perform_gesture(gesture);
        instance_.share_edit(gesture);
    }
}

void Vst3GuiContext::add(Vst3Gesture gesture) {
    const bool on_ui_thread = std::this_thread::get_id() == ui_thread_;
    // Unqueued, the calling thread reports the gesture, but only the UI thread echoes it to other
    // views.
    if (!queued_) {
        instance_.perform_gesture(gesture);
        if (on_ui_thread) {
            instance_.share_edit(gesture);
        }
        return;
    }
    if (on_ui_thread) {
        deliver(); // earlier gestures from another thread go first
        instance_.perform_gesture(gesture);
        instance_.share_edit(gesture);
        return;
    }
    const std::lock_guard guard(lock_);
    queue_.push_back(std::move(gesture));
}

} // namespace plugin_kit::vst3_detail
