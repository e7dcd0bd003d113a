// tessellgrove-vstpresets OUTPUT_DIR: writes the factory presets as VST3
// preset files to OUTPUT_DIR/<vendor>/<plug-in>/<preset>.vstpreset, the
// layout VST3 hosts search under ~/.vst3/presets, with the vendor and
// plug-in names the VST3 factory reports. Preset files already in that
// folder that are not factory presets any more are removed.

#include "plugin/identity/identity.hpp"
#include "plugin/presets/factory_presets.hpp"
#include "plugin/vstpreset/vstpreset_file.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tessellgrove-vstpresets OUTPUT_DIR\n";
        return 2;
    }
    try {
        const fs::path folder = fs::path(argv[1]) / std::string(tessellgrove::identity::vendor) /
                                std::string(tessellgrove::identity::name);
        fs::create_directories(folder);
        std::set<std::string> written;
        for (const tessellgrove::TessellgrovePreset& preset : tessellgrove::FACTORY_PRESETS) {
            const std::string file_name = tessellgrove::vstpreset::preset_file_stem(preset.name) + ".vstpreset";
            if (!written.insert(file_name).second) {
                std::cerr << "tessellgrove-vstpresets: two presets share the file name " << file_name << '\n';
                return 1;
            }
            const std::string bytes = tessellgrove::vstpreset::preset_file(preset);
            std::ofstream out(folder / file_name, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                std::cerr << "tessellgrove-vstpresets: cannot write " << (folder / file_name).string() << '\n';
                return 1;
            }
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".vstpreset" && !written.contains(entry.path().filename().string())) {
                fs::remove(entry.path());
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tessellgrove-vstpresets: " << e.what() << '\n';
        return 1;
    }
}
