// The host's .vstpreset reader against hand-built files: a good one read
// chunk by chunk, and damaged ones refused with a reason instead of read
// outside the bytes.

#include "plugin_kit/host/vst3_preset_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using plugin_kit::host::parse_vst3_preset;

// Appends `value` as `width` bytes, lowest first; for example put_le(out, 55, 8) appends 0x37 and
// then seven zero bytes.
void put_le(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
    }
}

// Overwrites `width` bytes at `at` in place, lowest first, with no bounds check, so `at + width`
// must lie inside `bytes`; every damage below patches a field of good_file().
void patch_le(std::string& bytes, std::size_t at, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xffu);
    }
}

// "VST3", version 1, class id 000102..0F, a "Comp" chunk "{}" and an "Info"
// chunk "<x/>", then the list at offset 55.
std::string good_file() {
    // Header layout: magic at 0..3, version at 4..7, 32 hex digits of class id at 8..39, list
    // offset at 40..47, and chunk data from 48. The list entries follow at 55: count at 59..62,
    // then "Comp" with its offset at 67..74 and size at 75..82, then "Info". The whole file is 103
    // bytes.
    std::string out = "VST3";
    put_le(out, 1, 4);
    out += "000102030405060708090A0B0C0D0e0f";
    put_le(out, 55, 8);
    out += "{}";   // 48..49
    out += "<x/>"; // 50..53
    out += "!";    // padding: the list need not follow the data directly
    out += "List";
    put_le(out, 2, 4);
    out += "Comp";
    put_le(out, 48, 8);
    put_le(out, 2, 8);
    out += "Info";
    put_le(out, 50, 8);
    put_le(out, 4, 8);
    return out;
}

TEST(Vst3PresetFile, ReadsHeaderAndChunks) {
    const std::string bytes = good_file();
    const auto parsed = parse_vst3_preset(bytes);
    ASSERT_TRUE(parsed.file) << parsed.error;
    EXPECT_EQ(parsed.file->version, 1);
    for (std::size_t i = 0; i < 16; ++i) {
        // Byte i comes from hex digit pair i; the last two pairs "0e0f" are written in lower case.
        EXPECT_EQ(parsed.file->class_id[i], i) << "lower-case digits read too";
    }
    ASSERT_EQ(parsed.file->chunks.size(), 2u);
    EXPECT_EQ(parsed.file->chunk("Comp"), "{}");
    EXPECT_EQ(parsed.file->chunk("Info"), "<x/>");
    EXPECT_FALSE(parsed.file->chunk("Cont"));
}

struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* reason; // part of the error message
};

// Patched offsets refer to good_file(). Offset 54 points at the "!" padding, not at "List". A
// count of 3 asks for a third 20-byte entry past the end. Dropping the last byte cuts the "Info"
// size field short.
const Damage damages[] = {
    {"empty", [](std::string& b) { b.clear(); }, "48-byte header"},
    {"header cut short", [](std::string& b) { b.resize(47); }, "48-byte header"},
    {"wrong magic", [](std::string& b) { b[3] = '2'; }, "\"VST3\""},
    {"class id not hex", [](std::string& b) { b[20] = 'G'; }, "hexadecimal"},
    {"list offset inside header", [](std::string& b) { patch_le(b, 40, 10, 8); }, "outside the file"},
    {"list offset past end", [](std::string& b) { patch_le(b, 40, 1u << 20, 8); }, "outside the file"},
    {"list offset huge", [](std::string& b) { patch_le(b, 40, ~uint64_t{0}, 8); }, "outside the file"},
    {"no List at offset", [](std::string& b) { patch_le(b, 40, 54, 8); }, "\"List\""},
    {"count beyond entries", [](std::string& b) { patch_le(b, 59, 3, 4); }, "more than the file holds"},
    {"count negative", [](std::string& b) { patch_le(b, 59, 0xffffffffu, 4); }, "more than the file holds"},
    {"chunk offset past end", [](std::string& b) { patch_le(b, 67, 5000, 8); }, "outside the file"},
    {"chunk size past end", [](std::string& b) { patch_le(b, 75, ~uint64_t{0} - 10, 8); }, "outside the file"},
    {"list cut short", [](std::string& b) { b.resize(b.size() - 1); }, "more than the file holds"},
};

TEST(Vst3PresetFile, DamagedFilesAreRefusedWithAReason) {
    // Each damage starts from a fresh good file, so damages never add up.
    for (const Damage& damage : damages) {
        std::string bytes = good_file();
        damage.apply(bytes);
        const auto parsed = parse_vst3_preset(bytes);
        EXPECT_FALSE(parsed.file) << damage.name;
        EXPECT_NE(parsed.error.find(damage.reason), std::string::npos) << damage.name << ": " << parsed.error;
    }
}

} // namespace
