#pragma once
// The link between an open editor and the page shown by the helper program
// `tessellgrove-editor` (a separate process, so GTK and WebKit never enter
// the host). One socket carries line-delimited text both ways:
//
//   to the helper:   "page <bytes>\n" and the page, then one script
//                    statement per line, evaluated in the page in order;
//   from the helper: "@loaded" once the page is loaded, then every JSON text
//                    the page posts through window.ipc.postMessage.
//
// The editor's side of the page protocol runs here, on the link's own I/O
// thread, or on the host's main loop when the GUI context offers one (never
// the audio thread). On the host's main loop one callback takes at most
// half a MiB from the socket and works at most a few milliseconds; the rest
// waits for the next callback. A message from the helper longer than
// `page_link_max_message_bytes` is dropped as it arrives (one log line)
// rather than held; text waiting to go to the helper is bounded by
// `page_link_max_backlog_bytes` beyond the page, past which the helper
// counts as hung: it is killed and the link ends. A helper that exits is
// reaped within one period, while the editor stays open.
//
// After "@loaded" the link calls `_ipcReady` and
// `_setCurrentPresetName`; on every "poll_messages" and every 50 ms it sends
// the statements waiting in the state's script queue; "request_params" is
// answered with `_setAllParams`; "set_param", "begin_edit" and "end_edit"
// become host gestures through the GUI context; every other message goes to
// the page-message queue for the audio callback. A message that is not
// valid JSON or has an unknown "type" is dropped with one log line.
//
// Gestures: the link keeps the set of parameters whose gesture the page
// began and has not ended. A second "begin_edit" on an open parameter, an
// "end_edit" on one that is not open and any gesture on an id that is not a
// parameter are dropped; when the link ends (the helper went away) or is
// closed, every open gesture gets its end, so the host never sees a begin
// without an end.
//
// Preset requests whose name is longer than a file name can be
// (`max_preset_name_bytes`) never reach the queue: the page gets a
// "preset_error" custom message and the log a line.
//
// While the host runs no audio, nothing takes page messages off the queue;
// `serve_page_messages` (when set) is called on every period of the link
// (before the statements are sent) so the plug-in can serve them from here.

#include "plugin_kit/plugin/editor.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_kit {
class Params;
}

namespace webview {

class WebViewState;
struct ParamMessage;

// Longest preset name, in bytes, a preset request may carry: a file name's limit.
inline constexpr std::size_t max_preset_name_bytes = 255;

// The longest message the link takes from the helper, in bytes without its
// line feed; the page's messages are far shorter.
inline constexpr std::size_t page_link_max_message_bytes = std::size_t{1} << 20;
// How many bytes, beyond the page itself, may wait for a helper that does
// not read before the link gives it up.
inline constexpr std::size_t page_link_max_backlog_bytes = std::size_t{8} << 20;

// What the link needs to start the helper.
struct PageLinkConfig {
    std::string helper_path;  // the helper program
    uint64_t parent = 0;      // X11 window id to show the page in
    uint32_t width = 900;     // logical pixels
    uint32_t height = 600;
    // Serves page messages waiting in the state's queue when the audio
    // callback does not (the host processes no audio); empty: nothing.
    // Called from the thread that serves the link, never the audio thread.
    std::function<void()> serve_page_messages;
};

// The helper beside the shared object (or program) this code was loaded
// from, as an absolute path; nothing when it is not there or not
// executable. Where that file lies is taken through dladdr when the library
// is loaded, so a host that loaded it by a relative path and changed its
// working directory since still finds the right program. Beside the path
// as loaded first, then beside the file that path resolves to.
std::optional<std::string> find_editor_helper();

// The `_setAllParams` statement for every parameter of `params`, in order:
// id, normalised value, default, min 0, max 1 and the display text.
std::string set_all_params_statement(plugin_kit::Params& params);

// The `_setCurrentPresetName` statement for `name`, escaped like a custom payload.
std::string set_current_preset_name_statement(std::string_view name);

// The "preset_error" text for a preset request ("load_preset", "save_preset",
// "delete_preset") whose name is longer than `max_preset_name_bytes`;
// nothing for any other message.
std::optional<std::string> preset_request_refusal(const ParamMessage& message);
// The statements of one state's script queue for every page that shows the
// state at once (a host may open two views of one instance): each link has
// an inbox here, and whichever link drains the state's queue copies every
// statement it finds into every inbox. With one page it is the queue itself,
// statement for statement. Link threads and the host's main loop only,
// never the audio thread.
class ScriptFanout {
public:
    // Statements an inbox keeps for a page that is not draining (one still
    // loading); later ones are dropped, as the state's own queue drops them.
    static constexpr std::size_t inbox_capacity = 256;

    struct Inbox {
        std::deque<std::string> statements; // guarded by the fanout's lock
    };

    explicit ScriptFanout(std::shared_ptr<WebViewState> state) noexcept : state_(std::move(state)) {}

    // A new inbox that receives every statement drained from now on.
    std::shared_ptr<Inbox> join();
    // Ends delivery to `inbox`.
    void leave(const Inbox* inbox) noexcept;
    // Drains the state's queue into every inbox, then hands out what waits
    // in `inbox`, oldest first.
    std::vector<std::string> take(Inbox& inbox);

private:
    std::shared_ptr<WebViewState> state_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Inbox>> inboxes_; // guarded by lock_
};

// One running helper and the I/O thread that serves it. Destroying the link
// closes the helper's input, stops the thread and reaps the process (unless
// it was reaped already, when it ended on its own).
class PageLink {
public:
    // Starts the helper and the thread; nullptr (nothing started) on failure.
    // Statements come from `fanout` (shared by every link of the state) when
    // given, else straight from the state's queue. Host main thread.
    static std::unique_ptr<PageLink> start(const PageLinkConfig& config, std::string page,
                                           std::shared_ptr<WebViewState> state,
                                           std::shared_ptr<plugin_kit::Params> params,
                                           std::shared_ptr<plugin_kit::GuiContext> context,
                                           std::shared_ptr<ScriptFanout> fanout = nullptr);
    ~PageLink();
    PageLink(const PageLink&) = delete;
    PageLink& operator=(const PageLink&) = delete;

    // The helper's process id.
    int pid() const noexcept;
    // True until the helper ended or the link broke.
    bool running() const noexcept;
    // True when the host's main loop serves the link, false for the link's own thread.
    bool on_host_main_loop() const noexcept;
    // The most bytes from the helper held at once (complete messages not yet
    // served and the partial one), and the most bytes held waiting for the
    // helper to read them, since the start. Any thread.
    std::size_t peak_buffered_input() const noexcept;
    std::size_t peak_waiting_output() const noexcept;

private:
    struct Impl;
    explicit PageLink(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

} // namespace webview
