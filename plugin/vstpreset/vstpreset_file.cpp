/*
 * Builds a VST3 preset file as bytes: a fixed header (tag, format version, class id as hex text,
 * offset of the chunk list), then each chunk's data, then a list of chunk ids with their absolute
 * offsets and sizes, all integers little-endian. preset_file fills it with two chunks: the
 * parameter state as JSON, made by applying a preset's values to a fresh parameter set, and a
 * meta-info XML naming the preset, plugin and category. preset_file_stem turns a preset name into
 * a file name stem.
 */
#include "plugin/vstpreset/vstpreset_file.hpp"

#include "plugin/identity/identity.hpp"
#include "plugin/params/tessellgrove_params.hpp"
#include "plugin_kit/params/params.hpp"
#include "plugin_kit/state/state.hpp"

#include <stdexcept>

namespace tessellgrove::vstpreset {
namespace {

constexpr int32_t format_version = 1;
// Header: id, version, class id text, list offset.
constexpr std::size_t header_size = 4 + 4 + 32 + 8;

// Low byte first: 1 becomes 01 00 00 00.
void put_u32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
    }
}

void put_u64(std::string& out, uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
    }
}

void put_id(std::string& out, const std::array<char, 4>& id) { out.append(id.data(), id.size()); }

// Text with the five XML special characters as entities.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace

// Two upper-case hex digits per byte, so 16 bytes give the 32 characters the header reserves.
std::string class_id_text(const std::array<uint8_t, 16>& class_id) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : class_id) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::string preset_container(const std::array<uint8_t, 16>& class_id, std::initializer_list<Chunk> chunks) {
    std::string out;
    put_id(out, {'V', 'S', 'T', '3'});
    put_u32(out, static_cast<uint32_t>(format_version));
    out += class_id_text(class_id);
    // The list offset is known only after all chunks are appended, so 8 zero bytes hold its place
    // at byte 40 and are patched below. Example: chunks of 100 and 50 bytes sit at 48 and 148, and
    // the list starts at 198.
    const std::size_t list_offset_at = out.size();
    put_u64(out, 0); // patched below
    struct Entry {
        std::array<char, 4> id;
        uint64_t offset, size;
    };
    std::vector<Entry> entries;
    for (const Chunk& chunk : chunks) {
        entries.push_back({chunk.id, out.size(), chunk.data.size()});
        out.append(chunk.data);
    }
    const uint64_t list_offset = out.size();
    for (std::size_t i = 0; i < 8; ++i) {
        out[list_offset_at + i] = static_cast<char>((list_offset >> (8 * i)) & 0xffu);
    }
    put_id(out, {'L', 'i', 's', 't'});
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        put_id(out, entry.id);
        put_u64(out, entry.offset);
        put_u64(out, entry.size);
    }
    static_assert(header_size == 48);
    return out;
}

std::string meta_info_xml(std::string_view preset_name, std::string_view plugin_name, std::string_view category) {
    const auto attr = [](std::string_view id, std::string_view value) {
        // Only values are escaped; ids are literals.
        return "\t<Attr id=\"" + std::string(id) + "\" value=\"" + xml_escaped(value) +
               "\" type=\"string\" flags=\"writeProtected\"/>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MetaInfo>\n" + attr("MediaType", "VstPreset") +
           attr("PlugInName", plugin_name) + attr("PlugInCategory", category) + attr("Name", preset_name) +
           "</MetaInfo>\n";
}

std::string preset_state(const TessellgrovePreset& preset) {
    // Starts from a fresh parameter set, so parameters the preset leaves out are written with
    // their defaults.
    TessellgroveParams params;
    const std::vector<plugin_kit::ParamMapEntry> map = params.param_map();
    for (const auto& [id, normalised] : preset.to_param_values()) {
        const plugin_kit::ParamMapEntry* entry = plugin_kit::find_param_entry(map, id);
        if (entry == nullptr) {
            // A value for an id missing from the map throws logic_error.
            throw std::logic_error("preset value for unknown parameter '" + std::string(id) + "'");
        }
        entry->param->set_normalized_value(normalised);
    }
    return plugin_kit::write_state_json(params, identity::version);
}

std::string preset_file(const TessellgrovePreset& preset) {
    const std::string state = preset_state(preset);
    const std::string info = meta_info_xml(preset.name, identity::name, identity::vst3_subcategories);
    return preset_container(identity::vst3_class_id, {Chunk{{'C', 'o', 'm', 'p'}, state},
                                                      Chunk{{'I', 'n', 'f', 'o'}, info}});
}

std::string preset_file_stem(std::string_view preset_name) {
    std::string stem;
    for (const char c : preset_name) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL and the path and wildcard characters become '_'; bytes from 0x80 up
        // are kept, so UTF-8 names pass through. "a/b:c" becomes "a_b_c".
        const bool refused = byte < 0x20 || byte == 0x7f || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        stem.push_back(refused ? '_' : c);
    }
    // Every leading dot becomes '_', so "..x" becomes "__x" and the stem never starts with a dot;
    // an empty name gives "_".
    for (char& c : stem) {
        if (c != '.') {
            break;
        }
        c = '_';
    }
    return stem.empty() ? std::string("_") : stem;
}

} // namespace tessellgrove::vstpreset
