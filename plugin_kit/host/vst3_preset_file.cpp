/*
 * Parses a whole .vstpreset held in memory into its version, class id and chunk list. The header
 * comes first, then the chunk list at the offset the header names, then each entry's offset and
 * size are checked against the file length, so malformed input yields an error string rather than
 * a read past the end. Each chunk's data is a view into the caller's bytes, which must outlive the
 * result; chunk() then picks the first entry with a given id.
 */
#include "plugin_kit/host/vst3_preset_file.hpp"

namespace plugin_kit::host {
namespace {

// 4 bytes "VST3" + 4 version + 32 hex digits + 8 list offset = 48.
constexpr std::size_t header_size = 48;
// Each list entry holds a 4-byte id, an 8-byte offset and an 8-byte size.
constexpr std::size_t list_entry_size = 4 + 8 + 8;

// Little-endian: byte i is shifted by 8*i, so bytes 0x30 0x01 read as 0x0130 = 304. Callers must
// already have checked that at + width lies within bytes.
uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// Upper- and lower-case digits are accepted; anything else returns nullopt, so the parse fails.
std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string_view> Vst3PresetFile::chunk(std::string_view id) const {
    for (const Vst3PresetChunk& c : chunks) {
        if (c.id == id) {
            return c.data;
        }
    }
    return std::nullopt;
}

Vst3PresetParse parse_vst3_preset(std::string_view bytes) {
    const auto fail = [](std::string why) { return Vst3PresetParse{std::nullopt, std::move(why)}; };
    if (bytes.size() < header_size) {
        return fail("shorter than the 48-byte header");
    }
    if (bytes.substr(0, 4) != "VST3") {
        return fail("does not start with \"VST3\"");
    }
    Vst3PresetFile file;
    file.version = static_cast<int32_t>(read_le(bytes, 4, 4));
    // The 16 id bytes come from the 32 digits at bytes 8 to 39, high digit first, so "A3" becomes
    // 0xA3.
    for (std::size_t i = 0; i < file.class_id.size(); ++i) {
        const auto high = hex_digit(bytes[8 + 2 * i]);
        const auto low = hex_digit(bytes[8 + 2 * i + 1]);
        if (!high || !low) {
            return fail("the class id is not 32 hexadecimal digits");
        }
        file.class_id[i] = static_cast<uint8_t>((*high << 4) | *low);
    }
    const uint64_t list_offset = read_le(bytes, 40, 8);
    // list_offset > size is tested before the subtraction, so it cannot wrap; 8 bytes must remain
    // for "List" and the count.
    if (list_offset < header_size || list_offset > bytes.size() || bytes.size() - list_offset < 8) {
        return fail("the chunk list offset " + std::to_string(list_offset) + " lies outside the file");
    }
    const auto list_at = static_cast<std::size_t>(list_offset);
    if (bytes.substr(list_at, 4) != "List") {
        return fail("no \"List\" at the chunk list offset");
    }
    const uint64_t count = read_le(bytes, list_at + 4, 4);
    // Dividing the remaining bytes avoids multiplying count, which could overflow: with 28 bytes
    // after list_at, (28 - 8) / 20 allows at most 1 entry.
    if (count > (bytes.size() - list_at - 8) / list_entry_size) {
        return fail("the chunk list announces " + std::to_string(count) + " entries, more than the file holds");
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = list_at + 8 + i * list_entry_size;
        const uint64_t offset = read_le(bytes, at + 4, 8);
        const uint64_t size = read_le(bytes, at + 12, 8);
        // offset is tested first so size - offset cannot wrap; a zero-size chunk ending exactly at
        // the file end is accepted.
        if (offset > bytes.size() || size > bytes.size() - offset) {
            return fail("chunk " + std::to_string(i) + " lies outside the file");
        }
        // Duplicate ids are kept in list order; chunk() returns the first of them.
        file.chunks.push_back({std::string(bytes.substr(at, 4)),
                               bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size))});
    }
    return {std::move(file), {}};
}

} // namespace plugin_kit::host
