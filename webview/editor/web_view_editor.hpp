#pragma once
// The editor object handed to the plug-in framework: it carries the page
// text, puts the bridge script into it when the host opens the editor, and
// reports the state's fixed size. Opening the editor assembles the page,
// logs, marks the state open and returns a handle whose destruction marks it
// closed. With an X11 display and the helper program `tessellgrove-editor`
// beside the library, the page is shown in the host's window by that helper
// (see page_link.hpp); without them no window, web view or thread is made.
//
// Threads: the framework calls every method, and drops the handle, on the
// host's main thread.

#include "plugin_kit/plugin/editor.hpp"
#include "webview/editor/page_link.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace plugin_kit {
class Params;
}

namespace webview {

class WebViewState;

// Editor settings. Only `html` and `bridge_script` are read in this build;
// `url`, `color` and `devtools` are for an editor that shows the page in a
// real web view.
struct WebViewEditorConfig {
    std::string html;                         // the page text
    std::string bridge_script;                // the page's side of the link, put into `html` (see below)
    std::optional<std::string> url;           // a page address to show instead of `html`
    std::optional<std::string> color = "#1a1a1a"; // background before the page paints
    bool devtools = false;                    // allow the web view's inspector
    // Serves waiting page messages when the audio callback does not (see
    // PageLinkConfig::serve_page_messages); handed to every link the editor starts.
    std::function<void()> serve_page_messages;
};

// The page as the editor shows it: `bridge_script` in a script element put
// before every "</head>" of `html`, else after every "<body>", else `html`
// wrapped in a minimal page shell.
std::string assemble_editor_page(std::string_view html, std::string_view bridge_script);

// The handle `spawn` returns; destroying it closes the editor.
class WebViewEditorDropGuard final : public plugin_kit::EditorHandle {
public:
    // Flag shared by the handle and whatever shows the page; true while open.
    struct Running {
        std::mutex lock;
        bool value = true; // guarded by lock
    };

    WebViewEditorDropGuard(std::shared_ptr<WebViewState> state, std::shared_ptr<Running> running,
                           std::unique_ptr<PageLink> link = nullptr) noexcept;
    // Ends the helper showing the page (if any), marks the state closed,
    // clears `running` and logs "WebView editor closed".
    ~WebViewEditorDropGuard() override;
    WebViewEditorDropGuard(const WebViewEditorDropGuard&) = delete;
    WebViewEditorDropGuard& operator=(const WebViewEditorDropGuard&) = delete;

private:
    std::shared_ptr<WebViewState> state_;
    std::shared_ptr<Running> running_;
    std::unique_ptr<PageLink> link_; // the helper showing the page; null without one
};

// The web-view editor of one plug-in instance.
class WebViewEditor final : public plugin_kit::Editor {
public:
    WebViewEditor(WebViewEditorConfig config, std::shared_ptr<WebViewState> state,
                  std::shared_ptr<plugin_kit::Params> params) noexcept;

    // Assembles the page, logs its size, marks the state open and shows the
    // page in `parent` through the helper when there is a display and a
    // helper; returns the handle either way.
    std::unique_ptr<plugin_kit::EditorHandle> spawn(const plugin_kit::ParentWindow& parent) override;
    // The window's size: the state's size at the host's scale until the
    // host sets one (remembered for the next opening), within `sizes`.
    plugin_kit::EditorSize size() const override;
    // Stores the factor in the state (which ignores unusable ones) and, while
    // the host has set no size, scales the window with it; always accepted.
    bool set_scale_factor(float factor) override;
    bool can_resize() const override { return true; }
    plugin_kit::EditorSize adjust_size(plugin_kit::EditorSize wanted) const override;
    // Accepted when `adjust_size` keeps it; the helper follows the host's
    // window on its own, so an open editor needs no message.
    bool set_size(plugin_kit::EditorSize new_size) override;
    plugin_kit::EditorSize aspect_ratio() const override;
    // One `_updateParam` statement for the page.
    void param_value_changed(std::string_view id, float normalized) override;
    // Nothing: the page shows unmodulated values.
    void param_modulation_changed(std::string_view id, float modulation_offset) override;
    // One `_updateParam` statement per parameter, in the set's order.
    void param_values_changed() override;

    const WebViewEditorConfig& config() const noexcept { return config_; }
    // The page exactly as `spawn` assembles it.
    std::string assembled_page() const;

private:
    WebViewEditorConfig config_;
    std::shared_ptr<WebViewState> state_;
    std::shared_ptr<plugin_kit::Params> params_;
    // Shared by the links of every open handle, so each page hears every
    // statement; made with the first link.
    std::shared_ptr<ScriptFanout> fanout_;
    plugin_kit::EditorSizeRange sizes_;
    plugin_kit::EditorSize size_;
    bool size_set_by_host_ = false;
};

// The editor for `state` and `params` showing `html` with `bridge_script`
// (both taken over; the plug-in supplies them), with the other settings at
// their defaults and `serve_page_messages` as the link's way to serve page
// messages while the host runs no audio.
std::unique_ptr<WebViewEditor> create_webview_editor(std::shared_ptr<WebViewState> state,
                                                     std::shared_ptr<plugin_kit::Params> params, std::string html,
                                                     std::string bridge_script,
                                                     std::function<void()> serve_page_messages = {});

} // namespace webview
