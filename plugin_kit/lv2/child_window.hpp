#pragma once
// The LV2 UI's own X11 window: a child of the parent window the host passes,
// handed back to the host as the UI's widget, with the editor helper's window
// embedded in it.
//
// Hosts size, move and forward key events to the widget they get back, and
// some (suil's X11 wrapper among them) only do so when it is a child of the
// parent they passed: handing back the parent itself would have them resize
// their own window, or send its key events back to it. The window is made
// over a connection of its own through libxcb, opened at run time, so the
// plug-in library needs no X11 library where no display exists (lv2apply,
// headless racks), and an invalid parent is a refused request rather than
// an Xlib error handler that ends the host.

#include <cstdint>
#include <memory>

namespace plugin_kit::lv2 {

class ChildWindow {
public:
    // A mapped child of `parent`, width x height pixels; nullptr when libxcb
    // cannot be loaded, no display answers, or the parent is not a window.
    static std::unique_ptr<ChildWindow> create(uintptr_t parent, uint32_t width, uint32_t height) noexcept;
    ~ChildWindow();
    ChildWindow(const ChildWindow&) = delete;
    ChildWindow& operator=(const ChildWindow&) = delete;

    uintptr_t id() const noexcept { return window_; }
    // Gives the window a new size; the editor helper's window follows it.
    void resize(uint32_t width, uint32_t height) noexcept;

private:
    struct Xcb;
    ChildWindow(std::unique_ptr<Xcb> xcb, uint32_t window) noexcept;

    std::unique_ptr<Xcb> xcb_;
    uint32_t window_ = 0;
};

} // namespace plugin_kit::lv2
