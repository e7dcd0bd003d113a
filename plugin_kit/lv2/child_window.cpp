/*
 * Loads libxcb at run time with dlopen, opens a connection of its own, and creates and maps an
 * input-output child window under the host's parent window. Xcb owns the library handle, the
 * connection and the looked-up function pointers, and ChildWindow owns one Xcb. A ChildWindow is
 * made only through create; when any step fails there, it returns nullptr and the partly filled
 * Xcb's destructor disconnects and closes the library. The ChildWindow destructor destroys the
 * window while xcb_ still holds the open connection. resize sends a configure request and flushes
 * it.
 */
#include "plugin_kit/lv2/child_window.hpp"

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>

namespace plugin_kit::lv2 {

// The libxcb calls the window needs, looked up in the library loaded at run
// time. The connection and the library stay open for the window's life: the
// server destroys a window when the connection that made it closes.
struct ChildWindow::Xcb {
    void* library = nullptr;
    xcb_connection_t* connection = nullptr;

    // Each pointer has the exact type of the libxcb function it names, so calls through it check
    // their arguments like direct calls.
    decltype(&::xcb_connect) connect = nullptr;
    decltype(&::xcb_connection_has_error) has_error = nullptr;
    decltype(&::xcb_disconnect) disconnect = nullptr;
    decltype(&::xcb_generate_id) generate_id = nullptr;
    decltype(&::xcb_create_window_checked) create_window_checked = nullptr;
    decltype(&::xcb_map_window) map_window = nullptr;
    decltype(&::xcb_configure_window) configure_window = nullptr;
    decltype(&::xcb_destroy_window) destroy_window = nullptr;
    decltype(&::xcb_request_check) request_check = nullptr;
    decltype(&::xcb_flush) flush = nullptr;

    // Disconnect runs before dlclose because the disconnect function's code lives in the library
    // being closed.
    ~Xcb() {
        if (connection != nullptr && disconnect != nullptr) {
            disconnect(connection);
        }
        if (library != nullptr) {
            dlclose(library);
        }
    }

    template <typename F>
    bool look_up(F& function, const char* name) noexcept {
        // dlsym returns void*, so the address is cast to the function pointer type the field
        // already has.
        function = reinterpret_cast<F>(dlsym(library, name));
        return function != nullptr;
    }

    bool load() noexcept {
        // The && chain stops at the first missing symbol; on false the caller gives up, and the
        // destructor still closes whatever was opened.
        library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        return library != nullptr && look_up(connect, "xcb_connect") &&
               look_up(has_error, "xcb_connection_has_error") && look_up(disconnect, "xcb_disconnect") &&
               look_up(generate_id, "xcb_generate_id") &&
               look_up(create_window_checked, "xcb_create_window_checked") &&
               look_up(map_window, "xcb_map_window") && look_up(configure_window, "xcb_configure_window") &&
               look_up(destroy_window, "xcb_destroy_window") && look_up(request_check, "xcb_request_check") &&
               look_up(flush, "xcb_flush");
    }
};

ChildWindow::ChildWindow(std::unique_ptr<Xcb> xcb, uint32_t window) noexcept : xcb_(std::move(xcb)), window_(window) {}

std::unique_ptr<ChildWindow> ChildWindow::create(uintptr_t parent, uint32_t width, uint32_t height) noexcept {
    try {
        // Zero names no window, and a value wider than 32 bits would be cut by the cast to
        // xcb_window_t below.
        if (parent == 0 || parent > UINT32_MAX) {
            return nullptr; // X11 window ids are 29-bit numbers
        }
        auto xcb = std::make_unique<Xcb>();
        if (!xcb->load()) {
            return nullptr;
        }
        // A null display name makes libxcb use the DISPLAY environment variable; libxcb can report
        // a failed connection through has_error rather than only a null pointer, so both are
        // checked.
        xcb->connection = xcb->connect(nullptr, nullptr);
        if (xcb->connection == nullptr || xcb->has_error(xcb->connection) != 0) {
            return nullptr;
        }
        const uint32_t window = xcb->generate_id(xcb->connection);
        // The checked request lets request_check wait for the server's answer, so a parent that is
        // not a window is refused here instead of failing later; the window sits at 0,0 with no
        // border and no attributes set.
        const xcb_void_cookie_t made = xcb->create_window_checked(
            xcb->connection, XCB_COPY_FROM_PARENT, window, static_cast<xcb_window_t>(parent), 0, 0,
            static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        if (xcb_generic_error_t* error = xcb->request_check(xcb->connection, made); error != nullptr) {
            // libxcb allocates the error with malloc and leaves freeing it to the caller.
            std::free(error);
            return nullptr;
        }
        xcb->map_window(xcb->connection, window);
        // Without the flush the map request could stay buffered in the connection.
        xcb->flush(xcb->connection);
        return std::unique_ptr<ChildWindow>(new ChildWindow(std::move(xcb), window));
    } catch (...) {
        return nullptr;
    }
}

// This body runs before the members are destroyed, so the connection is still open to carry the
// destroy request.
ChildWindow::~ChildWindow() {
    if (xcb_ && xcb_->connection != nullptr) {
        xcb_->destroy_window(xcb_->connection, window_);
        xcb_->flush(xcb_->connection);
    }
}

void ChildWindow::resize(uint32_t width, uint32_t height) noexcept {
    // XCB takes the values in the order of the mask bits, width before height.
    const uint32_t size[2] = {width, height};
    xcb_->configure_window(xcb_->connection, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_->flush(xcb_->connection);
}

} // namespace plugin_kit::lv2
