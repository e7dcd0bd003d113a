#include "plugin/presets/tessellgrove_preset.hpp"

#include "plugin/presets/preset_fields.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bitset>
#include <charconv>
#include <iterator>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace tessellgrove {
namespace {

// Document type for the reader events. Numbers are lexed as doubles, so a
// skipped value may hold any magnitude a double can; float fields convert
// the number's own text (see read_float).
using PresetJson = nlohmann::json;

using preset_fields::FieldInfo;
using preset_fields::fields;

constexpr std::string_view expected_struct = "struct TessellgrovePreset";

void apply_fallback(TessellgrovePreset& preset, const FieldInfo& info) {
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(preset.*member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                preset.*member = std::string();
            } else if constexpr (std::is_same_v<T, bool>) {
                preset.*member = info.fallback != 0.0f;
            } else {
                preset.*member = static_cast<T>(info.fallback);
            }
        },
        info.member);
}

// One scalar or container-start event of the JSON reader.
struct JsonValue {
    enum class Type { Null, Boolean, Integer, Unsigned, Float, String, Map, Sequence };
    JsonValue(Type t) noexcept : type(t) {} // NOLINT: implicit on purpose
    Type type;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    float floating = 0.0f;
    std::string_view text; // raw number text or decoded string
};

// How a reader error names the value it got.
std::string describe(const JsonValue& v) {
    switch (v.type) {
    case JsonValue::Type::Null:
        return "null";
    case JsonValue::Type::Boolean:
        return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case JsonValue::Type::Integer:
        return "integer `" + std::to_string(v.integer) + "`";
    case JsonValue::Type::Unsigned:
        return "integer `" + std::to_string(v.unsigned_integer) + "`";
    case JsonValue::Type::Float:
        return "floating point `" + std::string(v.text) + "`";
    case JsonValue::Type::String:
        return "string " + quote_json_string(v.text);
    case JsonValue::Type::Map:
        return "map";
    case JsonValue::Type::Sequence:
        break;
    }
    return "sequence";
}

std::string invalid_type(const JsonValue& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const JsonValue& v, std::string_view expected) {
    return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected_struct) +
           " with 30 elements";
}

// Event-driven reader filling one record. Duplicate keys, field types and
// missing fields are checked here; syntax and trailing content by the
// parser it is driven by.
class PresetReader final : public nlohmann::json_sax<PresetJson> {
public:
    bool null() override { return on_value({JsonValue::Type::Null}); }
    bool boolean(bool value) override {
        JsonValue v{JsonValue::Type::Boolean};
        v.boolean = value;
        return on_value(v);
    }
    bool number_integer(number_integer_t value) override {
        JsonValue v{JsonValue::Type::Integer};
        v.integer = value;
        return on_value(v);
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonValue v{JsonValue::Type::Unsigned};
        v.unsigned_integer = value;
        return on_value(v);
    }
    bool number_float(number_float_t value, const string_t& raw) override {
        // The lexer writes the locale's decimal point into the token; JSON
        // numbers never hold a comma, so any comma is that point.
        number_text_ = raw;
        for (char& c : number_text_) {
            if (c == ',') {
                c = '.';
            }
        }
        JsonValue v{JsonValue::Type::Float};
        v.floating = read_float(number_text_, value);
        v.text = number_text_;
        return on_value(v);
    }
    bool string(string_t& value) override {
        JsonValue v{JsonValue::Type::String};
        v.text = value;
        return on_value(v);
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    bool start_object(std::size_t) override { return on_container(JsonValue::Type::Map); }
    bool start_array(std::size_t) override { return on_container(JsonValue::Type::Sequence); }
    bool end_object() override { return on_end(); }
    bool end_array() override { return on_end(); }

    bool key(string_t& key) override {
        if (skip_depth_ > 0) {
            return true;
        }
        const auto it = std::find_if(fields.begin(), fields.end(),
                                     [&](const FieldInfo& f) { return f.key == key; });
        if (it == fields.end()) {
            pending_field_ = skip_field;
            return true;
        }
        const auto index = static_cast<std::size_t>(it - fields.begin());
        if (seen_[index]) {
            return fail("duplicate field `" + key + "`");
        }
        seen_[index] = true;
        pending_field_ = index;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // Drop the library's "[json.exception.parse_error.101] " tag.
        std::string message = ex.what();
        if (!message.empty() && message.front() == '[') {
            const auto close = message.find("] ");
            if (close != std::string::npos) {
                message.erase(0, close + 2);
            }
        }
        return fail(std::move(message));
    }

    bool complete() const noexcept { return complete_; }
    const std::string& error() const noexcept { return error_; }
    TessellgrovePreset& preset() noexcept { return preset_; }

private:
    static constexpr std::size_t skip_field = preset_field_count;
    enum class Form { None, Object, Array };

    bool fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
        return false;
    }

    bool on_container(JsonValue::Type type) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (form_ == Form::None) {
            form_ = type == JsonValue::Type::Map ? Form::Object : Form::Array;
            return true;
        }
        return on_value({type});
    }

    bool on_end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        return form_ == Form::Object ? finish_object() : finish_array();
    }

    // A value directly inside the top-level object or array, or the top-level
    // value itself when it is not a container.
    bool on_value(const JsonValue& v) {
        if (skip_depth_ > 0) {
            return true;
        }
        std::size_t index = skip_field;
        switch (form_) {
        case Form::None:
            return fail(invalid_type(v, expected_struct));
        case Form::Object:
            index = pending_field_;
            pending_field_ = skip_field;
            break;
        case Form::Array:
            index = position_ < preset_field_count ? position_ : skip_field;
            ++position_;
            break;
        }
        if (index == skip_field) {
            if (v.type == JsonValue::Type::Map || v.type == JsonValue::Type::Sequence) {
                skip_depth_ = 1;
            }
            return true;
        }
        return assign(fields[index], v);
    }

    bool assign(const FieldInfo& info, const JsonValue& v) {
        return std::visit([&](auto member) { return assign_to(preset_.*member, v); }, info.member);
    }

    bool assign_to(std::string& out, const JsonValue& v) {
        if (v.type != JsonValue::Type::String) {
            return fail(invalid_type(v, "a string"));
        }
        out.assign(v.text);
        return true;
    }

    bool assign_to(float& out, const JsonValue& v) {
        switch (v.type) {
        case JsonValue::Type::Integer:
            out = static_cast<float>(v.integer);
            return true;
        case JsonValue::Type::Unsigned:
            out = static_cast<float>(v.unsigned_integer);
            return true;
        case JsonValue::Type::Float:
            // A magnitude beyond the 32-bit range is no valid value.
            if (!std::isfinite(v.floating)) {
                return fail(invalid_value(v, "f32"));
            }
            out = v.floating;
            return true;
        default:
            return fail(invalid_type(v, "f32"));
        }
    }

    template <typename Int>
    bool assign_integer(Int& out, const JsonValue& v, std::string_view expected) {
        constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<Int>::min());
        constexpr auto hi = static_cast<std::int64_t>(std::numeric_limits<Int>::max());
        if (v.type == JsonValue::Type::Integer) {
            if (v.integer < lo || v.integer > hi) {
                return fail(invalid_value(v, expected));
            }
            out = static_cast<Int>(v.integer);
            return true;
        }
        if (v.type == JsonValue::Type::Unsigned) {
            if (v.unsigned_integer > static_cast<std::uint64_t>(hi)) {
                return fail(invalid_value(v, expected));
            }
            out = static_cast<Int>(v.unsigned_integer);
            return true;
        }
        return fail(invalid_type(v, expected));
    }

    bool assign_to(std::int32_t& out, const JsonValue& v) { return assign_integer(out, v, "i32"); }
    bool assign_to(std::uint8_t& out, const JsonValue& v) { return assign_integer(out, v, "u8"); }

    bool assign_to(bool& out, const JsonValue& v) {
        if (v.type != JsonValue::Type::Boolean) {
            return fail(invalid_type(v, "a boolean"));
        }
        out = v.boolean;
        return true;
    }

    bool finish_object() {
        for (std::size_t i = 0; i < preset_field_count; ++i) {
            if (seen_[i]) {
                continue;
            }
            if (fields[i].required) {
                return fail("missing field `" + std::string(fields[i].key) + "`");
            }
            apply_fallback(preset_, fields[i]);
        }
        complete_ = true;
        return true;
    }

    bool finish_array() {
        if (position_ > preset_field_count) {
            return fail(invalid_length(position_));
        }
        for (std::size_t i = position_; i < preset_field_count; ++i) {
            if (fields[i].required) {
                return fail(invalid_length(i));
            }
            apply_fallback(preset_, fields[i]);
        }
        complete_ = true;
        return true;
    }

    // The number's text correctly rounded to a 32-bit float; infinite when
    // its magnitude is beyond the float range (`approx` is the double the
    // lexer read, used only to tell overflow from underflow).
    static float read_float(const std::string& text, double approx) noexcept {
        float out = 0.0f;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
        if (r.ec == std::errc::result_out_of_range) {
            const bool overflow = std::fabs(approx) >= 1.0;
            const float magnitude = overflow ? std::numeric_limits<float>::infinity() : 0.0f;
            return std::signbit(approx) ? -magnitude : magnitude;
        }
        if (r.ec != std::errc()) {
            return static_cast<float>(approx);
        }
        return out;
    }

    TessellgrovePreset preset_;
    std::string number_text_; // text of the last float number event
    Form form_ = Form::None;
    std::bitset<preset_field_count> seen_;
    std::size_t pending_field_ = skip_field; // field the next object value belongs to
    std::size_t position_ = 0;                // next element index in the array form
    std::size_t skip_depth_ = 0;              // nesting depth of a value being skipped
    bool complete_ = false;
    std::string error_;
};

} // namespace

const std::array<std::string_view, preset_field_count> preset_field_keys = [] {
    std::array<std::string_view, preset_field_count> keys{};
    for (std::size_t i = 0; i < preset_field_count; ++i) {
        keys[i] = fields[i].key;
    }
    return keys;
}();

// Shortest round-trip digits come from std::to_chars (exact, with ties
// to even honoured); the JSON library's own float printer is not always
// shortest at rounding boundaries. The layout is the JSON library's: fixed
// notation with ".0" for whole numbers while the decimal point lies within
// 15 digits, "0.000ddd" down to 1e-4, exponent notation ("1e+16",
// "1.5e-07") beyond.
std::string format_preset_float(float value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char sci[32];
    const auto result = std::to_chars(std::begin(sci), std::end(sci), value, std::chars_format::scientific);
    const std::string_view text(sci, static_cast<std::size_t>(result.ptr - sci));
    // text = [-]d[.ddd]e(+|-)XX
    const bool negative = text.front() == '-';
    const auto e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exponent = std::stoi(std::string(text.substr(e_pos + 1)));
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1; // position of the decimal point after the first n digits
    constexpr int min_exp = -4;
    constexpr int max_exp = 15;

    std::string out = negative ? "-" : "";
    if (k <= n && n <= max_exp) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= max_exp) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (min_exp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.front();
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        const int e = n - 1;
        out += e < 0 ? "e-" : "e+";
        const int magnitude = e < 0 ? -e : e;
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    }
    return out;
}

std::string quote_json_string(std::string_view text) {
    return PresetJson(std::string(text)).dump(-1, ' ', false, PresetJson::error_handler_t::replace);
}

namespace {
std::string json_value_text(const std::string& v) { return quote_json_string(v); }
std::string json_value_text(float v) { return format_preset_float(v); }
std::string json_value_text(std::int32_t v) { return std::to_string(v); }
std::string json_value_text(std::uint8_t v) { return std::to_string(static_cast<unsigned>(v)); }
std::string json_value_text(bool v) { return v ? "true" : "false"; }
} // namespace

namespace {

// A float field's normalised value under its row's rules: the row's range
// applied to the number limited to that range, or (`Unchanged`) to the
// number as stored. A skew of 0.5 is the square root, computed as such.
float normalise(const ParamSpec& row, float x) noexcept {
    if (row.preset.range == PresetRange::Unchanged) {
        return (x - row.min) / (row.max - row.min);
    }
    const float n = (std::clamp(x, row.min, row.max) - row.min) / (row.max - row.min);
    if (!row.skewed()) {
        return n;
    }
    return row.skew == 0.5f ? std::sqrt(n) : std::pow(n, row.skew);
}

// An integer field limited to its range; an option index (unclamped) over
// the option count less one; a switch as 1 or 0.
float normalise(const ParamSpec& row, std::int32_t x) noexcept {
    const auto lo = static_cast<std::int32_t>(row.min);
    const auto hi = static_cast<std::int32_t>(row.max);
    return static_cast<float>(std::clamp(x, lo, hi) - lo) / (row.max - row.min);
}
float normalise(const ParamSpec& row, std::uint8_t index) noexcept {
    return static_cast<float>(index) / (row.max - row.min);
}
float normalise(const ParamSpec&, bool on) noexcept {
    return on ? 1.0f : 0.0f;
}
float normalise(const ParamSpec&, const std::string&) noexcept {
    return 0.0f; // the name has no parameter
}

} // namespace

PresetParamValues TessellgrovePreset::to_param_values() const noexcept {
    PresetParamValues values{};
    for (std::size_t i = 1; i < preset_field_count; ++i) {
        const FieldInfo& field = fields[i];
        const float n = std::visit([&](auto member) { return normalise(*field.row, this->*member); }, field.member);
        values[i - 1] = PresetParamValue{field.key, n};
    }
    return values;
}

std::string TessellgrovePreset::to_json() const {
    // Laid out by hand because floats need format_preset_float; otherwise
    // this is the JSON library's two-space pretty form.
    std::string out = "{";
    bool first = true;
    for (const FieldInfo& info : fields) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += quote_json_string(info.key);
        out += ": ";
        std::visit([&](auto member) { out += json_value_text(this->*member); }, info.member);
    }
    out += "\n}";
    return out;
}

PresetResult<TessellgrovePreset> TessellgrovePreset::from_json(std::string_view text) {
    try {
        PresetReader reader;
        const bool ok = PresetJson::sax_parse(text.data(), text.data() + text.size(), &reader,
                                              nlohmann::detail::input_format_t::json, true);
        if (ok && reader.complete()) {
            return std::move(reader.preset());
        }
        return PresetError::json(reader.error().empty() ? std::string("invalid preset text") : reader.error());
    } catch (const std::exception& ex) {
        return PresetError::json(ex.what());
    }
}

} // namespace tessellgrove
