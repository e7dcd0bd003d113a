#pragma once
// plugin_kit's one UTF-8 <-> UTF-16 codec: UTF-8 into fixed-size 8-bit and
// UTF-16 record fields (CLAP and VST3) with truncation and a terminating
// zero, UTF-16 from a host or a plug-in back into UTF-8, and UTF-8 into a
// UTF-16 string. Malformed input becomes U+FFFD rather than an error: these
// are names and display texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace plugin_kit::text {

// Copies `text` (UTF-8) into `field`: at most size - 1 bytes, cut before a
// character that would not fit whole, zero-filled behind, so the field
// always ends in a zero and holds valid UTF-8. Malformed UTF-8 bytes
// become U+FFFD.
void copy_to_field(std::string_view text, char* field, size_t size) noexcept;

// Writes `text` (UTF-8) as UTF-16 into `field`: at most size - 1 code units,
// never half a surrogate pair, zero-filled behind. Malformed UTF-8 bytes
// become U+FFFD.
void copy_to_field(std::string_view text, char16_t* field, size_t size) noexcept;

// The zero-terminated UTF-16 text at `text` as UTF-8, reading at most
// `max_units` code units. Unpaired surrogates become U+FFFD.
std::string to_utf8(const char16_t* text, size_t max_units);

// `text` (UTF-8) as UTF-16. Malformed UTF-8 bytes become U+FFFD.
std::u16string to_utf16(std::string_view text);

template <size_t N>
void copy_to_field(std::string_view text, char (&field)[N]) noexcept {
    copy_to_field(text, field, N);
}

template <size_t N>
void copy_to_field(std::string_view text, char16_t (&field)[N]) noexcept {
    copy_to_field(text, field, N);
}

} // namespace plugin_kit::text
