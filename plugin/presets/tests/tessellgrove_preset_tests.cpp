/*
 * Tests for the preset record's JSON writer and reader, its normalised parameter values, and its
 * capture from a parameter set. The writer tests pin the exact pretty layout, float texts and
 * string escapes. The reader tests check round trips, exact error messages, defaults for omitted
 * fields, skipped unknown keys and the array form. Most inputs are derived from the "Init" factory
 * preset's own text: `with_field` edits that text line by line, so these tests rely on the writer
 * putting each field on its own line as two spaces, the quoted key, a colon and a space.
 * `apply_plain_values` copies a record's plain values into a parameter set through its JSON.
 */
#include "plugin/presets/factory_presets.hpp"
#include "plugin/presets/tessellgrove_preset.hpp"

#include "plugin/params/tessellgrove_params.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tessellgrove {
namespace {

// Looks up the "Init" factory preset. EXPECT is used rather than ASSERT because gtest's fatal
// assertions only compile in functions returning void.
const TessellgrovePreset& init_preset() {
    const TessellgrovePreset* p = FACTORY_PRESETS.find("Init");
    EXPECT_NE(p, nullptr);
    return *p;
}

// getline drops each line feed and yields no trailing empty line, so "{\n}" and "{\n}\n" both
// split into two lines; the layout test relies on this count.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Pretty text of a record with one key's value replaced by raw JSON text
// (or the key's line removed when `value` is empty), edited as text.
std::string with_field(const TessellgrovePreset& p, const std::string& key, const std::string& value) {
    std::vector<std::string> lines = split_lines(p.to_json());
    // The two-space indent selects only top-level field lines of the writer's layout, and
    // rfind(prefix, 0) == 0 is a starts-with test.
    const std::string prefix = "  \"" + key + "\": ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) != 0) {
            continue;
        }
        // The comma is noted first so a replaced line keeps the separator it had.
        const bool comma = lines[i].back() == ',';
        // An empty value removes the field instead. If it was the last field (no comma), the
        // previous line's trailing comma is dropped so the object stays valid JSON.
        if (value.empty()) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            if (!comma && i > 0) {
                lines[i - 1].pop_back(); // the new last field loses its comma
            }
        } else {
            lines[i] = prefix + value + (comma ? "," : "");
        }
        // Only the first matching line is edited. If no line matches, the text is returned
        // re-joined but otherwise unchanged.
        break;
    }
    std::string out;
    for (const auto& l : lines) {
        // Lines are joined with "\n" and no final line feed, the same form the writer produces.
        out += (out.empty() ? "" : "\n") + l;
    }
    return out;
}

// 32 lines are the two braces plus 30 field lines. The loop checks that field i sits on line i + 1
// in preset_field_keys order.
TEST(PresetJsonWriter, InitIsThirtyTwoLinesWithoutFinalLineFeed) {
    const std::string text = init_preset().to_json();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines[1], "  \"name\": \"Init\",");
    EXPECT_EQ(lines[3], "  \"mix\": 0.5,");
    EXPECT_EQ(lines[17], "  \"swarm_count\": 4,");
    EXPECT_EQ(lines[27], "  \"lock_motion_enable\": false,");
    EXPECT_EQ(lines[30], "  \"lock_motion_shape\": 0");
    EXPECT_EQ(lines.back(), "}");
    for (std::size_t i = 0; i < preset_field_count; ++i) {
        EXPECT_EQ(lines[i + 1].rfind("  \"" + std::string(preset_field_keys[i]) + "\": ", 0), 0u) << lines[i + 1];
    }
}

// Whole numbers keep a ".0", fractions use the shortest digits that read back, so 1/3 needs eight
// digits, and every non-finite value becomes the JSON literal null.
TEST(PresetJsonWriter, FloatTexts) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0.0"},      {0.5f, "0.5"},       {440.0f, "440.0"}, {1200.0f, "1200.0"},
        {0.1f, "0.1"},      {0.95f, "0.95"},     {-3.25f, "-3.25"}, {50.6f, "50.6"},
        {1.0f / 3.0f, "0.33333334"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_preset_float(c.value), c.text) << c.value;
    }
}

// A fixed seed keeps the run repeatable. Random bit patterns reach subnormals and extreme
// exponents that hand-picked values would miss.
TEST(PresetJsonWriter, FloatsAreShortestAndReadBackExactly) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t b = bits(rng);
        float v;
        std::memcpy(&v, &b, sizeof v);
        // Non-finite patterns are skipped because they are written as null, which has no digits to
        // check.
        if (!std::isfinite(v)) {
            continue;
        }
        const std::string text = format_preset_float(v);
        // A '.' or 'e' in every text keeps the number a float to a JSON reader, which matters for
        // fields read as floats.
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
        // No shorter significand reads back: dropping the last digit must
        // change the value (checked on the mantissa part only).
        const auto e = text.find('e');
        std::string mantissa = text.substr(0, e);
        const std::string exponent = e == std::string::npos ? "" : text.substr(e);
        // Only mantissas longer than three characters are shortened, and only when the last digit
        // is not '0' and is not right after the point. For example "1.25" is tried as "1.2", but
        // "12.5" is not cut to "12.".
        if (mantissa.size() > 3 && mantissa.back() != '0' && mantissa[mantissa.size() - 2] != '.') {
            mantissa.pop_back();
            EXPECT_NE(std::strtof((mantissa + exponent).c_str(), nullptr), v) << text;
        }
    }
}

TEST(PresetJsonWriter, NameEscaping) {
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
        {"a/b", "\"a/b\""},
        {"\x7f", "\"\x7f\""},
        {"Café ☕ 😀", "\"Café ☕ 😀\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_json_string(c.name), c.text);
        TessellgrovePreset p = init_preset();
        p.name = c.name;
        const auto back = TessellgrovePreset::from_json(p.to_json());
        ASSERT_TRUE(back.has_value()) << back.error().to_string();
        EXPECT_EQ(back->name, c.name);
    }
}

// The extra record holds values outside any parameter range: a negative count, the largest u8 for
// carrier_mode, the largest finite float, the smallest subnormal and negative zero. The text must
// carry each of them back to an equal record.
TEST(PresetJsonRoundTrip, EveryFactoryPresetAndExtremes) {
    std::vector<TessellgrovePreset> records(FACTORY_PRESETS.begin(), FACTORY_PRESETS.end());
    TessellgrovePreset odd;
    odd.name = "odd \"one\"\n";
    odd.mix = 1.5f;
    odd.swarm_count = -7;
    odd.carrier_mode = 255;
    odd.lock_freq = std::numeric_limits<float>::max();
    odd.comb_tuning = std::numeric_limits<float>::denorm_min();
    odd.input_gain = -0.0f;
    records.push_back(odd);
    for (const auto& p : records) {
        const auto back = TessellgrovePreset::from_json(p.to_json());
        ASSERT_TRUE(back.has_value()) << p.name << ": " << back.error().to_string();
        EXPECT_EQ(*back, p) << p.name;
    }
}

// NaN is written as null, but the reader refuses null for an f32 field, so such a record writes
// text it cannot read back.
TEST(PresetJsonReader, NonFiniteFieldIsWrittenAsNullAndNotReadBack) {
    TessellgrovePreset p = init_preset();
    p.mix = std::numeric_limits<float>::quiet_NaN();
    const std::string text = p.to_json();
    EXPECT_NE(text.find("\"mix\": null"), std::string::npos);
    EXPECT_FALSE(TessellgrovePreset::from_json(text).has_value());
}

// Texts that must fail, with the exact message or a fragment of it.
TEST(PresetJsonReader, FailuresAndTheirMessages) {
    // `full` is Init's text. Dropping its last character removes the closing brace, so text can be
    // appended inside the object to add a duplicate field.
    const TessellgrovePreset& init = init_preset();
    const std::string full = init.to_json();
    const struct {
        std::string text;
        std::string message;
        bool exact;
    } cases[] = {
        {"{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name`", true},
        {full.substr(0, full.size() - 1) + ",\"mix\":0.5}", "duplicate field `mix`", true},
        {"{}", "missing field `name`", true},
        {"{\"mix\":0.5}", "missing field `name`", true},
        {"{\"name\":\"x\"}", "missing field `mix`", true},
        {with_field(init, "mix", ""), "missing field `mix`", true},
        {with_field(init, "char_amount", ""), "missing field `char_amount`", true},
        {"[]", "invalid length 0, expected struct TessellgrovePreset with 30 elements", true},
        {"[\"x\"]", "invalid length 2, expected struct TessellgrovePreset with 30 elements", true},
        {"[\"x\", 0.0, 0.5, 0.0, 1.0]", "invalid length 5, expected struct TessellgrovePreset with 30 elements", true},
        {"5", "expected struct TessellgrovePreset", false},
        {"\"Init\"", "expected struct TessellgrovePreset", false},
        {"null", "expected struct TessellgrovePreset", false},
        {"true", "expected struct TessellgrovePreset", false},
        {with_field(init, "swarm_count", "4.0"), "i32", false},
        {with_field(init, "swarm_count", "2147483648"), "i32", false},
        {with_field(init, "carrier_mode", "256"), "u8", false},
        {with_field(init, "carrier_mode", "-1"), "u8", false},
        {with_field(init, "carrier_mode", "1.0"), "u8", false},
        {with_field(init, "mix", "null"), "f32", false},
        {with_field(init, "mix", "\"0.5\""), "f32", false},
        {with_field(init, "mix", "[0.5]"), "f32", false},
        {with_field(init, "mix", "1e39"), "invalid value: floating point `1e39`, expected f32", true},
        {with_field(init, "mix", "-3.5e38"), "invalid value: floating point `-3.5e38`, expected f32", true},
        {with_field(init, "mix", "1e400"), "overflow", false}, // beyond a double: the lexer refuses it
        {with_field(init, "name", "7"), "a string", false},
        {with_field(init, "name", "null"), "a string", false},
        {with_field(init, "lock_motion_enable", "1"), "a boolean", false},
        {with_field(init, "lock_motion_enable", "\"true\""), "a boolean", false},
        {with_field(init, "comb_tuning", "null"), "f32", false},
        {full + "x", "", false},
        {full + " {}", "", false},
        {full + "\n[]", "", false},
        {full.substr(0, full.size() - 1), "", false},
        {"", "", false},
        {"{\"name\":\"\\ud800\"}", "", false},
    };
    for (const auto& c : cases) {
        const auto r = TessellgrovePreset::from_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        // Every failure, whether from syntax, type, range or structure, is reported with the Json
        // kind.
        EXPECT_EQ(r.error().kind(), PresetError::Kind::Json);
        if (c.exact) {
            // Exact rows compare the whole message. Other rows only require the fragment to appear
            // in the message.
            EXPECT_EQ(r.error().message(), c.message) << c.text;
        } else {
            EXPECT_NE(r.error().message().find(c.message), std::string::npos)
                << c.text << " -> " << r.error().message();
            // An empty fragment is found in any message, so for those rows this check is the whole
            // test: the message must not be empty.
            EXPECT_FALSE(r.error().message().empty());
        }
    }
}

// Only 18 keys are given; each omitted field must take the default checked below. "-3" and "1"
// show that integer text is accepted for f32 fields.
TEST(PresetJsonReader, MinimalObjectTakesDefaults) {
    const std::string text = R"({"name":"Min","mix":0.25,"output_gain":-3,"lock_freq":100,"carrier_mode":2,
        "formant_position":0.1,"formant_width":0.2,"formant_morph_rate":0.3,
        "stoch_spread":0.4,"stoch_density":0.5,"stoch_smoothing":0.6,
        "swarm_count":7,"swarm_spread":0.7,"swarm_drift":0.8,
        "trig_div":3,"trig_amount":0.9,"char_mode":1,"char_amount":1})";
    const auto r = TessellgrovePreset::from_json(text);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const TessellgrovePreset& p = *r;
    EXPECT_EQ(p.name, "Min");
    EXPECT_EQ(p.output_gain, -3.0f);
    EXPECT_EQ(p.char_amount, 1.0f);
    EXPECT_EQ(p.swarm_count, 7);
    EXPECT_EQ(p.comb_tuning, 440.0f);
    EXPECT_EQ(p.lock_motion_rate, 4);
    EXPECT_EQ(p.lock_motion_depth, 0.5f);
    EXPECT_EQ(p.stereo_width, 1.0f);
    EXPECT_EQ(p.input_gain, 0.0f);
    EXPECT_EQ(p.carrier_env_amount, 0.0f);
    EXPECT_FALSE(p.mode_cycle_enable);
    EXPECT_EQ(p.mode_cycle_div, 0);
    EXPECT_EQ(p.comb_feedback, 0.0f);
    EXPECT_EQ(p.comb_mix, 0.0f);
    EXPECT_FALSE(p.lock_motion_enable);
    EXPECT_EQ(p.lock_motion_shape, 0);
}

TEST(PresetJsonReader, UnknownKeysAreSkippedWhateverTheirValue) {
    const TessellgrovePreset& init = init_preset();
    // The extras include 1e39, which would fail as an f32, and nested values holding "mix" and
    // "name". Each is skipped whole rather than read as a field.
    for (const char* extra : {"1", "1e39", "\"v\"", "null", "{\"mix\":[1,{\"a\":[]}],\"name\":2}", "[[],[{}]]"}) {
        std::string text = with_field(init, "version", extra);
        const auto r = TessellgrovePreset::from_json(text);
        ASSERT_TRUE(r.has_value()) << text << ": " << r.error().to_string();
        EXPECT_EQ(*r, init);
    }
    // Key comparison is exact: "Mix" is just another unknown key.
    auto doc = nlohmann::ordered_json::parse(init.to_json());
    doc["Mix"] = doc["mix"];
    doc.erase("mix");
    const auto r = TessellgrovePreset::from_json(doc.dump());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "missing field `mix`");
}

// The expected values are read back from the record's JSON. 2^64 - 1 is accepted for a float
// field, 1e-50 underflows to 0 and 3.4028235e38 is exactly the float maximum.
TEST(PresetJsonReader, NumberForms) {
    const TessellgrovePreset& init = init_preset();
    const struct {
        const char* key;
        const char* json;
        float expected;
    } cases[] = {
        {"mix", "1", 1.0f},           {"mix", "-0", 0.0f},          {"mix", "2.5e-1", 0.25f},
        {"mix", "1E2", 100.0f},       {"mix", "0.1", 0.1f},         {"lock_freq", "18446744073709551615", 1.8446744e19f},
        {"mix", "1e-50", 0.0f},       {"mix", "3.4028235e38", std::numeric_limits<float>::max()},
    };
    for (const auto& c : cases) {
        const auto r = TessellgrovePreset::from_json(with_field(init, c.key, c.json));
        ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().to_string();
        const auto values = nlohmann::json::parse(r->to_json());
        EXPECT_EQ(values[c.key].get<float>(), c.expected) << c.json;
    }
    // These are the exact lower edge of i32 and upper edge of u8, the neighbours of the rejected
    // 2147483648 and 256.
    const auto neg = TessellgrovePreset::from_json(with_field(init, "swarm_count", "-2147483648"));
    ASSERT_TRUE(neg.has_value());
    EXPECT_EQ(neg->swarm_count, std::numeric_limits<std::int32_t>::min());
    const auto top = TessellgrovePreset::from_json(with_field(init, "lock_motion_shape", "255"));
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->lock_motion_shape, 255);
}

// The array form lists the same 30 values by position in the writer's field order, taken here from
// Init's keys.
TEST(PresetJsonReader, ArrayForm) {
    const TessellgrovePreset& init = init_preset();
    auto doc = nlohmann::ordered_json::parse(init.to_json());
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& [key, value] : doc.items()) {
        all.push_back(value);
    }
    ASSERT_EQ(all.size(), 30u);

    // Whitespace around the array is allowed.
    const auto whole = TessellgrovePreset::from_json("  " + all.dump() + "\n ");
    ASSERT_TRUE(whole.has_value()) << whole.error().to_string();
    EXPECT_EQ(*whole, init);

    // Ending after `char_amount` (23 elements): the rest are optional.
    nlohmann::ordered_json head(all.begin(), all.begin() + 23);
    head[0] = "Short";
    const auto short_form = TessellgrovePreset::from_json(head.dump());
    ASSERT_TRUE(short_form.has_value()) << short_form.error().to_string();
    EXPECT_EQ(short_form->name, "Short");
    EXPECT_EQ(short_form->comb_tuning, 440.0f);
    EXPECT_EQ(short_form->lock_motion_rate, 4);

    nlohmann::ordered_json longer = all;
    longer.push_back(1);
    const auto too_long = TessellgrovePreset::from_json(longer.dump());
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(), "invalid length 31, expected struct TessellgrovePreset with 30 elements");

    nlohmann::ordered_json wrong = all;
    // Position 16 is swarm_count because positions are the text's line indices minus one for the
    // opening brace.
    wrong[16] = 4.5; // swarm_count
    const auto bad = TessellgrovePreset::from_json(wrong.dump());
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message().find("i32"), std::string::npos);
}

TEST(PresetParamValues, EdgeValues) {
    // Scans the record's (id, value) pairs for the id. On a miss it records a failure and returns
    // -1 so the case fails visibly.
    const auto value_of = [](const TessellgrovePreset& p, std::string_view id) {
        for (const auto& [key, v] : p.to_param_values()) {
            if (key == id) {
                return v;
            }
        }
        ADD_FAILURE() << "no " << id;
        return -1.0f;
    };
    // Some fields pass out-of-range values through: mix 1.5 stays 1.5, carrier_mode 5 gives 2.5,
    // trig_amount -0.5 stays -0.5, and comb_feedback 1.0 gives 1/0.95. Others are limited to 0..1:
    // lock_freq, swarm_count 40, stereo_width 3 and formant_morph_rate -1. comb_tuning at 440
    // gives (420/4980)^0.25, about 0.539, the value the final check reads from Init.
    const struct {
        void (*edit)(TessellgrovePreset&);
        const char* id;
        float expected;
    } cases[] = {
        {[](TessellgrovePreset& p) { p.mix = 1.5f; }, "mix", 1.5f},
        {[](TessellgrovePreset& p) { p.comb_feedback = 0.95f; }, "comb_feedback", 1.0f},
        {[](TessellgrovePreset& p) { p.comb_feedback = 1.0f; }, "comb_feedback", 1.0f / 0.95f},
        {[](TessellgrovePreset& p) { p.lock_freq = 20.0f; }, "lock_freq", 0.0f},
        {[](TessellgrovePreset& p) { p.lock_freq = 10000.0f; }, "lock_freq", 1.0f},
        {[](TessellgrovePreset& p) { p.comb_tuning = 440.0f; }, "comb_tuning", std::pow(420.0f / 4980.0f, 0.25f)},
        {[](TessellgrovePreset& p) { p.swarm_count = 1; }, "swarm_count", 0.0f},
        {[](TessellgrovePreset& p) { p.swarm_count = 9; }, "swarm_count", 0.5f},
        {[](TessellgrovePreset& p) { p.swarm_count = 40; }, "swarm_count", 1.0f},
        {[](TessellgrovePreset& p) { p.carrier_mode = 5; }, "carrier_mode", 2.5f},
        {[](TessellgrovePreset& p) { p.input_gain = -40.0f; }, "input_gain", 0.0f},
        {[](TessellgrovePreset& p) { p.output_gain = 12.0f; }, "output_gain", 1.0f},
        {[](TessellgrovePreset& p) { p.stereo_width = 3.0f; }, "stereo_width", 1.0f},
        {[](TessellgrovePreset& p) { p.formant_morph_rate = 2.5f; }, "formant_morph_rate", 0.5f},
        {[](TessellgrovePreset& p) { p.formant_morph_rate = -1.0f; }, "formant_morph_rate", 0.0f},
        {[](TessellgrovePreset& p) { p.lock_motion_rate = 8; }, "lock_motion_rate", 1.0f},
        {[](TessellgrovePreset& p) { p.lock_motion_shape = 2; }, "lock_motion_shape", 0.5f},
        {[](TessellgrovePreset& p) { p.mode_cycle_enable = true; }, "mode_cycle_enable", 1.0f},
        {[](TessellgrovePreset& p) { p.trig_amount = -0.5f; }, "trig_amount", -0.5f},
    };
    for (const auto& c : cases) {
        TessellgrovePreset p = init_preset();
        c.edit(p);
        EXPECT_FLOAT_EQ(value_of(p, c.id), c.expected) << c.id;
    }
    EXPECT_NEAR(value_of(init_preset(), "comb_tuning"), 0.539f, 0.001f);
}

// Sets every parameter of `params` to the plain values of `preset`.
void apply_plain_values(TessellgroveParams& params, const TessellgrovePreset& preset) {
    const auto doc = nlohmann::json::parse(preset.to_json());
    for (const auto& entry : params.param_map()) {
        const auto& v = doc.at(std::string(entry.id));
        // The parameter kind is chosen by dynamic_cast. Enum parameters take the field's integer,
        // and doc.at throws if an id has no matching field.
        if (auto* f = dynamic_cast<plugin_kit::FloatParam*>(entry.param)) {
            f->set_plain_value(v.get<float>());
        } else if (auto* i = dynamic_cast<plugin_kit::IntParam*>(entry.param)) {
            i->set_plain_value(v.get<std::int32_t>());
        } else if (auto* b = dynamic_cast<plugin_kit::BoolParam*>(entry.param)) {
            b->set_plain_value(v.get<bool>());
        } else if (auto* e = dynamic_cast<plugin_kit::EnumParam*>(entry.param)) {
            e->set_plain_value(v.get<std::int32_t>());
        } else {
            ADD_FAILURE() << "unknown parameter kind for " << entry.id;
        }
    }
}

// A default-constructed parameter set captures as Init, and the given name is stored verbatim with
// no trimming.
TEST(PresetCapture, FreshParameterSetIsInit) {
    TessellgroveParams params;
    EXPECT_EQ(TessellgrovePreset::from_params(params, "Init"), init_preset());
    const auto captured = TessellgrovePreset::from_params(params, "  spaced: name  ");
    EXPECT_EQ(captured.name, "  spaced: name  ");
}

// For every factory preset: capturing a parameter set that holds its values
// gives the record back, and the record's normalised values agree with the
// parameter set's own normalisation, in parameter-set order by id.
TEST(PresetCapture, FactoryPresetsAgreeWithTheParameterSet) {
    for (const TessellgrovePreset& preset : FACTORY_PRESETS) {
        // A fresh parameter set for each preset keeps values from one preset out of the next.
        TessellgroveParams params;
        apply_plain_values(params, preset);
        EXPECT_EQ(TessellgrovePreset::from_params(params, preset.name), preset) << preset.name;
        const auto values = preset.to_param_values();
        const auto map = params.param_map();
        ASSERT_EQ(map.size(), values.size());
        for (const auto& [id, normalized] : values) {
            const auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.id == id; });
            ASSERT_NE(it, map.end()) << id;
            // Allows 2e-6 of difference between the record's normalisation and the parameter's
            // own.
            EXPECT_NEAR(normalized, it->param->normalized_value(), 2e-6f) << preset.name << " " << id;
        }
    }
}

// For every parameter and a spread of plain values inside its range: a
// record holding the value, normalised by the record, set on a parameter
// set and captured again, holds the value again; and the record's
// normalisation is the parameter's own.
TEST(PresetParamValues, RoundTripThroughTheParameterSetForAll29) {
    // Where in its range each case lies, as a fraction of the range.
    const float fractions[] = {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f};
    for (const ParamSpec& row : param_table) {
        for (const float fraction : fractions) {
            // For example, a row from 0 to 1 at fraction 0.77 gives 0.77 for a float. For an int,
            // enum or bool it rounds to 1, so a bool becomes true, while 0.25 rounds to 0, which
            // is false.
            float plain = row.min + (row.max - row.min) * fraction;
            nlohmann::ordered_json doc = nlohmann::ordered_json::parse(init_preset().to_json());
            switch (row.kind) {
            case plugin_kit::ParamKind::Float:
                doc[std::string(row.id)] = plain;
                break;
            case plugin_kit::ParamKind::Int:
            case plugin_kit::ParamKind::Enum:
                plain = std::round(plain);
                doc[std::string(row.id)] = static_cast<int>(plain);
                break;
            case plugin_kit::ParamKind::Bool:
                plain = std::round(plain);
                doc[std::string(row.id)] = plain != 0.0f;
                break;
            }
            // The record is built through JSON, so the reader's number and type conversions are
            // part of the path under test.
            const auto record = TessellgrovePreset::from_json(doc.dump());
            ASSERT_TRUE(record.has_value()) << row.id;
            TessellgroveParams params;
            const auto entry_map = params.param_map();
            for (const auto& [id, normalised] : record->to_param_values()) {
                // Every parameter is set from the record's normalised values, not only the row
                // under test, so the capture below reads a whole set.
                plugin_kit::find_param_entry(entry_map, id)->param->set_normalized_value(normalised);
            }
            const plugin_kit::Param& param = *plugin_kit::find_param_entry(entry_map, row.id)->param;
            const auto back = nlohmann::json::parse(TessellgrovePreset::from_params(params, "x").to_json());
            // Float tolerance scales with the range width and the value's size. Ints, enums and
            // bools must come back exactly.
            const float tolerance = row.kind == plugin_kit::ParamKind::Float
                                        ? 2e-6f * (row.max - row.min) + 1e-5f * std::fabs(plain)
                                        : 0.0f;
            EXPECT_NEAR(back.at(std::string(row.id)).get<float>(), plain, tolerance) << row.id << " at " << fraction;
            if (row.kind == plugin_kit::ParamKind::Float) {
                const auto& f = static_cast<const plugin_kit::FloatParam&>(param);
                // Previewing the plain value must give the same normalisation the parameter now
                // holds.
                EXPECT_NEAR(f.preview_normalized(plain), param.normalized_value(), 1e-6f) << row.id << " at " << fraction;
            }
        }
    }
}

// Out of range, a field is limited to the range or passed on as stored, as
// its row says; the normalised value stays on the line through the range.
TEST(PresetParamValues, OutOfRangeFollowsEachRowsRule) {
    for (const ParamSpec& row : param_table) {
        if (row.kind != plugin_kit::ParamKind::Float) {
            continue;
        }
        // max + (max - min) lies one full range above the top. For example, a 0..1 row gets 2,
        // which linear normalisation maps to 2.0 unless the row clamps it to 1.0.
        const float above = row.max + (row.max - row.min);
        nlohmann::ordered_json doc = nlohmann::ordered_json::parse(init_preset().to_json());
        doc[std::string(row.id)] = above;
        const auto record = TessellgrovePreset::from_json(doc.dump());
        ASSERT_TRUE(record.has_value()) << row.id;
        // -1 stays if the row's id is missing, which fails the check below.
        float n = -1.0f;
        for (const auto& [id, value] : record->to_param_values()) {
            if (id == row.id) {
                n = value;
            }
        }
        EXPECT_FLOAT_EQ(n, row.preset.range == PresetRange::Clamped ? 1.0f : 2.0f) << row.id;
    }
}

TEST(PresetParamValues, FieldOrderMatchesKeys) {
    const auto values = init_preset().to_param_values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Values are offset by one against the keys because key 0, the name, has no parameter
        // value.
        EXPECT_EQ(values[i].first, preset_field_keys[i + 1]);
    }
}

} // namespace
} // namespace tessellgrove
