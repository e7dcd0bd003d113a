/*
 * Fills the LV2 bundle description from the identity constants and this namespace's URIs, and
 * turns each factory preset record into an LV2 preset by applying its normalised values to a new
 * default parameter set.
 */
#include "plugin/lv2/lv2_bundle.hpp"

#include "plugin/identity/identity.hpp"
#include "plugin/params/tessellgrove_params.hpp"
#include "plugin/presets/factory_presets.hpp"

#include <memory>
#include <string>

namespace tessellgrove::lv2 {

plugin_kit::lv2::Lv2BundleInfo bundle_info() {
    plugin_kit::lv2::Lv2BundleInfo info;
    info.uri = plugin_uri;
    info.name = identity::name;
    info.description = identity::clap_description;
    info.binary = binary_name;
    info.plugin_file = plugin_file;
    info.plugin_class = "ModulatorPlugin";
    info.maintainer = identity::vendor;
    info.homepage = identity::url;
    info.email = identity::email;
    // "0.1.0": LV2 versions are minor.micro with major 0.
    info.minor_version = 1;
    info.micro_version = 0;
    info.ui_uri = ui_uri;
    return info;
}

std::vector<plugin_kit::lv2::Lv2Preset> factory_presets() {
    std::vector<plugin_kit::lv2::Lv2Preset> out;
    for (const TessellgrovePreset& preset : FACTORY_PRESETS) {
        // Each preset gets a new parameter set, so parameters the record leaves out keep their
        // defaults and not the previous preset's values.
        auto params = std::make_shared<TessellgroveParams>();
        const std::vector<plugin_kit::ParamMapEntry> map = params->param_map();
        for (const auto& [id, normalized] : preset.to_param_values()) {
            // Ids the record names that the parameter map lacks are skipped.
            if (const plugin_kit::ParamMapEntry* entry = plugin_kit::find_param_entry(map, id)) {
                entry->param->set_normalized_value(normalized);
            }
        }
        out.push_back({preset.name, std::move(params)});
    }
    return out;
}

} // namespace tessellgrove::lv2
