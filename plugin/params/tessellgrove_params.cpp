/*
 * Builds the framework's parameter objects from param_table rows: each member's initializer calls
 * a static builder with a compile-time row index, and members_ points at the members in row order.
 * param_map and param() index members_ by row, so members_ must list members exactly in table
 * order. Only parameter values persist; no extra fields are written or read.
 */
#include "plugin/params/tessellgrove_params.hpp"

#include <string>
#include <utility>

namespace tessellgrove {

namespace {

using plugin_kit::FloatRange;
namespace formatters = plugin_kit::formatters;

// A float parameter's presentation from its table row.
plugin_kit::FloatParamOptions float_options(const ParamText& text) {
    plugin_kit::FloatParamOptions o;
    o.unit = std::string(text.unit);
    switch (text.style) {
    case ValueText::Rounded:
        o.value_to_string = formatters::v2s_rounded(text.decimals);
        break;
    case ValueText::Percentage:
        // Typed text may carry a '%' and is divided by 100.
        o.value_to_string = formatters::v2s_percentage(text.decimals);
        o.string_to_value = formatters::s2v_percentage();
        break;
    case ValueText::HertzThenKilohertz:
        // The texts switch from Hz to kHz and so carry their own unit; typed
        // text may be in either, as shown.
        o.value_to_string = formatters::v2s_hz_then_khz(text.decimals);
        o.string_to_value = formatters::s2v_hz_then_khz();
        // Marks the unit as already part of the value text, since these texts switch between Hz
        // and kHz.
        o.unit_in_value_text = true;
        break;
    }
    return o;
}

// Truncates toward zero; table values for integers, booleans and enumerations are whole numbers,
// so e.g. 4.0f gives exactly 4.
std::int32_t whole(float value) noexcept {
    return static_cast<std::int32_t>(value);
}

} // namespace

TessellgroveParams::TessellgroveParams() = default;

plugin_kit::FloatParam TessellgroveParams::float_param(std::size_t index) {
    const ParamSpec& row = param_table[index];
    const FloatRange range =
        row.skewed() ? FloatRange::skewed(row.min, row.max, row.skew) : FloatRange::linear(row.min, row.max);
    return plugin_kit::FloatParam(std::string(row.name), row.default_value, range, float_options(row.text));
}

plugin_kit::IntParam TessellgroveParams::int_param(std::size_t index) {
    const ParamSpec& row = param_table[index];
    return plugin_kit::IntParam(std::string(row.name), whole(row.default_value),
                                plugin_kit::IntRange{whole(row.min), whole(row.max)});
}

plugin_kit::BoolParam TessellgroveParams::bool_param(std::size_t index) {
    const ParamSpec& row = param_table[index];
    // Any nonzero table default, in practice 1.0f, means on.
    return plugin_kit::BoolParam(std::string(row.name), row.default_value != 0.0f);
}

plugin_kit::EnumParam TessellgroveParams::enum_param(std::size_t index) {
    const ParamSpec& row = param_table[index];
    // The variant names are copied into owned strings in index order, so the default index picks
    // its name, e.g. 4 for lock_motion_rate is "1/4".
    return plugin_kit::EnumParam(std::string(row.name), whole(row.default_value),
                                 std::vector<std::string>(row.variants.begin(), row.variants.end()));
}

std::vector<plugin_kit::ParamMapEntry> TessellgroveParams::param_map() {
    std::vector<plugin_kit::ParamMapEntry> map;
    map.reserve(param_count);
    for (std::size_t i = 0; i < param_count; ++i) {
        // Row i of the table pairs with members_[i]; the id views point into the constexpr table.
        map.push_back(plugin_kit::ParamMapEntry{param_table[i].id, members_[i], std::string_view{}});
    }
    return map;
}

std::map<std::string, std::string> TessellgroveParams::serialize_fields() const {
    return {};
}

void TessellgroveParams::deserialize_fields(const std::map<std::string, std::string>& fields) {
    // Entries are read and dropped, so an unknown key is never an error.
    for ([[maybe_unused]] const auto& entry : fields) {
        // No persisted fields besides parameter values: every entry is ignored.
    }
}

} // namespace tessellgrove
