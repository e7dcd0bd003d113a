#pragma once
// The plug-in's end of the traffic with the editor page.
//
// `dispatch_webview_message` acts on one page message the audio callback
// took from the page-message queue: it answers transport requests and turns
// preset requests into commands for the preset worker, so no file is touched
// on the audio thread. (The parameter notifications for the page live with
// the editor, in webview/editor/param_notifications.hpp.)

#include <atomic>

#include "plugin/presets/preset_command_queue.hpp"
#include "webview/bridge/param_message.hpp"

namespace webview {
class WebViewState;
}

namespace tessellgrove {

struct TessellgroveParams;

// Who may dispatch page messages right now: the audio callback, or, while
// the host runs no audio, the thread that serves the editor's link. Both
// take the claim before dispatching and give it back after, so the
// dispatcher (and the preset queue's sender it uses) never runs on two
// threads at once. Claiming never waits: a thread that finds the claim
// taken skips its turn.
class DispatchClaim {
public:
    // True when the claim was free and is now held by the caller.
    bool try_claim() noexcept {
        bool expected = false;
        return held_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // Gives back a claim `try_claim` granted.
    void release() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Acts on one page message; the message is consumed in every case. Audio
// thread, once per block at most, or the link's thread while no audio runs;
// the caller holds the `DispatchClaim`. Never waits: a transport request queues one
// statement (one allocation), a save request captures every parameter value,
// preset requests are sent on `preset_tx` (dropped silently once the worker
// has ended). Parameter, gesture, custom and poll messages are dropped here.
void dispatch_webview_message(webview::ParamMessage message, const TessellgroveParams& params,
                              webview::WebViewState& web_view_state, PresetCommandSender& preset_tx,
                              const std::atomic<float>& host_tempo,
                              const std::atomic<bool>& host_playing) noexcept;

} // namespace tessellgrove
