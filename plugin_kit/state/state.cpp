/*
 * Saves and restores a parameter set as JSON. write_state_json builds the text by hand: each
 * parameter in byte order of id with its value tagged f32, i32 or bool, then the custom fields as
 * strings. parse_state_json reads either that object or a three-element array [version, params,
 * fields] through nlohmann::json into a ParsedState, and refuses bad JSON, a repeated top-level
 * key or a wrongly typed member with an error text. apply_state writes the values into matching
 * parameters and then hands the fields over; load_state_json chains the two, so nothing changes
 * when parsing fails.
 */
#include "plugin_kit/state/state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace plugin_kit {

namespace {

using Json = nlohmann::json;

// Appends `text` as a JSON string: quotes, backslashes and control
// characters escaped, everything else (UTF-8 included) as is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0x0F];
            } else {
                // Since u is unsigned, bytes from 0x80 up are copied raw, so multi-byte UTF-8
                // sequences pass through unchanged.
                out += c;
            }
        }
    }
    out += '"';
}

// Digits and decimal exponent of the shortest round-trip form of a finite,
// non-zero float: value = 0.d1d2...dn x 10^kk, i.e. 10^(kk-1) <= |value| < 10^kk.
struct ShortestDigits {
    std::string digits;
    int kk = 0;
};

ShortestDigits shortest_digits(float magnitude) {
    char buf[64];
    // Scientific form without a precision gives the shortest digits that read back as the same
    // float: 1234.0f gives "1.234e+03".
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf)); // "d.ddde+XX"
    const size_t e_pos = sci.find('e');
    ShortestDigits out;
    // Keeps the digits before the 'e' without the point: "1234".
    for (const char c : sci.substr(0, e_pos)) {
        if (c != '.') {
            out.digits += c;
        }
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_pos + 1);
    const char* first = exp_text.data();
    // from_chars for integers takes no '+': "+03" is read as 3, while "-04" reads directly as -4.
    if (*first == '+') {
        ++first;
    }
    std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
    // Shifts from d.ddd to 0.dddd form: 1.234e3 is 0.1234e4, so kk is 4.
    out.kk = exponent + 1;
    return out;
}

// Keys of a top-level object seen more than once, recorded while parsing
// (the parsed value itself keeps only the last of them).
struct DuplicateKeyCheck {
    std::set<std::string> seen;
    bool duplicate = false;
};

bool read_param_value(const Json& member, StateParamValue& out, std::string& error,
                      const std::string& id) {
    // A member looks like {"f32":0.5}: exactly one tagged value.
    if (!member.is_object() || member.size() != 1) {
        error = "params member \"" + id + "\" is not a one-member object";
        return false;
    }
    const auto first = member.begin();
    const std::string& key = first.key();
    const Json& value = first.value();
    if (key == "f32") {
        if (!value.is_number()) {
            error = "params member \"" + id + "\": f32 value is not a number";
            return false;
        }
        // Any JSON number is read as a double, integers included, so {"f32":1} gives 1.0.
        const double d = value.get<double>();
        StateF32 f;
        // A value outside the float range, such as 1e39, leaves f.value empty; the state still
        // loads, and apply_state skips that parameter.
        if (std::isfinite(d) && std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max())) {
            f.value = static_cast<float>(d);
        }
        out = f;
        return true;
    }
    if (key == "i32") {
        if (!value.is_number_integer()) {
            error = "params member \"" + id + "\": i32 value is not an integer";
            return false;
        }
        // nlohmann stores non-negative integers as unsigned; checking them as uint64 keeps one
        // above the int64 maximum from wrapping into range.
        if (value.is_number_unsigned()) {
            const auto u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                error = "params member \"" + id + "\": i32 value out of range";
                return false;
            }
            out = StateI32{static_cast<int32_t>(u)};
            return true;
        }
        const auto i = value.get<int64_t>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
            error = "params member \"" + id + "\": i32 value out of range";
            return false;
        }
        out = StateI32{static_cast<int32_t>(i)};
        return true;
    }
    if (key == "bool") {
        if (!value.is_boolean()) {
            error = "params member \"" + id + "\": bool value is not a boolean";
            return false;
        }
        out = StateBool{value.get<bool>()};
        return true;
    }
    if (key == "string") {
        if (!value.is_string()) {
            error = "params member \"" + id + "\": string value is not a string";
            return false;
        }
        out = StateString{value.get<std::string>()};
        return true;
    }
    // An unknown tag fails the whole state.
    error = "params member \"" + id + "\" has unknown value key \"" + key + "\"";
    return false;
}

// Fills `state` from the three parts; false with `error` set on a wrong type.
bool read_parts(const Json* version, const Json& params, const Json& fields, ParsedState& state,
                std::string& error) {
    // The version may be absent in the object form, but when given it must be a string.
    if (version != nullptr) {
        if (!version->is_string()) {
            error = "\"version\" is not a string";
            return false;
        }
        state.version = version->get<std::string>();
    }
    if (!params.is_object()) {
        error = "\"params\" is not an object";
        return false;
    }
    if (!fields.is_object()) {
        error = "\"fields\" is not an object";
        return false;
    }
    // The parsed object is ordered by key (byte order) and already holds
    // only the last value of an id given twice.
    state.params.reserve(params.size());
    // The first bad member stops the reading, with the error text set by read_param_value.
    for (const auto& [id, member] : params.items()) {
        StateParamValue value;
        if (!read_param_value(member, value, error, id)) {
            return false;
        }
        // Items come in key order, so state.params is sorted by id.
        state.params.emplace_back(id, std::move(value));
    }
    for (const auto& [key, value] : fields.items()) {
        if (!value.is_string()) {
            error = "\"fields\" member \"" + key + "\" is not a string";
            return false;
        }
        state.fields.emplace(key, value.get<std::string>());
    }
    return true;
}

} // namespace

std::string format_state_f32(float value) {
    // JSON has no inf or nan, so non-finite values are written as null.
    if (!std::isfinite(value)) {
        return "null";
    }
    std::string out;
    // Testing signbit rather than < 0 makes -0.0 print as "-0.0".
    if (std::signbit(value)) {
        out += '-';
    }
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f) {
        return out + "0.0";
    }
    const ShortestDigits sd = shortest_digits(magnitude);
    const int length = static_cast<int>(sd.digits.size());
    const int kk = sd.kk;
    const int k = kk - length; // value = digits x 10^k
    // The layout is chosen by kk: numbers with up to 13 integer digits print in fixed form.
    // 1234.0f has the digits "1234", kk 4 and k 0, which gives "1234.0".
    if (k >= 0 && kk <= 13) {
        // 1234e3 -> 1234000.0
        out += sd.digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 13) {
        // 1234e-2 -> 12.34
        out += sd.digits.substr(0, static_cast<size_t>(kk));
        out += '.';
        // 12.34f has kk 2 and k -2, which gives "12" "." "34".
        out += sd.digits.substr(static_cast<size_t>(kk));
    } else if (kk > -6 && kk <= 0) {
        // 1234e-7 -> 0.0001234
        out += "0.";
        // 0.0001234f has kk -3, which gives "0." then three zeros then "1234"; kk down to -5
        // prints this way.
        out.append(static_cast<size_t>(-kk), '0');
        out += sd.digits;
    } else {
        // 1e30, 1.234e-20
        out += sd.digits[0];
        if (length > 1) {
            out += '.';
            out += sd.digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string write_state_json(Params& params, std::string_view version) {
    struct Member {
        std::string_view id;
        const Param* param;
    };
    std::vector<Member> members;
    for (const ParamMapEntry& entry : params.param_map()) {
        members.push_back({entry.id, entry.param});
    }
    // Byte order, as std::string_view compares.
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.id < b.id; });

    std::string out;
    // Only an initial capacity; the string grows as needed.
    out.reserve(64 + members.size() * 40);
    // The text has the shape
    // {"version":"...","params":{"id":{"f32":0.5}},"fields":{"key":"text"}}.
    out += "{\"version\":";
    append_json_string(out, version);
    out += ",\"params\":{";
    bool first = true;
    for (const Member& m : members) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_json_string(out, m.id);
        out += ":{";
        // Int and Enum both write i32, and apply_state accepts i32 for either kind.
        switch (m.param->kind()) {
        case ParamKind::Float:
            out += "\"f32\":";
            out += format_state_f32(static_cast<const FloatParam*>(m.param)->unmodulated_value());
            break;
        case ParamKind::Int:
            out += "\"i32\":";
            out += std::to_string(static_cast<const IntParam*>(m.param)->unmodulated_value());
            break;
        case ParamKind::Enum:
            out += "\"i32\":";
            out += std::to_string(static_cast<const EnumParam*>(m.param)->unmodulated_value());
            break;
        case ParamKind::Bool:
            out += "\"bool\":";
            out += static_cast<const BoolParam*>(m.param)->unmodulated_value() ? "true" : "false";
            break;
        }
        out += '}';
    }
    out += "},\"fields\":{";
    first = true;
    // Fields keep the order serialize_fields gives them, each key and value written as a JSON
    // string.
    for (const auto& [key, value] : params.serialize_fields()) {
        if (!first) {
            out += ',';
        }
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json_string(out, value);
    }
    out += "}}";
    return out;
}

StateParseResult parse_state_json(std::string_view text) noexcept {
    StateParseResult result;
    // Every exception is caught below, so the noexcept promise holds and any failure becomes an
    // error text.
    try {
        DuplicateKeyCheck dup;
        // Keys at depth 1 are exactly the members of a top-level object.
        auto callback = [&dup](int depth, Json::parse_event_t event, Json& parsed) {
            if (event == Json::parse_event_t::key && depth == 1) {
                // At a key event `parsed` holds the key string; a failed insert means the key was
                // seen before.
                if (!dup.seen.insert(parsed.get<std::string>()).second) {
                    dup.duplicate = true;
                }
            }
            // Returning true keeps every value, so the callback only observes.
            return true;
        };
        // With exceptions off, a syntax error yields a discarded value instead of throwing.
        const Json root = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
        if (root.is_discarded()) {
            result.error = "not valid JSON";
            return result;
        }
        // Checked after the parse, since the parsed object keeps only one value per key.
        if (dup.duplicate) {
            result.error = "a top-level member is given twice";
            return result;
        }
        ParsedState state;
        if (root.is_object()) {
            const auto params = root.find("params");
            const auto fields = root.find("fields");
            // params and fields are required, and params is checked first.
            if (params == root.end()) {
                result.error = "missing \"params\"";
                return result;
            }
            if (fields == root.end()) {
                result.error = "missing \"fields\"";
                return result;
            }
            const auto version = root.find("version");
            // A null pointer tells read_parts that the version is absent.
            const Json* version_ptr = version == root.end() ? nullptr : &*version;
            if (!read_parts(version_ptr, *params, *fields, state, result.error)) {
                return result;
            }
        } else if (root.is_array()) {
            // In the array form the parts are positional, and the version is then required as a
            // string.
            if (root.size() != 3) {
                result.error = "a state array must hold exactly version, params and fields";
                return result;
            }
            if (!read_parts(&root[0], root[1], root[2], state, result.error)) {
                return result;
            }
        } else {
            // Any other top-level JSON value is refused.
            result.error = "a state is a JSON object";
            return result;
        }
        // state is set only after every part has been read, so any earlier return leaves it empty.
        result.state = std::move(state);
    } catch (const std::exception& e) {
        // Any exception during reading leaves no state and puts its message in error.
        result.state.reset();
        result.error = e.what();
    } catch (...) {
        result.state.reset();
        result.error = "unexpected failure while reading the state";
    }
    return result;
}

void apply_state(Params& params, const ParsedState& state) {
    // The map is taken once and searched with find_param_entry for each id.
    const std::vector<ParamMapEntry> map = params.param_map();
    for (const auto& [id, value] : state.params) {
        const ParamMapEntry* entry = find_param_entry(map, id);
        // Ids with no matching parameter are skipped, so the other values still load.
        if (entry == nullptr) {
            continue; // not one of ours
        }
        Param* param = entry->param;
        const ParamKind kind = param->kind();
        if (const auto* f = std::get_if<StateF32>(&value)) {
            // A tag that does not match the parameter's kind, or an f32 left empty because it was
            // out of range, is skipped without error.
            if (kind == ParamKind::Float && f->value) {
                static_cast<FloatParam*>(param)->set_plain_value(*f->value);
            }
        } else if (const auto* i = std::get_if<StateI32>(&value)) {
            if (kind == ParamKind::Int || kind == ParamKind::Enum) {
                // Int and Enum parameters are both set through PlainParam<int32_t>.
                static_cast<PlainParam<int32_t>*>(param)->set_plain_value(i->value);
            }
        } else if (const auto* b = std::get_if<StateBool>(&value)) {
            if (kind == ParamKind::Bool) {
                static_cast<BoolParam*>(param)->set_plain_value(b->value);
            }
        }
        // StateString: selects a variant by stable id; no enumeration here has
        // such ids, so there is nothing to select.
    }
    // The fields are handed over after every parameter value has been set.
    params.deserialize_fields(state.fields);
}

bool load_state_json(Params& params, std::string_view text) {
    const StateParseResult parsed = parse_state_json(text);
    // A failed parse returns before apply_state, so the parameters stay as they were.
    if (!parsed.state) {
        return false;
    }
    apply_state(params, *parsed.state);
    return true;
}

} // namespace plugin_kit
