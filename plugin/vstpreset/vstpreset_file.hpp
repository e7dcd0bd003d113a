#pragma once
// The factory presets as VST3 preset files (.vstpreset), the container VST3
// hosts list in their preset browsers and load through IComponent::setState.
//
// Layout, all integers little-endian:
//
//   0   "VST3"                 header id
//   4   int32 1                format version
//   8   32 ASCII hex digits    the class id, its 16 bytes in order, upper case
//   40  int64                  offset of the chunk list
//   48  chunk data             "Comp": the component state exactly as the
//                              plug-in's getState writes it (our state JSON);
//                              "Info": XML meta information (preset name)
//   ..  "List", int32 count, then per chunk: 4-byte id, int64 offset, int64 size
//
// The state in "Comp" is the one an instance saves after the preset was
// loaded into it: every parameter set to the preset's normalised value, the
// way the editor applies a preset, then written as the state text.

#include "plugin/presets/tessellgrove_preset.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessellgrove::vstpreset {

// One chunk of a preset file: its 4-character id and its bytes.
struct Chunk {
    std::array<char, 4> id;
    std::string_view data;
};

// A whole preset file holding `chunks` in order, for the class `class_id`.
std::string preset_container(const std::array<uint8_t, 16>& class_id, std::initializer_list<Chunk> chunks);

// The class id as the header spells it: 32 upper-case hex digits.
std::string class_id_text(const std::array<uint8_t, 16>& class_id);

// The "Info" chunk: the preset's name, the plug-in's name and category, as
// XML attributes of a <MetaInfo> element.
std::string meta_info_xml(std::string_view preset_name, std::string_view plugin_name, std::string_view category);

// The state text an instance saves after loading `preset`.
std::string preset_state(const TessellgrovePreset& preset);

// The complete .vstpreset file of `preset`.
std::string preset_file(const TessellgrovePreset& preset);

// A file name for `preset_name` (without the ".vstpreset" suffix): the name
// itself, with path separators, characters file systems of other platforms
// refuse, control characters and leading dots replaced by '_'.
std::string preset_file_stem(std::string_view preset_name);

} // namespace tessellgrove::vstpreset
