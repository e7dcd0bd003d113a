/*
 * Converts a PresetInfo to and from ordered JSON. "key" is written only for a user preset, and it
 * is read back as optional, defaulting to an empty string.
 */
#include "webview/bridge/preset_info.hpp"

namespace webview {

void to_json(nlohmann::ordered_json& json, const PresetInfo& info) {
    json = nlohmann::ordered_json{{"name", info.name}, {"is_factory", info.is_factory}};
    if (!info.is_factory) {
        json["key"] = info.key;
    }
}

void from_json(const nlohmann::ordered_json& json, PresetInfo& info) {
    json.at("name").get_to(info.name);
    json.at("is_factory").get_to(info.is_factory);
    info.key = json.value("key", std::string());
}

} // namespace webview
