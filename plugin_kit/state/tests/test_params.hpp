#pragma once
// A small parameter set for the state tests: one parameter of every kind
// (several floats with different ranges, an int, two enums, a bool), so the
// saved form exercises each value key and range without any plug-in's set.

#include "plugin_kit/params/param.hpp"
#include "plugin_kit/params/params.hpp"

#include <string>
#include <vector>

namespace state_test {

class TestParams final : public plugin_kit::Params {
public:
    plugin_kit::FloatParam input_gain{"Input Gain", 0.0f, plugin_kit::FloatRange::linear(-12.0f, 12.0f)};
    plugin_kit::FloatParam mix{"Mix", 0.5f, plugin_kit::FloatRange::linear(0.0f, 1.0f)};
    plugin_kit::BoolParam lock_motion_enable{"Lock Motion Enable", false};
    plugin_kit::EnumParam lock_motion_rate{
        "Lock Motion Rate", 4,
        std::vector<std::string>{"4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/16", "1/4T", "1/8T"}};
    plugin_kit::IntParam swarm_count{"Swarm Count", 4, plugin_kit::IntRange{2, 16}};
    plugin_kit::EnumParam char_mode{"Character Mode", 0, std::vector<std::string>{"Clean", "Grit", "Warm", "Fold"}};
    plugin_kit::FloatParam comb_feedback{"Comb Feedback", 0.0f, plugin_kit::FloatRange::linear(0.0f, 0.95f)};
    plugin_kit::FloatParam comb_tuning{"Comb Tuning", 440.0f, plugin_kit::FloatRange::skewed(20.0f, 5000.0f, 0.25f)};
    plugin_kit::FloatParam comb_mix{"Comb Mix", 0.0f, plugin_kit::FloatRange::linear(0.0f, 1.0f)};

    std::vector<plugin_kit::ParamMapEntry> param_map() override {
        return {
            {"input_gain", &input_gain, ""},       {"mix", &mix, ""},
            {"lock_motion_enable", &lock_motion_enable, ""}, {"lock_motion_rate", &lock_motion_rate, ""},
            {"swarm_count", &swarm_count, ""},     {"char_mode", &char_mode, ""},
            {"comb_feedback", &comb_feedback, ""}, {"comb_tuning", &comb_tuning, ""},
            {"comb_mix", &comb_mix, ""},
        };
    }
};

} // namespace state_test
