/*
 * Builds the page the editor shows and implements the editor and the handle that closes it.
 * `spawn` marks the state open, assembles the page with `assemble_editor_page` and, only when
 * every display and helper condition holds, starts a `PageLink` that shares the editor's one
 * `ScriptFanout`. It returns a `WebViewEditorDropGuard` that owns that link. The guard's
 * destructor ends the link, marks the state closed and clears its `Running` flag. The window size
 * starts at the state's size, follows the scale factor, and stops following it once the host sets
 * a size.
 */
#include "webview/editor/web_view_editor.hpp"

#include "plugin_kit/log/log.hpp"
#include "webview/editor/param_notifications.hpp"
#include "webview/state/web_view_state.hpp"

#include <cstdlib>
#include <numeric>
#include <optional>
#include <utility>

namespace webview {
namespace {

constexpr std::string_view script_open = "<script>";
constexpr std::string_view script_close = "</script>";

// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size() + to.size());
    std::size_t start = 0;
    // Each match appends the text before it and then `to`, and the search resumes after the match,
    // so inserted text is never rescanned; e.g. ("a<b>c<b>", "<b>", "X"): at=1 gives "aX",
    // start=4; at=5 gives "aXcX", start=8; nothing is left to append.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

} // namespace

std::string assemble_editor_page(std::string_view html, std::string_view bridge_script) {
    std::string element;
    element.reserve(script_open.size() + bridge_script.size() + script_close.size());
    element.append(script_open).append(bridge_script).append(script_close);

    // The checks run in order, so "<body>" is used only when no "</head>" exists.
    if (html.find("</head>") != std::string_view::npos) {
        return replace_all(html, "</head>", element + "</head>");
    }
    // Only the exact text "<body>" matches; a page with only "<body class=\"x\">" falls through to
    // the shell and ends up with two body tags.
    if (html.find("<body>") != std::string_view::npos) {
        return replace_all(html, "<body>", "<body>" + element);
    }
    std::string page;
    // The extra 200 roughly covers the shell's fixed text; the string still grows if that is
    // short.
    page.reserve(html.size() + element.size() + 200);
    page.append("<!DOCTYPE html>\n<html>\n<head>\n");
    page.append("    <meta charset=\"UTF-8\">\n");
    page.append("    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n");
    page.append("    ").append(element).append("\n");
    page.append("</head>\n<body>\n");
    page.append(html);
    page.append("\n</body>\n</html>");
    return page;
}

WebViewEditorDropGuard::WebViewEditorDropGuard(std::shared_ptr<WebViewState> state,
                                               std::shared_ptr<Running> running,
                                               std::unique_ptr<PageLink> link) noexcept
    : state_(std::move(state)), running_(std::move(running)), link_(std::move(link)) {}

WebViewEditorDropGuard::~WebViewEditorDropGuard() {
    // The link is ended before the state is marked closed and the flag is cleared.
    link_.reset();
    if (state_) {
        state_->set_open(false);
    }
    if (running_) {
        // The flag is shared with whatever shows the page, so it is written under its lock.
        const std::lock_guard guard(running_->lock);
        running_->value = false;
    }
    plugin_kit::log_info("WebView editor closed");
}

WebViewEditor::WebViewEditor(WebViewEditorConfig config, std::shared_ptr<WebViewState> state,
                             std::shared_ptr<plugin_kit::Params> params) noexcept
    : config_(std::move(config)), state_(std::move(state)), params_(std::move(params)) {
    // Without a state, the base size keeps its default.
    if (state_) {
        const auto [width, height] = state_->size();
        sizes_.base = {width, height};
    }
    // The initial size is the unscaled base until `set_scale_factor` or `set_size` changes it.
    size_ = sizes_.base;
}

std::string WebViewEditor::assembled_page() const {
    return assemble_editor_page(config_.html, config_.bridge_script);
}

std::unique_ptr<plugin_kit::EditorHandle> WebViewEditor::spawn(const plugin_kit::ParentWindow& parent) {
    // The state is marked open before the page is built; only the returned handle marks it closed
    // again.
    state_->set_open(true);
    const auto [width, height] = size_;
    std::unique_ptr<PageLink> link;
    {
        std::string page = assembled_page();
        // The sender the page's messages are posted with.
        const JsMessageSender sender = state_->js_message_sender();
        plugin_kit::log_info("WebView editor spawn: {}x{}, HTML: {} bytes", width, height, page.size());

        // The page is shown by the helper program when there is an X11
        // display to show it on and the helper sits beside this library;
        // otherwise the editor stays window-less.
        const char* display = std::getenv("DISPLAY");
        const std::optional<std::string> helper = find_editor_helper();
        // An empty DISPLAY counts as no display, and a zero handle or a non-X11 parent also leaves
        // `link` null.
        if (display != nullptr && *display != '\0' && helper && parent.handle != 0 &&
            parent.api == plugin_kit::ParentWindow::Api::X11) {
            PageLinkConfig link_config{*helper, parent.handle, width, height, config_.serve_page_messages};
            // The fanout is made once and reused by later spawns, so the links of all open handles
            // share it.
            if (!fanout_) {
                fanout_ = std::make_shared<ScriptFanout>(state_);
            }
            link = PageLink::start(link_config, std::move(page), state_, params_, parent.context, fanout_);
        }
        // `link` is null when a condition failed and whenever `PageLink::start` returned none.
        if (link) {
            plugin_kit::log_info("WebView editor shown by {} (pid {}) in X11 window {:#x} on display {}, linked {}",
                                 *helper, link->pid(), parent.handle, display,
                                 link->on_host_main_loop() ? "on the host's main loop" : "on its own thread");
        } else {
            plugin_kit::log_info("WebView editor not yet implemented for this platform");
        }
    }
    // Each handle gets its own flag, which starts true.
    auto running = std::make_shared<WebViewEditorDropGuard::Running>();
    return std::make_unique<WebViewEditorDropGuard>(state_, std::move(running), std::move(link));
}

plugin_kit::EditorSize WebViewEditor::size() const { return size_; }

bool WebViewEditor::set_scale_factor(float factor) {
    state_->set_scale_factor(factor);
    if (!size_set_by_host_) {
        // This reads the factor back from the state, so an unusable factor the state ignored
        // leaves the old scale in effect.
        size_ = sizes_.scaled(state_->scale_factor());
    }
    return true;
}

plugin_kit::EditorSize WebViewEditor::adjust_size(plugin_kit::EditorSize wanted) const { return sizes_.adjust(wanted); }

bool WebViewEditor::set_size(plugin_kit::EditorSize new_size) {
    // A rejected size leaves `size_` and `size_set_by_host_` unchanged.
    if (!sizes_.allows(new_size)) {
        return false;
    }
    size_ = new_size;
    size_set_by_host_ = true;
    return true;
}

plugin_kit::EditorSize WebViewEditor::aspect_ratio() const {
    // For an 800x600 base the gcd is 200, giving 4:3. The gcd is 0 only when both sides are 0, and
    // then an empty size is returned.
    const uint32_t step = std::gcd(sizes_.base.width, sizes_.base.height);
    return step == 0 ? plugin_kit::EditorSize{} : plugin_kit::EditorSize{sizes_.base.width / step, sizes_.base.height / step};
}

void WebViewEditor::param_value_changed(std::string_view id, float normalized) {
    webview::param_value_changed(*state_, id, normalized);
}

void WebViewEditor::param_modulation_changed(std::string_view id, float modulation_offset) {
    // The state is not passed, so nothing is queued for the page.
    webview::param_modulation_changed(id, modulation_offset);
}

void WebViewEditor::param_values_changed() {
    // Without a parameter set, no statements are queued.
    if (params_) {
        webview::param_values_changed(*state_, *params_);
    }
}

std::unique_ptr<WebViewEditor> create_webview_editor(std::shared_ptr<WebViewState> state,
                                                     std::shared_ptr<plugin_kit::Params> params, std::string html,
                                                     std::string bridge_script,
                                                     std::function<void()> serve_page_messages) {
    // `url`, `color` and `devtools` keep their defaults.
    WebViewEditorConfig config;
    config.html = std::move(html);
    config.bridge_script = std::move(bridge_script);
    config.serve_page_messages = std::move(serve_page_messages);
    return std::make_unique<WebViewEditor>(std::move(config), std::move(state), std::move(params));
}

} // namespace webview
