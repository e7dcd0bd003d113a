#pragma once
// The preset record's field table, for the record's own code (JSON text,
// normalisation, capture). Everything about a field but where it lives in
// the struct comes from its parameter's row in `param_table`: key, position,
// what a reader does when it is missing, and its range.

#include "plugin/params/param_table.hpp"
#include "plugin/presets/tessellgrove_preset.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tessellgrove::preset_fields {

using MemberRef = std::variant<std::string TessellgrovePreset::*, float TessellgrovePreset::*,
                               std::int32_t TessellgrovePreset::*, std::uint8_t TessellgrovePreset::*,
                               bool TessellgrovePreset::*>;

// One record field: its key, where it lives, what a reader uses when the
// key is missing (`required` fields fail instead) and, but for the name,
// its parameter's row.
struct FieldInfo {
    std::string_view key;
    MemberRef member;
    bool required = true;
    float fallback = 0.0f;          // converted to the field's type
    const ParamSpec* row = nullptr; // null for `name`
};

namespace detail {

using P = TessellgrovePreset;

// Where each parameter's value lives in the record, by parameter id.
struct Binding {
    std::string_view id;
    MemberRef member;
};

inline constexpr std::array<Binding, param_count> bindings = {{
    {"input_gain", &P::input_gain},
    {"mix", &P::mix},
    {"output_gain", &P::output_gain},
    {"stereo_width", &P::stereo_width},
    {"lock_freq", &P::lock_freq},
    {"carrier_mode", &P::carrier_mode},
    {"carrier_env_amount", &P::carrier_env_amount},
    {"mode_cycle_enable", &P::mode_cycle_enable},
    {"mode_cycle_div", &P::mode_cycle_div},
    {"formant_position", &P::formant_position},
    {"formant_width", &P::formant_width},
    {"formant_morph_rate", &P::formant_morph_rate},
    {"stoch_spread", &P::stoch_spread},
    {"stoch_density", &P::stoch_density},
    {"stoch_smoothing", &P::stoch_smoothing},
    {"swarm_count", &P::swarm_count},
    {"swarm_spread", &P::swarm_spread},
    {"swarm_drift", &P::swarm_drift},
    {"trig_div", &P::trig_div},
    {"trig_amount", &P::trig_amount},
    {"char_mode", &P::char_mode},
    {"char_amount", &P::char_amount},
    {"comb_feedback", &P::comb_feedback},
    {"comb_tuning", &P::comb_tuning},
    {"comb_mix", &P::comb_mix},
    {"lock_motion_enable", &P::lock_motion_enable},
    {"lock_motion_rate", &P::lock_motion_rate},
    {"lock_motion_depth", &P::lock_motion_depth},
    {"lock_motion_shape", &P::lock_motion_shape},
}};

// The member type that stores a parameter of each kind: float, int32,
// boolean, option index.
constexpr bool stores(plugin_kit::ParamKind kind, const MemberRef& member) {
    switch (kind) {
    case plugin_kit::ParamKind::Float:
        return std::holds_alternative<float P::*>(member);
    case plugin_kit::ParamKind::Int:
        return std::holds_alternative<std::int32_t P::*>(member);
    case plugin_kit::ParamKind::Bool:
        return std::holds_alternative<bool P::*>(member);
    case plugin_kit::ParamKind::Enum:
        return std::holds_alternative<std::uint8_t P::*>(member);
    }
    return false;
}

// Not a constant expression (a compile error) when a parameter has no
// member, or one of the wrong type.
consteval MemberRef member_of(const ParamSpec& row) {
    for (const Binding& b : bindings) {
        if (b.id == row.id) {
            if (!stores(row.kind, b.member)) {
                throw "record member type does not fit the parameter kind";
            }
            return b.member;
        }
    }
    throw "parameter without a record member";
}

} // namespace detail

// The record's fields in record order, `name` first.
inline constexpr std::array<FieldInfo, preset_field_count> fields = []() consteval {
    static_assert(preset_field_count == param_count + 1);
    std::array<FieldInfo, preset_field_count> out{};
    out[0] = FieldInfo{"name", &TessellgrovePreset::name, true, 0.0f, nullptr};
    for (const ParamSpec& row : param_table) {
        out[row.preset.position] = FieldInfo{row.id, detail::member_of(row),
                                             row.preset.missing == PresetMissing::Fails, row.default_value, &row};
    }
    return out;
}();

} // namespace tessellgrove::preset_fields
