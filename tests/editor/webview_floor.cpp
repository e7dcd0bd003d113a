// The memory floor of the editor's web view: a window of 900 x 600 with one
// WebKit view set up as tessellgrove-editor sets up its own (software
// drawing, the smallest caches), showing an empty page. Whatever this costs
// (the web engine's processes and libraries) no page can save;
// scripts/editor-cost.sh measures it beside the editor.
//
// usage: webview-floor SECONDS   (quits after that long)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int seconds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: webview-floor SECONDS\n");
        return 2;
    }
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "webview-floor: no X11 display\n");
        return 3;
    }
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<!DOCTYPE html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
    g_timeout_add_seconds(static_cast<guint>(seconds), [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    return 0;
}
