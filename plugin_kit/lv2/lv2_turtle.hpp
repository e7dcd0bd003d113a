#pragma once
// The Turtle files of an LV2 bundle, written from a plug-in's parameter set
// and preset list at build time, so the bundle's description always matches
// what the library does. Ports follow lv2_adapter.hpp's layout.

#include "plugin_kit/params/params.hpp"

#include <memory>
#include <string>
#include <vector>

namespace plugin_kit::lv2 {

// File names inside the bundle.
inline constexpr const char* manifest_file = "manifest.ttl";
inline constexpr const char* presets_file = "presets.ttl";

// What the bundle says about the plug-in besides its ports.
struct Lv2BundleInfo {
    std::string uri;             // plug-in URI
    std::string name;            // doap:name
    std::string description;     // rdfs:comment
    std::string binary;          // library file name inside the bundle
    std::string plugin_file;     // Turtle file describing the plug-in, e.g. "tessellgrove.ttl"
    std::string plugin_class;    // an lv2: class name besides lv2:Plugin, e.g. "ModulatorPlugin"
    std::string maintainer;      // foaf:name
    std::string homepage;        // foaf:homepage and doap:homepage
    std::string email;           // foaf:mbox, without "mailto:"
    int minor_version = 0;       // lv2:minorVersion
    int micro_version = 0;       // lv2:microVersion
    std::string ui_uri;          // X11 UI URI; empty: no UI
};

// One preset: its name and a parameter set holding its plain values.
struct Lv2Preset {
    std::string name;
    std::shared_ptr<Params> values;
};

// The URI of preset `index` named `name`: the plug-in URI, "/presets/", and a
// slug of the name (lower-case letters and digits joined by '-'), unique by
// construction since the index ends it.
std::string preset_uri(const Lv2BundleInfo& info, std::size_t index, const std::string& name);

// `text` as a Turtle string literal with its quotes.
std::string turtle_string(std::string_view text);

// The plain value of `param` as a Turtle number: shortest round-trip decimal
// for floats ("440.0", "-3.25", "1e-07"), an integer for integers,
// enumerations and switches.
std::string port_value_literal(const Param& param);

// manifest.ttl: the plug-in, its binary and description file, and every preset.
std::string write_manifest(const Lv2BundleInfo& info, const std::vector<Lv2Preset>& presets);
// The plug-in description: identity, features, ports (one control input per
// entry of `params`, with ranges, default, kind, scale points and unit), UI.
std::string write_plugin_description(const Lv2BundleInfo& info, Params& params);
// presets.ttl: each preset as a pset:Preset with one port value per parameter.
std::string write_presets(const Lv2BundleInfo& info, const std::vector<Lv2Preset>& presets);

} // namespace plugin_kit::lv2
