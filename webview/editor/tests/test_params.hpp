#pragma once
// A small parameter set for the editor tests: one parameter of each kind,
// "mix" second and shown in whole percent, so the tests see real display
// texts without any plug-in's set.

#include "plugin_kit/params/param.hpp"
#include "plugin_kit/params/params.hpp"
#include "plugin_kit/params/value_text.hpp"

#include <string>
#include <vector>

namespace webview_test {

inline plugin_kit::FloatParamOptions percent() {
    plugin_kit::FloatParamOptions o;
    o.unit = " %";
    o.value_to_string = plugin_kit::formatters::v2s_percentage(0);
    o.string_to_value = plugin_kit::formatters::s2v_percentage();
    return o;
}

class TestParams final : public plugin_kit::Params {
public:
    plugin_kit::FloatParam input_gain{"Input Gain", 0.0f, plugin_kit::FloatRange::linear(-12.0f, 12.0f)};
    plugin_kit::FloatParam mix{"Mix", 0.5f, plugin_kit::FloatRange::linear(0.0f, 1.0f), percent()};
    plugin_kit::BoolParam enable{"Enable", false};
    plugin_kit::EnumParam rate{"Rate", 1, std::vector<std::string>{"1/4", "1/8", "1/16"}};
    plugin_kit::IntParam count{"Count", 4, plugin_kit::IntRange{2, 16}};
    plugin_kit::FloatParam tuning{"Tuning", 440.0f, plugin_kit::FloatRange::skewed(20.0f, 5000.0f, 0.25f)};
    plugin_kit::FloatParam width{"Stereo Width", 1.0f, plugin_kit::FloatRange::linear(0.0f, 2.0f)};

    std::vector<plugin_kit::ParamMapEntry> param_map() override {
        return {
            {"input_gain", &input_gain, ""}, {"mix", &mix, ""},       {"enable", &enable, ""},
            {"rate", &rate, ""},             {"count", &count, ""},   {"tuning", &tuning, ""},
            {"stereo_width", &width, ""},
        };
    }
};

} // namespace webview_test
