#pragma once
// One entry of the preset list sent to the page.

#include <string>

#include <nlohmann/json.hpp>

namespace webview {

// A preset as the page lists it: its name, whether it is a factory preset
// and, for a user file, the key that names that one file even where several
// files list under the same name.
struct PresetInfo {
    std::string name;
    bool is_factory = false; // true for a built-in preset, false for a user file
    std::string key{};       // user presets only; empty for factory presets
    bool operator==(const PresetInfo&) const = default;
};

// JSON object with "name" then "is_factory", then "key" for a user preset.
// The key order needs an ordered JSON value; a plain `nlohmann::json` sorts
// its keys.
void to_json(nlohmann::ordered_json& json, const PresetInfo& info);
// Reads "name", "is_factory" and the optional "key"; throws nlohmann::json
// exceptions on a bad shape.
void from_json(const nlohmann::ordered_json& json, PresetInfo& info);

} // namespace webview
