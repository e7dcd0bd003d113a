// tessellgrove-editor: shows the editor page inside a host's X11 window.
//
// The plug-in library never links GTK or WebKit: a GTK 3 web view loaded
// into a host that uses GTK 2 aborts the host, and GTK's main loop belongs to
// whoever runs it. So the plug-in starts this program and talks to it over
// its standard input and output (one socket):
//
//   plug-in -> helper: "page <bytes>\n", then exactly <bytes> of page text;
//                      after that one script statement per line, evaluated
//                      in the page in the order received.
//   helper -> plug-in: "@loaded\n" once the page finished loading; then each
//                      text the page posts through window.ipc.postMessage,
//                      one per line (line breaks inside become blanks).
//
// The helper also tells the page whether it can be seen: when its window is
// unmapped (an ancestor of it, typically the host's window, is) or wholly
// covered by other windows, it evaluates "setEditorShown(false)" in the page,
// whose animations then stop; "setEditorShown(true)" when it shows again. The
// changes are logged ("page hidden" / "page shown").
//
// The window follows the parent window's size, and the page (laid out for
// 900 x 600) is drawn with the web view's zoom at the largest scale that fits.
//
// A page claimed larger than 64 MiB, or a header that is not "page <bytes>",
// ends the program; a statement longer than 16 MiB is dropped with a log
// line (see plugin_input.hpp). One wake-up of the input reads at most
// 64 KiB, so the page's own work is never held up long.
//
// Usage: tessellgrove-editor --parent <X11 window id> [--width W --height H]
// (the size to start with; the parent's own size counts from then on)
//
// The top-level GTK window is realised, reparented into the parent window
// and only then shown. X errors are logged, never fatal. The program ends
// when its input closes, when the parent window goes away or when the X
// connection breaks.

#include "editor_host/plugin_input.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Script run at document start in every frame: the page's posting channel.
constexpr const char* ipc_script =
    "window.ipc = { postMessage: function (text) {"
    " window.webkit.messageHandlers.ipc.postMessage(String(text)); } };";

// How often the parent window is checked, in milliseconds.
constexpr guint parent_check_ms = 100;

// The page's own size: it is drawn zoomed to fill the window.
constexpr double page_width = 900.0;
constexpr double page_height = 600.0;
constexpr double min_zoom = 0.25;
constexpr double max_zoom = 4.0;

struct App {
    Window parent = 0;
    int width = 900;
    int height = 600;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Display* display = nullptr;
    editor_host::PluginInput input; // what the plug-in sent, taken apart
    bool loaded = false;         // the page finished loading
    bool viewable = true;        // the window and all its ancestors are mapped
    bool fully_obscured = false; // other windows cover all of it
    bool told_shown = true;      // what the page was last told
    double transform_scale = 1.0; // the page's CSS scale (below 1 only)
    std::size_t dropped_reported = 0; // overlong statements logged so far
};

App app;

void log_line(const char* text) { std::fprintf(stderr, "tessellgrove-editor: %s\n", text); }

// Writes one line to the plug-in; a broken link ends the program.
void send_line(std::string line) {
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line.push_back('\n');
    const char* at = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, at, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            gtk_main_quit();
            return;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

// X errors (a BadWindow after the host destroyed its window, typically) are
// reported and survived; the parent check below ends the program when the
// parent is gone.
int on_x_error(Display* display, XErrorEvent* event) {
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "tessellgrove-editor: X error: %s (request %u)\n", text,
                 static_cast<unsigned>(event->request_code));
    return 0;
}

// The X connection is gone: nothing left to show.
int on_x_io_error(Display* /*display*/) { std::_Exit(0); }

void on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer /*data*/) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
        return;
    }
    gchar* text = jsc_value_to_string(value);
    send_line(text);
    g_free(text);
}

void evaluate(std::string_view statement);
void apply_page_transform();

// Tells the page when whether it can be seen changed (and once it loaded,
// if it cannot be seen then).
void update_shown(bool force = false) {
    const bool shown = app.viewable && !app.fully_obscured;
    if (!app.loaded || (shown == app.told_shown && !force)) {
        return;
    }
    app.told_shown = shown;
    evaluate(shown ? "window.setEditorShown && setEditorShown(true);" : "window.setEditorShown && setEditorShown(false);");
    log_line(shown ? "page shown" : "page hidden");
}

void on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer /*data*/) {
    if (event == WEBKIT_LOAD_FINISHED) {
        app.loaded = true;
        if (app.transform_scale < 1.0) {
            apply_page_transform();
        }
        if (!(app.viewable && !app.fully_obscured)) {
            update_shown(true);
        }
        send_line("@loaded");
    }
}

// Visibility events of the window, taken from X before GDK sees them (GDK's
// own visibility events upset the web view's drawing).
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent* /*event*/, gpointer /*data*/) {
    const auto* xevent = static_cast<const XEvent*>(native);
    if (xevent->type == VisibilityNotify) {
        app.fully_obscured = xevent->xvisibility.state == VisibilityFullyObscured;
        update_shown();
    }
    return GDK_FILTER_CONTINUE;
}

// A crashed web process leaves an empty box: end, so the plug-in sees it.
gboolean on_web_process_terminated(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason /*reason*/,
                                   gpointer /*data*/) {
    log_line("web process ended");
    gtk_main_quit();
    return TRUE;
}

void evaluate(std::string_view statement) {
    if (statement.empty()) {
        return;
    }
    webkit_web_view_evaluate_javascript(app.view, statement.data(), static_cast<gssize>(statement.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

gboolean on_input(gint fd, GIOCondition /*condition*/, gpointer /*data*/) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return G_SOURCE_CONTINUE;
    }
    if (n <= 0) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    const char* error = nullptr;
    try {
        error = app.input.take(
            std::string_view(buffer, static_cast<std::size_t>(n)),
            [](std::string&& page) { webkit_web_view_load_html(app.view, page.c_str(), "about:blank"); },
            [](std::string_view statement) { evaluate(statement); });
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (error != nullptr) {
        log_line(error);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (app.input.dropped_statements() != app.dropped_reported) {
        app.dropped_reported = app.input.dropped_statements();
        log_line("dropped a statement longer than 16 MiB");
    }
    return G_SOURCE_CONTINUE;
}

// Scales below 1 are drawn with a CSS transform of the 900 x 600 page
// instead: the web view's zoom keeps text at a minimum size, which would
// break the page's layout in a small window.
void apply_page_transform() {
    if (!app.loaded) {
        return;
    }
    char statement[320];
    std::snprintf(statement, sizeof statement,
                  "(function (z) { var s = document.documentElement.style;"
                  " if (z < 1) { s.width = '%gpx'; s.height = '%gpx'; s.transformOrigin = '0 0';"
                  " s.transform = 'scale(' + z + ')'; } else { s.width = s.height = s.transform = ''; } })(%.6f);",
                  page_width, page_height, app.transform_scale);
    evaluate(statement);
}

// The page's scale for the window's size: the largest that shows all of it.
void apply_zoom() {
    const double zoom = std::clamp(std::min(app.width / page_width, app.height / page_height), min_zoom, max_zoom);
    const double view_zoom = std::max(zoom, 1.0);
    if (std::fabs(webkit_web_view_get_zoom_level(app.view) - view_zoom) > 1e-6) {
        webkit_web_view_set_zoom_level(app.view, view_zoom);
    }
    const double transform_scale = std::min(zoom, 1.0);
    if (std::fabs(transform_scale - app.transform_scale) > 1e-6) {
        app.transform_scale = transform_scale;
        apply_page_transform();
    }
}

// The window takes the parent's size (a host resizing its plug-in window).
void follow_parent(int width, int height) {
    if (width <= 0 || height <= 0 || (width == app.width && height == app.height)) {
        return;
    }
    app.width = width;
    app.height = height;
    gtk_widget_set_size_request(app.window, width, height);
    gtk_window_resize(GTK_WINDOW(app.window), width, height);
    apply_zoom();
}

// The parent still there, and whether this window can be seen: X reports no
// event when an ancestor is unmapped, so its map state is read here.
gboolean check_parent(gpointer /*data*/) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(app.display, app.parent, &attributes) == 0) {
        log_line("parent window gone");
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    follow_parent(attributes.width, attributes.height);
    GdkWindow* gdk_window = gtk_widget_get_window(app.window);
    if (gdk_window != nullptr && XGetWindowAttributes(app.display, GDK_WINDOW_XID(gdk_window), &attributes) != 0) {
        app.viewable = attributes.map_state == IsViewable;
        update_shown();
    }
    return G_SOURCE_CONTINUE;
}

// Keyboard focus follows a click: the host's window manager knows nothing
// of this embedded window, so the page's text fields would get no keys.
// The focus moves after the button is released: a focus change between
// press and release would cost the page its click.
gboolean on_button_release(GtkWidget* /*widget*/, GdkEventButton* /*event*/, gpointer /*data*/) {
    GdkWindow* gdk_window = gtk_widget_get_window(app.window);
    if (gdk_window != nullptr && !gtk_window_has_toplevel_focus(GTK_WINDOW(app.window))) {
        XSetInputFocus(app.display, GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
    }
    return FALSE;
}

bool parse_arguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--parent") {
            app.parent = static_cast<Window>(std::strtoull(value, nullptr, 0));
        } else if (key == "--width") {
            app.width = std::atoi(value);
        } else if (key == "--height") {
            app.height = std::atoi(value);
        } else {
            return false;
        }
    }
    return app.parent != 0 && app.width > 0 && app.height > 0 && app.width < 16384 && app.height < 16384;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (!parse_arguments(argc, argv)) {
        std::fprintf(stderr, "usage: tessellgrove-editor --parent <window id> [--width W --height H]\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        log_line("no X11 display");
        return 3;
    }
    app.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSetErrorHandler(&on_x_error);
    XSetIOErrorHandler(&on_x_io_error);

    XWindowAttributes parent_attributes;
    if (XGetWindowAttributes(app.display, app.parent, &parent_attributes) == 0) {
        log_line("parent window not found");
        return 4;
    }

    // One page from memory, never navigated: the smallest caches do.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(ipc_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");

    app.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    WebKitSettings* settings = webkit_web_view_get_settings(app.view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    GdkRGBA background = {0.102, 0.102, 0.102, 1.0};
    webkit_web_view_set_background_color(app.view, &background);
    g_signal_connect(app.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(app.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(app.window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(app.window), app.width, app.height);
    gtk_widget_set_size_request(app.window, app.width, app.height);
    apply_zoom();
    gtk_container_add(GTK_CONTAINER(app.window), GTK_WIDGET(app.view));
    gtk_widget_add_events(app.window, GDK_BUTTON_RELEASE_MASK);
    g_signal_connect_after(app.view, "button-release-event", G_CALLBACK(on_button_release), nullptr);

    // Into the parent before anything is mapped, so no top-level window
    // ever flashes on screen.
    gtk_widget_realize(app.window);
    GdkWindow* gdk_window = gtk_widget_get_window(app.window);
    XWindowAttributes own_attributes;
    if (XGetWindowAttributes(app.display, GDK_WINDOW_XID(gdk_window), &own_attributes) != 0) {
        XSelectInput(app.display, GDK_WINDOW_XID(gdk_window), own_attributes.your_event_mask | VisibilityChangeMask);
    }
    gdk_window_add_filter(gdk_window, &on_x_event, nullptr);
    XReparentWindow(app.display, GDK_WINDOW_XID(gdk_window), app.parent, 0, 0);
    XSync(app.display, False);
    gtk_widget_show_all(app.window);
    gdk_window_move(gdk_window, 0, 0);
    follow_parent(parent_attributes.width, parent_attributes.height);

    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_input, nullptr);
    g_timeout_add(parent_check_ms, &check_parent, nullptr);

    gtk_main();
    // Straight out: tearing the web view down after the parent window may
    // already be gone only produces X errors, and the web process ends on
    // its own when this process's end of the connection closes.
    std::fflush(stderr);
    std::_Exit(0);
}
