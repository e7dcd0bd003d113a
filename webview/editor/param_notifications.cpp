/*
 * Turns the framework's parameter notifications into statements through the state's
 * push_param_update, one per changed value; modulation changes are ignored.
 */
#include "webview/editor/param_notifications.hpp"

#include "plugin_kit/params/params.hpp"
#include "webview/state/web_view_state.hpp"

namespace webview {

void param_value_changed(WebViewState& web_view_state, std::string_view id, float normalized) noexcept {
    web_view_state.push_param_update(id, normalized);
}

// Entries without a parameter are skipped; if anything throws midway, earlier updates stay queued
// and the rest are lost.
void param_values_changed(WebViewState& web_view_state, plugin_kit::Params& params) noexcept {
    try {
        for (const plugin_kit::ParamMapEntry& entry : params.param_map()) {
            if (entry.param != nullptr) {
                web_view_state.push_param_update(entry.id, entry.param->unmodulated_normalized_value());
            }
        }
    } catch (...) {
        // The parameter list could not be built (out of memory): no statements.
    }
}

void param_modulation_changed(std::string_view id, float modulation_offset) noexcept {
    static_cast<void>(id);
    static_cast<void>(modulation_offset);
}

} // namespace webview
