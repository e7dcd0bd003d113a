#pragma once
// The 29 host-visible parameters of Tessellgrove as the framework's
// parameter objects, each built from its row of `param_table`. Member order
// is host order (the table's row order).

#include "plugin/params/param_table.hpp"
#include "plugin_kit/params/params.hpp"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessellgrove {

// The parameter set; the default constructor gives every parameter its default.
struct TessellgroveParams final : plugin_kit::Params {
    TessellgroveParams();

    plugin_kit::FloatParam input_gain = float_param(param_index("input_gain"));
    plugin_kit::FloatParam mix = float_param(param_index("mix"));
    plugin_kit::FloatParam output_gain = float_param(param_index("output_gain"));
    plugin_kit::FloatParam stereo_width = float_param(param_index("stereo_width"));
    plugin_kit::FloatParam lock_freq = float_param(param_index("lock_freq"));
    plugin_kit::BoolParam lock_motion_enable = bool_param(param_index("lock_motion_enable"));
    plugin_kit::EnumParam lock_motion_rate = enum_param(param_index("lock_motion_rate"));
    plugin_kit::FloatParam lock_motion_depth = float_param(param_index("lock_motion_depth"));
    plugin_kit::EnumParam lock_motion_shape = enum_param(param_index("lock_motion_shape"));
    plugin_kit::EnumParam carrier_mode = enum_param(param_index("carrier_mode"));
    plugin_kit::FloatParam carrier_env_amount = float_param(param_index("carrier_env_amount"));
    plugin_kit::BoolParam mode_cycle_enable = bool_param(param_index("mode_cycle_enable"));
    plugin_kit::EnumParam mode_cycle_div = enum_param(param_index("mode_cycle_div"));
    plugin_kit::FloatParam formant_position = float_param(param_index("formant_position"));
    plugin_kit::FloatParam formant_width = float_param(param_index("formant_width"));
    plugin_kit::FloatParam formant_morph_rate = float_param(param_index("formant_morph_rate"));
    plugin_kit::FloatParam stoch_spread = float_param(param_index("stoch_spread"));
    plugin_kit::FloatParam stoch_density = float_param(param_index("stoch_density"));
    plugin_kit::FloatParam stoch_smoothing = float_param(param_index("stoch_smoothing"));
    plugin_kit::IntParam swarm_count = int_param(param_index("swarm_count"));
    plugin_kit::FloatParam swarm_spread = float_param(param_index("swarm_spread"));
    plugin_kit::FloatParam swarm_drift = float_param(param_index("swarm_drift"));
    plugin_kit::EnumParam trig_div = enum_param(param_index("trig_div"));
    plugin_kit::FloatParam trig_amount = float_param(param_index("trig_amount"));
    plugin_kit::EnumParam char_mode = enum_param(param_index("char_mode"));
    plugin_kit::FloatParam char_amount = float_param(param_index("char_amount"));
    plugin_kit::FloatParam comb_feedback = float_param(param_index("comb_feedback"));
    plugin_kit::FloatParam comb_tuning = float_param(param_index("comb_tuning"));
    plugin_kit::FloatParam comb_mix = float_param(param_index("comb_mix"));

    // Parameter of row `index` of `param_table` (index < param_count).
    const plugin_kit::Param& param(std::size_t index) const noexcept { return *members_[index]; }

    // (id, parameter, "") for all 29, in member order.
    std::vector<plugin_kit::ParamMapEntry> param_map() override;
    // No persisted data besides parameter values.
    std::map<std::string, std::string> serialize_fields() const override;
    // Ignores every entry.
    void deserialize_fields(const std::map<std::string, std::string>& fields) override;

private:
    // A parameter object built from row `index` of `param_table`.
    static plugin_kit::FloatParam float_param(std::size_t index);
    static plugin_kit::IntParam int_param(std::size_t index);
    static plugin_kit::BoolParam bool_param(std::size_t index);
    static plugin_kit::EnumParam enum_param(std::size_t index);

    // The members in host order, row for row with `param_table`.
    std::array<plugin_kit::Param*, param_count> members_{
        &input_gain,         &mix,               &output_gain,       &stereo_width,      &lock_freq,
        &lock_motion_enable, &lock_motion_rate,  &lock_motion_depth, &lock_motion_shape, &carrier_mode,
        &carrier_env_amount, &mode_cycle_enable, &mode_cycle_div,    &formant_position,  &formant_width,
        &formant_morph_rate, &stoch_spread,      &stoch_density,     &stoch_smoothing,   &swarm_count,
        &swarm_spread,       &swarm_drift,       &trig_div,          &trig_amount,       &char_mode,
        &char_amount,        &comb_feedback,     &comb_tuning,       &comb_mix,
    };
};

} // namespace tessellgrove
