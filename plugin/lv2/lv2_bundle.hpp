#pragma once
// Tessellgrove as an LV2 bundle: its URIs, the bundle's description and the
// factory presets as LV2 presets. Shared by the library's entry point, the
// build-time Turtle generator and the tests.

#include "plugin_kit/lv2/lv2_turtle.hpp"

#include <string_view>
#include <vector>

namespace tessellgrove::lv2 {

inline constexpr std::string_view plugin_uri = "https://corvalune.example/plugins/tessellgrove";
inline constexpr std::string_view ui_uri = "https://corvalune.example/plugins/tessellgrove#ui";
// The library inside Tessellgrove.lv2/.
inline constexpr std::string_view binary_name = "Tessellgrove-lv2.so";
inline constexpr std::string_view plugin_file = "tessellgrove.ttl";

// Everything the bundle's Turtle files say besides ports and presets.
plugin_kit::lv2::Lv2BundleInfo bundle_info();

// The factory presets in list order, each as the plain values a preset load
// gives the parameters (the record's normalised values set on a fresh
// parameter set).
std::vector<plugin_kit::lv2::Lv2Preset> factory_presets();

} // namespace tessellgrove::lv2
