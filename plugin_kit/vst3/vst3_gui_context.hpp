#pragma once
// The GUI context the VST3 view hands to its editor while attached: the
// editor's gestures on their way to the host's component handler.

#include "plugin_kit/plugin/editor.hpp"
#include "plugin_kit/vst3/vst3_instance_object.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plugin_kit::vst3_detail {

class Vst3View;

// The GUI context of an attached view. Gestures made on the host's UI thread
// (the thread that attached the view, where the run loop calls back) go to
// the component handler at once; with the host's run loop, gestures from
// any other thread wait in a short queue for the view's timer; without one
// they go to the component handler from the editor's own thread.
class Vst3GuiContext final : public GuiContext {
public:
    Vst3GuiContext(Vst3View& view, Vst3Instance& instance, bool queued) noexcept
        : view_(view), instance_(instance), queued_(queued), ui_thread_(std::this_thread::get_id()) {}
    void begin_edit(std::string_view id) override { add({Vst3Gesture::Kind::Begin, std::string(id), 0.0}); }
    void set_value(std::string_view id, float normalized) override {
        add({Vst3Gesture::Kind::Perform, std::string(id), static_cast<double>(normalized)});
    }
    void end_edit(std::string_view id) override { add({Vst3Gesture::Kind::End, std::string(id), 0.0}); }
    bool watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick) override;
    void unwatch() override;

    // UI thread: performs every queued gesture in order.
    void deliver();

private:
    void add(Vst3Gesture gesture);

    Vst3View& view_;
    Vst3Instance& instance_;
    const bool queued_;
    const std::thread::id ui_thread_;
    std::mutex lock_;
    std::vector<Vst3Gesture> queue_; // guarded by lock_
};

} // namespace plugin_kit::vst3_detail
