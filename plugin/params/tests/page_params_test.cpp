// The page's parameter table against the parameter set hosts see: the page
// converts with these numbers, so a range, skew, default or option list that
// differs from the plug-in's would show wrong values and send wrong ones.
#include "plugin/params/page_params.hpp"
#include "plugin/params/tessellgrove_params.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using plugin_kit::ParamKind;

// The JSON object the script assigns to PARAM_TABLE, as the page reads it.
nlohmann::ordered_json page_table() {
    const std::string script = tessellgrove::page_param_script();
    const std::string head = "const PARAM_TABLE = ";
    const auto start = script.find(head);
    EXPECT_NE(start, std::string::npos);
    EXPECT_EQ(script.substr(script.size() - 2), ";\n");
    const auto from = start + head.size();
    return nlohmann::ordered_json::parse(script.substr(from, script.size() - 2 - from));
}

// What the page must find for a parameter: its range in plain units, the
// skew (1 when linear), the default, the unit and the option names.
struct Expected {
    std::string kind;
    double min, max, skew, default_value;
    std::vector<std::string> options;
};

Expected expected_for(const plugin_kit::Param& param) {
    switch (param.kind()) {
    case ParamKind::Float: {
        const auto& f = static_cast<const plugin_kit::FloatParam&>(param);
        const bool skewed = f.range().shape == plugin_kit::FloatRange::Shape::Skewed;
        return {"float", f.range().min, f.range().max, skewed ? f.range().factor : 1.0f, f.default_value(), {}};
    }
    case ParamKind::Int: {
        const auto& i = static_cast<const plugin_kit::IntParam&>(param);
        return {"int", static_cast<double>(i.range().min), static_cast<double>(i.range().max), 1.0,
                static_cast<double>(i.default_value()), {}};
    }
    case ParamKind::Bool:
        return {"bool", 0.0, 1.0, 1.0, static_cast<const plugin_kit::BoolParam&>(param).default_value() ? 1.0 : 0.0,
                {}};
    case ParamKind::Enum: {
        const auto& e = static_cast<const plugin_kit::EnumParam&>(param);
        std::vector<std::string> options(e.variants().begin(), e.variants().end());
        return {"enum", 0.0, static_cast<double>(options.size() - 1), 1.0, static_cast<double>(e.default_value()),
                options};
    }
    }
    return {};
}

TEST(PageParamTable, MatchesTheParameterSetInHostOrder) {
    tessellgrove::TessellgroveParams params;
    const auto map = params.param_map();
    const nlohmann::ordered_json table = page_table();
    ASSERT_TRUE(table.is_object());
    ASSERT_EQ(table.size(), map.size());
    auto row = table.begin();
    for (const plugin_kit::ParamMapEntry& entry : map) {
        ASSERT_EQ(row.key(), entry.id);
        const nlohmann::ordered_json& v = row.value();
        const Expected e = expected_for(*entry.param);
        EXPECT_EQ(v.at("name"), std::string(entry.param->name())) << entry.id;
        EXPECT_EQ(v.at("kind"), e.kind) << entry.id;
        EXPECT_EQ(v.at("unit"), std::string(entry.param->unit())) << entry.id;
        EXPECT_EQ(v.at("options").get<std::vector<std::string>>(), e.options) << entry.id;
        // The page reads doubles; each must be the float the plug-in holds.
        for (const auto& [key, want] : {std::pair{"min", e.min}, std::pair{"max", e.max}, std::pair{"skew", e.skew},
                                        std::pair{"default", e.default_value}}) {
            EXPECT_EQ(static_cast<float>(v.at(key).get<double>()), static_cast<float>(want)) << entry.id << " " << key;
        }
        ++row;
    }
}

// Numbers are written as their shortest decimal, as a person would write
// them in the page: 0.95 and 0.25, not the float's exact binary value.
TEST(PageParamTable, NumbersAreShortestDecimals) {
    const std::string script = tessellgrove::page_param_script();
    for (const char* text : {"\"max\":0.95", "\"skew\":0.25", "\"default\":0.3", "\"min\":-12.0"}) {
        EXPECT_NE(script.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(script.find("0.9499"), std::string::npos);
}

} // namespace
