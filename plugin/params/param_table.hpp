#pragma once
// The one declaration of each of the 29 parameters: id, display name, kind,
// range, default, value text and its place in a preset record. The parameter
// set, the preset record's field table and normalisation, preset capture and
// the page's parameter table (written at build time) are all built from it.
// Row order is host order.
//
// Variant lists are shared by index with the engine, presets and the page;
// reordering or inserting variants changes the meaning of stored values.

#include "plugin_kit/params/param.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessellgrove {

// Enumeration variant names, in index order.
inline constexpr std::array<std::string_view, 9> lock_motion_rate_names = {
    "4 bars", "2 bars", "1 bar", "1/2", "1/4", "1/8", "1/16", "1/4T", "1/8T"};
inline constexpr std::array<std::string_view, 5> lock_motion_shape_names = {"Sine", "Triangle", "Saw", "Square",
                                                                           "S&H"};
inline constexpr std::array<std::string_view, 3> carrier_mode_names = {"Formant", "Stoch", "Swarm"};
inline constexpr std::array<std::string_view, 4> division_names = {"1/4", "1/8", "1/16", "1/32"};
inline constexpr std::array<std::string_view, 4> char_mode_names = {"Clean", "Grit", "Warm", "Fold"};

// How a float parameter's value is shown and read back from typed text.
enum class ValueText : std::uint8_t {
    Rounded,            // the plain value with `decimals` decimals; generic text input
    Percentage,         // 100 x the value, `decimals` decimals; typed text is a percentage
    HertzThenKilohertz, // "440 Hz", "1.2 kHz": carries its unit; typed text in either
};

// Unit and value text of a float parameter (other kinds show their integer,
// "On"/"Off" or the variant name, with no unit).
struct ParamText {
    std::string_view unit; // suffix with its leading blank, or empty
    ValueText style = ValueText::Rounded;
    int decimals = 0;
};

inline constexpr ParamText decibels{" dB", ValueText::Rounded, 1};
inline constexpr ParamText percent{" %", ValueText::Percentage, 0};
inline constexpr ParamText bare_percent{"", ValueText::Percentage, 0};
inline constexpr ParamText two_decimals{"", ValueText::Rounded, 2};
inline constexpr ParamText hertz_two_decimals{" Hz", ValueText::Rounded, 2};
inline constexpr ParamText hertz_then_kilohertz{" Hz", ValueText::HertzThenKilohertz, 0};
inline constexpr ParamText no_text{};

// What a preset reader does when the record's key for the parameter is missing.
enum class PresetMissing : std::uint8_t { Fails, TakesDefault };
// How `to_param_values` treats the stored number before normalising it:
// limited to the parameter's range, or passed on as it is.
enum class PresetRange : std::uint8_t { Clamped, Unchanged };

// The parameter's field in a preset record.
struct PresetField {
    std::size_t position = 0; // field position in the record, 1..29 (0 is the name)
    PresetMissing missing = PresetMissing::Fails;
    PresetRange range = PresetRange::Clamped;
};

// One parameter. Integer, boolean and enumeration values are held as floats
// here (all are small whole numbers); enumerations range over their variant
// indices and booleans over 0..1.
struct ParamSpec {
    std::string_view id;
    std::string_view name;          // display name shown by hosts
    plugin_kit::ParamKind kind;
    float min = 0.0f;               // lowest plain value
    float max = 1.0f;               // highest plain value
    float skew = 1.0f;              // n = linear_n^skew; 1 for a linear range
    float default_value = 0.0f;     // plain default
    ParamText text;                 // float parameters only
    std::span<const std::string_view> variants; // enumerations only
    PresetField preset;

    constexpr bool skewed() const noexcept { return skew != 1.0f; }
};

namespace param_rows {

constexpr ParamSpec linear(std::string_view id, std::string_view name, float min, float max, float default_value,
                           ParamText text, PresetField preset) {
    return {id, name, plugin_kit::ParamKind::Float, min, max, 1.0f, default_value, text, {}, preset};
}
constexpr ParamSpec skewed(std::string_view id, std::string_view name, float min, float max, float skew,
                           float default_value, ParamText text, PresetField preset) {
    return {id, name, plugin_kit::ParamKind::Float, min, max, skew, default_value, text, {}, preset};
}
constexpr ParamSpec integer(std::string_view id, std::string_view name, int min, int max, int default_value,
                            PresetField preset) {
    return {id,   name, plugin_kit::ParamKind::Int, static_cast<float>(min), static_cast<float>(max), 1.0f,
            static_cast<float>(default_value), no_text, {}, preset};
}
constexpr ParamSpec toggle(std::string_view id, std::string_view name, bool default_value, PresetField preset) {
    return {id, name, plugin_kit::ParamKind::Bool, 0.0f, 1.0f, 1.0f, default_value ? 1.0f : 0.0f, no_text, {}, preset};
}
constexpr ParamSpec choice(std::string_view id, std::string_view name, std::span<const std::string_view> variants,
                           int default_index, PresetField preset) {
    return {id,   name, plugin_kit::ParamKind::Enum, 0.0f, static_cast<float>(variants.size() - 1), 1.0f,
            static_cast<float>(default_index), no_text, variants, preset};
}

inline constexpr PresetMissing fails = PresetMissing::Fails;
inline constexpr PresetMissing takes_default = PresetMissing::TakesDefault;
inline constexpr PresetRange clamped = PresetRange::Clamped;
inline constexpr PresetRange unchanged = PresetRange::Unchanged;

} // namespace param_rows

// Number of parameters in the set.
inline constexpr std::size_t param_count = 29;

// clang-format off
inline constexpr std::array<ParamSpec, param_count> param_table = [] {
    using namespace param_rows;
    return std::array<ParamSpec, param_count>{{
        //      id                    display name            range                    default  text                  preset field
        linear("input_gain",         "Input Gain",           -12.0f, 12.0f,            0.0f,    decibels,             {1, takes_default, clamped}),
        linear("mix",                "Mix",                  0.0f, 1.0f,               0.5f,    percent,              {2, fails, unchanged}),
        linear("output_gain",        "Output Gain",          -24.0f, 12.0f,            0.0f,    decibels,             {3, fails, clamped}),
        linear("stereo_width",       "Stereo Width",         0.0f, 2.0f,               1.0f,    percent,              {4, takes_default, clamped}),
        skewed("lock_freq",          "Lock Frequency",       40.0f, 5000.0f, 0.25f,    440.0f,  hertz_then_kilohertz, {5, fails, clamped}),
        toggle("lock_motion_enable", "Lock Motion Enable",                             false,                         {26, takes_default, clamped}),
        choice("lock_motion_rate",   "Lock Motion Rate",     lock_motion_rate_names,   4,                             {27, takes_default, clamped}),
        linear("lock_motion_depth",  "Lock Motion Depth",    0.0f, 1.0f,               0.5f,    percent,              {28, takes_default, unchanged}),
        choice("lock_motion_shape",  "Lock Motion Shape",    lock_motion_shape_names,  0,                             {29, takes_default, clamped}),
        choice("carrier_mode",       "Carrier Mode",         carrier_mode_names,       0,                             {6, fails, clamped}),
        linear("carrier_env_amount", "Carrier Env Amount",   0.0f, 1.0f,               0.0f,    percent,              {7, takes_default, unchanged}),
        toggle("mode_cycle_enable",  "Mode Cycle Enable",                              false,                         {8, takes_default, clamped}),
        choice("mode_cycle_div",     "Mode Cycle Division",  division_names,           0,                             {9, takes_default, clamped}),
        linear("formant_position",   "Formant Position",     0.0f, 1.0f,               0.5f,    two_decimals,         {10, fails, unchanged}),
        linear("formant_width",      "Formant Width",        0.0f, 1.0f,               0.5f,    two_decimals,         {11, fails, unchanged}),
        skewed("formant_morph_rate", "Formant Morph Rate",   0.0f, 10.0f, 0.5f,        0.0f,    hertz_two_decimals,   {12, fails, clamped}),
        linear("stoch_spread",       "Stoch Spread",         0.0f, 1.0f,               0.3f,    two_decimals,         {13, fails, unchanged}),
        linear("stoch_density",      "Stoch Density",        0.0f, 1.0f,               0.5f,    two_decimals,         {14, fails, unchanged}),
        linear("stoch_smoothing",    "Stoch Smoothing",      0.0f, 1.0f,               0.5f,    two_decimals,         {15, fails, unchanged}),
        integer("swarm_count",       "Swarm Count",          2, 16,                    4,                             {16, fails, clamped}),
        linear("swarm_spread",       "Swarm Spread",         0.0f, 1.0f,               0.2f,    two_decimals,         {17, fails, unchanged}),
        linear("swarm_drift",        "Swarm Drift",          0.0f, 1.0f,               0.3f,    two_decimals,         {18, fails, unchanged}),
        choice("trig_div",           "Trigger Division",     division_names,           1,                             {19, fails, clamped}),
        linear("trig_amount",        "Trigger Amount",       0.0f, 1.0f,               0.0f,    two_decimals,         {20, fails, unchanged}),
        choice("char_mode",          "Character Mode",       char_mode_names,          0,                             {21, fails, clamped}),
        linear("char_amount",        "Character Amount",     0.0f, 1.0f,               0.5f,    two_decimals,         {22, fails, unchanged}),
        linear("comb_feedback",      "Comb Feedback",        0.0f, 0.95f,              0.0f,    two_decimals,         {23, takes_default, unchanged}),
        skewed("comb_tuning",        "Comb Tuning",          20.0f, 5000.0f, 0.25f,    440.0f,  hertz_then_kilohertz, {24, takes_default, clamped}),
        // Shown as a bare percentage (no unit); typed text is read on the same
        // 0..100 scale, a trailing '%' allowed.
        linear("comb_mix",           "Comb Mix",             0.0f, 1.0f,               0.0f,    bare_percent,         {25, takes_default, unchanged}),
    }};
}();
// clang-format on

// Index of the row with text id `id`; not a constant expression (so a
// compile error where a constant is needed) when there is none.
consteval std::size_t param_index(std::string_view id) {
    for (std::size_t i = 0; i < param_table.size(); ++i) {
        if (param_table[i].id == id) {
            return i;
        }
    }
    throw "no parameter with this id";
}

// Text ids in host order (the order of param_map).
inline constexpr std::array<std::string_view, param_count> param_ids = [] {
    std::array<std::string_view, param_count> ids{};
    for (std::size_t i = 0; i < param_count; ++i) {
        ids[i] = param_table[i].id;
    }
    return ids;
}();

// Row indices in preset record order: entry k is the parameter stored in
// record field k + 1.
inline constexpr std::array<std::size_t, param_count> preset_order = [] {
    std::array<std::size_t, param_count> order{};
    for (std::size_t i = 0; i < param_count; ++i) {
        order[param_table[i].preset.position - 1] = i;
    }
    return order;
}();

namespace param_table_checks {

consteval bool preset_positions_are_a_permutation() {
    std::array<bool, param_count + 1> seen{};
    for (const ParamSpec& row : param_table) {
        const std::size_t p = row.preset.position;
        if (p < 1 || p > param_count || seen[p]) {
            return false;
        }
        seen[p] = true;
    }
    return true;
}

consteval bool ids_are_distinct() {
    for (std::size_t i = 0; i < param_count; ++i) {
        for (std::size_t j = i + 1; j < param_count; ++j) {
            if (param_table[i].id == param_table[j].id) {
                return false;
            }
        }
    }
    return true;
}

consteval bool ranges_hold_their_defaults() {
    for (const ParamSpec& row : param_table) {
        if (!(row.max > row.min) || row.default_value < row.min || row.default_value > row.max || !(row.skew > 0.0f)) {
            return false;
        }
    }
    return true;
}

static_assert(preset_positions_are_a_permutation(), "every parameter needs its own preset record position");
static_assert(ids_are_distinct());
static_assert(ranges_hold_their_defaults());

} // namespace param_table_checks

} // namespace tessellgrove
