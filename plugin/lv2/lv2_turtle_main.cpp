// tessellgrove-lv2-turtle DIR: writes the bundle's manifest.ttl, plug-in
// description and presets.ttl into DIR, from the parameter set and the
// factory preset table. Runs at build time.

#include "plugin/lv2/lv2_bundle.hpp"
#include "plugin/params/tessellgrove_params.hpp"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Creates or truncates the file and checks the stream only after close, so an error while flushing
// the buffered text also counts. A path that cannot be opened ends in the failed state too.
bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tessellgrove-lv2-turtle: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

// Exit codes are 2 for wrong arguments, 1 for a failed write or any standard exception, and 0 when
// all three files are written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tessellgrove-lv2-turtle BUNDLE_DIR\n");
        return 2;
    }
    try {
        namespace kit = plugin_kit::lv2;
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        const kit::Lv2BundleInfo info = tessellgrove::lv2::bundle_info();
        const auto presets = tessellgrove::lv2::factory_presets();
        // Default-constructed parameters supply the port ranges and defaults in the plug-in
        // description.
        tessellgrove::TessellgroveParams defaults;
        // The && chain stops at the first failed write, so no later file is written after an
        // error.
        const bool ok = write_file(dir / kit::manifest_file, kit::write_manifest(info, presets)) &&
                        write_file(dir / info.plugin_file, kit::write_plugin_description(info, defaults)) &&
                        write_file(dir / kit::presets_file, kit::write_presets(info, presets));
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessellgrove-lv2-turtle: %s\n", e.what());
        return 1;
    }
}
