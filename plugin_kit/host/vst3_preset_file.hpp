#pragma once
// Reading VST3 preset files (.vstpreset), as a host does before it hands the
// component state to a plug-in.
//
// The file: a 48-byte header ("VST3", int32 version, the class id as 32
// ASCII hex digits, int64 offset of the chunk list), chunk data, and the
// chunk list ("List", int32 count, then per chunk a 4-byte id, int64 offset
// and int64 size). Integers are little-endian. The "Comp" chunk holds the
// component state (IComponent::setState), "Cont" the controller's own state,
// "Info" XML meta information.

#include "plugin_kit/abi/vst3/base.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plugin_kit::host {

struct Vst3PresetChunk {
    std::string id;       // four characters
    std::string_view data; // within the parsed bytes
};

struct Vst3PresetFile {
    int32_t version = 0;
    vst3_abi::Uid class_id{};
    std::vector<Vst3PresetChunk> chunks; // in list order
    // The first chunk with `id`, or nullopt.
    std::optional<std::string_view> chunk(std::string_view id) const;
};

struct Vst3PresetParse {
    std::optional<Vst3PresetFile> file; // views into the bytes parsed
    std::string error;                  // why the bytes are not a preset file
};

// Parses a whole preset file held in `bytes`. Every offset and size is
// checked against the file; nothing is read outside it.
Vst3PresetParse parse_vst3_preset(std::string_view bytes);

} // namespace plugin_kit::host
