#pragma once
// Pieces the CLAP adapter's sources share; not part of plugin_kit's interface.

#include "plugin_kit/clap/clap_adapter.hpp"
#include "plugin_kit/text/utf.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace plugin_kit {

namespace clap_detail {

// Copies `text` (UTF-8) into a fixed-size field: cut before a character
// that would not fit whole, zero-terminated (the shared codec's field copy).
inline void copy_text(char* out, size_t capacity, std::string_view text) noexcept {
    text::copy_to_field(text, out, capacity);
}

inline bool equals(const char* a, std::string_view b) noexcept {
    return a != nullptr && std::string_view(a) == b;
}

} // namespace clap_detail

// The GUI context the CLAP editor gets: each call becomes a queued gesture.
class ClapPluginInstance::GuiContextImpl final : public GuiContext {
public:
    explicit GuiContextImpl(ClapPluginInstance& owner) noexcept : owner_(owner) {}
    void begin_edit(std::string_view id) override {
        owner_.queue_gesture(clap_abi::CLAP_EVENT_PARAM_GESTURE_BEGIN, id, 0.0f);
    }
    void set_value(std::string_view id, float normalized) override {
        owner_.queue_gesture(clap_abi::CLAP_EVENT_PARAM_VALUE, id, normalized);
    }
    void end_edit(std::string_view id) override {
        owner_.queue_gesture(clap_abi::CLAP_EVENT_PARAM_GESTURE_END, id, 0.0f);
    }
    bool watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick) override {
        return owner_.watch(fd, period_ms, std::move(on_readable), std::move(on_tick));
    }
    void unwatch() override { owner_.unwatch(); }

private:
    ClapPluginInstance& owner_;
};

} // namespace plugin_kit
