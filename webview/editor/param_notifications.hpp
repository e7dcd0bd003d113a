#pragma once
// The parameter notifications the editor turns into page statements: changes
// the framework reports become `_updateParam` statements in the state's
// script queue.

#include <string_view>

namespace plugin_kit {
class Params;
}

namespace webview {

class WebViewState;

// The host changed one parameter: one `_updateParam` statement with `id` and `normalized`.
void param_value_changed(WebViewState& web_view_state, std::string_view id, float normalized) noexcept;

// Any number of values may have changed (a state load, say): one statement per
// parameter in `params`' order, with its normalised value without host modulation.
void param_values_changed(WebViewState& web_view_state, plugin_kit::Params& params) noexcept;

// The host's modulation of a parameter changed. The page shows unmodulated
// values only, so this does nothing.
void param_modulation_changed(std::string_view id, float modulation_offset) noexcept;

} // namespace webview
