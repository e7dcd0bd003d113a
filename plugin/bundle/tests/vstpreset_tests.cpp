// The factory presets as the .vstpreset files the build writes, read back
// the way a VST3 host does: found under <vendor>/<plug-in>/ with the names
// the library's factory reports, parsed by the host's own reader, and their
// "Comp" chunk handed to a fresh instance of the built library through
// IComponent::setState. The values that instance then holds must be the
// preset's, and the state it saves must be the chunk itself.

#include "plugin/presets/factory_presets.hpp"
#include "plugin_kit/host/vst3_host.hpp"
#include "plugin_kit/host/vst3_preset_file.hpp"
#include "plugin_kit/params/param_id.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace vst = plugin_kit::vst3_abi;
using namespace plugin_kit::host;

const std::string library_path = TESSELLGROVE_LIBRARY;
const fs::path preset_root = TESSELLGROVE_VST3_PRESET_DIR;

std::string fixed_text(const char* chars, std::size_t size) { return std::string(chars, strnlen(chars, size)); }

struct FactoryNames {
    std::string vendor;
    std::string plugin;
    vst::Uid class_id{};
};

// Vendor, plug-in name and class id as the library's VST3 factory reports
// them to a host (the class record's vendor, as hosts prefer it).
FactoryNames factory_names() {
    std::string error;
    const auto library = Vst3Library::open(library_path, error);
    EXPECT_TRUE(library) << error;
    FactoryNames names;
    if (!library || library->factory3() == nullptr) {
        return names;
    }
    vst::IPluginFactory3* f = library->factory3();
    vst::PFactoryInfo info{};
    EXPECT_EQ(f->vtbl->get_factory_info(f, &info), vst::kResultOk);
    vst::PClassInfo2 record{};
    EXPECT_EQ(f->vtbl->get_class_info2(f, 0, &record), vst::kResultOk);
    names.vendor = fixed_text(record.vendor, sizeof record.vendor);
    EXPECT_EQ(names.vendor, fixed_text(info.vendor, sizeof info.vendor));
    names.plugin = fixed_text(record.name, sizeof record.name);
    std::memcpy(names.class_id.data(), record.cid, names.class_id.size());
    return names;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VstPresetFiles, OneFilePerFactoryPresetWhereHostsLook) {
    const FactoryNames names = factory_names();
    const fs::path folder = preset_root / names.vendor / names.plugin;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::set<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        found.insert(entry.path().filename().string());
    }
    std::set<std::string> expected;
    for (const tessellgrove::TessellgrovePreset& preset : tessellgrove::FACTORY_PRESETS) {
        expected.insert(preset.name + ".vstpreset");
    }
    EXPECT_EQ(expected.size(), 28u);
    EXPECT_EQ(found, expected);
}

TEST(VstPresetFiles, EachLoadsIntoTheBuiltLibraryWithThePresetValues) {
    const FactoryNames names = factory_names();
    const fs::path folder = preset_root / names.vendor / names.plugin;
    for (const tessellgrove::TessellgrovePreset& preset : tessellgrove::FACTORY_PRESETS) {
        SCOPED_TRACE(preset.name);
        const std::string bytes = read_file(folder / (preset.name + ".vstpreset"));
        const Vst3PresetParse parsed = parse_vst3_preset(bytes);
        ASSERT_TRUE(parsed.file) << parsed.error;
        EXPECT_EQ(parsed.file->version, 1);
        EXPECT_EQ(parsed.file->class_id, names.class_id);
        const auto comp = parsed.file->chunk("Comp");
        ASSERT_TRUE(comp);
        const auto info = parsed.file->chunk("Info");
        ASSERT_TRUE(info);
        EXPECT_NE(info->find("<Attr id=\"Name\" value=\"" + preset.name + "\""), std::string_view::npos) << *info;
        EXPECT_NE(info->find("<Attr id=\"PlugInName\" value=\"" + names.plugin + "\""), std::string_view::npos);

        LoadResult loaded = load_plugin(library_path, PluginFormat::Vst3);
        ASSERT_TRUE(loaded.plugin) << loaded.error;
        HostedPlugin& plugin = *loaded.plugin;
        ASSERT_TRUE(plugin.load_state(*comp));
        for (const auto& [id, normalised] : preset.to_param_values()) {
            const auto value = plugin.param_value(plugin_kit::param_id_hash(id));
            ASSERT_TRUE(value) << id;
            EXPECT_NEAR(*value, static_cast<double>(normalised), 1e-6) << id;
        }
        const auto saved = plugin.save_state();
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, *comp) << "the file holds exactly the state the instance saves";
    }
}

} // namespace
