/*
 * Decodes one JSON text from the page into a ParamMessage, or nothing. parse_param_message parses
 * without exceptions and hands an object to decode, which reads "type" and picks a branch. Each
 * branch reads its required texts with text_member and its optional fields with optional_member.
 * optional_member tells an absent field, which takes a default, from a mistyped one, which refuses
 * the whole message. Any exception thrown while decoding also gives nothing.
 */
#include "webview/bridge/param_message.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace webview {

namespace {

using Json = nlohmann::json;

// An optional member: absent gives `fallback`; present with another JSON
// type than T gives nothing.
template <typename T>
std::optional<T> optional_member(const Json& object, const char* key, T fallback,
                                 bool (Json::*is_type)() const noexcept) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return fallback;
    }
    // Calls the passed test, such as &Json::is_boolean, so "overwrite":1 is refused rather than
    // converted to true.
    if (!((*it).*is_type)()) {
        return std::nullopt;
    }
    return it->get<T>();
}

// The text member `key`, or nothing when it is absent or not a string.
std::optional<std::string> text_member(const Json& object, const char* key) {
    const auto it = object.find(key);
    // A name of null or 3 counts as missing, so the message is refused.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<ParamMessage> decode(const Json& message) {
    // An array such as ["set_param"] is refused here, before any member lookup.
    if (!message.is_object()) {
        return std::nullopt;
    }
    const std::optional<std::string> type = text_member(message, "type");
    if (!type) {
        return std::nullopt;
    }

    if (*type == "set_param") {
        auto name = text_member(message, "name");
        const auto value = message.find("value");
        // is_number accepts integers as well as floats, so "value":1 decodes as 1.0f, while the
        // string "0.5" is refused.
        if (!name || value == message.end() || !value->is_number()) {
            return std::nullopt;
        }
        // Normalised values live in 0..1; anything else from the page is clamped.
        const auto normalized = static_cast<float>(std::clamp(value->get<double>(), 0.0, 1.0));
        // The clamp runs on the double before the cast, so 7.5 becomes 1.0 and -1e300 becomes 0.0,
        // and the float cast only ever sees 0..1.
        return ParamMessage{ParamMessage::SetParam{std::move(*name), normalized}};
    }
    // Both gesture kinds need the same name check, and the type then chooses which struct is
    // built.
    if (*type == "begin_edit" || *type == "end_edit") {
        auto name = text_member(message, "name");
        if (!name) {
            return std::nullopt;
        }
        if (*type == "begin_edit") {
            return ParamMessage{ParamMessage::BeginEdit{std::move(*name)}};
        }
        return ParamMessage{ParamMessage::EndEdit{std::move(*name)}};
    }
    if (*type == "request_params") {
        return ParamMessage{ParamMessage::RequestParams{}};
    }
    if (*type == "request_transport") {
        return ParamMessage{ParamMessage::RequestTransport{}};
    }
    if (*type == "custom") {
        auto action = text_member(message, "action");
        if (!action) {
            return std::nullopt;
        }
        std::string payload;
        // "payload" is checked by hand: absent leaves it empty, but any other type than a string
        // refuses the message.
        if (const auto it = message.find("payload"); it != message.end()) {
            if (!it->is_string()) {
                return std::nullopt;
            }
            payload = it->get<std::string>();
        }
        return ParamMessage{ParamMessage::Custom{std::move(*action), std::move(payload)}};
    }
    if (*type == "request_presets") {
        return ParamMessage{ParamMessage::RequestPresets{}};
    }
    // All three kinds need a name. A save returns before "key" is read, so a save's "key" is never
    // checked.
    if (*type == "load_preset" || *type == "save_preset" || *type == "delete_preset") {
        auto name = text_member(message, "name");
        if (!name) {
            return std::nullopt;
        }
        if (*type == "save_preset") {
            // Absent gives false; a present non-boolean gives nothing and refuses the save.
            const auto overwrite = optional_member<bool>(message, "overwrite", false, &Json::is_boolean);
            if (!overwrite) {
                return std::nullopt;
            }
            return ParamMessage{ParamMessage::SavePreset{std::move(*name), *overwrite}};
        }
        // Load and delete share this key; absent gives an empty key, and null or 5 refuses the
        // message.
        auto key = optional_member<std::string>(message, "key", std::string(), &Json::is_string);
        if (!key) {
            return std::nullopt;
        }
        if (*type == "delete_preset") {
            return ParamMessage{ParamMessage::DeletePreset{std::move(*name), std::move(*key)}};
        }
        // Only a load reads "is_factory"; by this point a delete has already returned.
        const auto is_factory = optional_member<bool>(message, "is_factory", false, &Json::is_boolean);
        if (!is_factory) {
            return std::nullopt;
        }
        return ParamMessage{ParamMessage::LoadPreset{std::move(*name), *is_factory, std::move(*key)}};
    }
    if (*type == "poll_messages") {
        return ParamMessage{ParamMessage::PollMessages{}};
    }
    // An unknown type such as "reboot" is refused.
    return std::nullopt;
}

} // namespace

std::optional<ParamMessage> parse_param_message(std::string_view json_text) noexcept {
    try {
        // With exceptions off, malformed text, including an empty string, yields a discarded value
        // instead of throwing.
        const Json message = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
        if (message.is_discarded()) {
            return std::nullopt;
        }
        return decode(message);
    } catch (...) {
        // Out of memory while decoding: the message is lost like a malformed one.
        return std::nullopt;
    }
}

} // namespace webview
