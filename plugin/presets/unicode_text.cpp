/*
 * Text helpers that walk UTF-8 one step at a time with decode_utf8_at, advancing by each step's
 * length, and classify code points by binary search over the sorted, non-overlapping range tables.
 * Validation, lossy copying, percent-escaping and trimming work directly on the bytes, while
 * lower-casing first decodes the whole text into code points, because the Final_Sigma rule needs
 * context on both sides of a sigma. Lower-casing looks a code point up in the multi-code-point
 * table first and in the single-code-point table second; anything found in neither passes through
 * unchanged.
 */
#include "plugin/presets/unicode_text.hpp"

#include "plugin/presets/unicode_tables.hpp"
#include "plugin_kit/text/utf.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessellgrove {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

using plugin_kit::text::append_utf8;
using plugin_kit::text::decode_utf8_at;
using plugin_kit::text::Utf8Step;

// Pushes each step's code_point whether or not the step is valid, so the value an ill-formed
// sequence yields comes from decode_utf8_at.
std::vector<char32_t> decode_lossy(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step d = decode_utf8_at(text, pos);
        out.push_back(d.code_point);
        pos += d.length;
    }
    return out;
}

// upper_bound finds the first range starting after c, so only the range just before it can contain
// c. Example with ranges {0x09-0x0D},{0x20-0x20}: c=0x0B steps back to the first range and is
// inside it; c=0x10 fails the last check; c=0x05 leaves it at the start, giving false. An empty
// table also gives false.
bool in_ranges(const unicode_tables::CodePointRange* ranges, std::size_t count, char32_t c) noexcept {
    const auto* end = ranges + count;
    const auto* it = std::upper_bound(ranges, end, c,
        [](char32_t value, const unicode_tables::CodePointRange& r) { return value < r.first; });
    if (it == ranges) {
        return false;
    }
    --it;
    return c >= it->first && c <= it->last;
}

bool is_cased(char32_t c) noexcept {
    return in_ranges(unicode_tables::cased, unicode_tables::cased_size, c);
}

bool is_case_ignorable(char32_t c) noexcept {
    return in_ranges(unicode_tables::case_ignorable, unicode_tables::case_ignorable_size, c);
}

// Final_Sigma: a capital sigma preceded by a cased letter (skipping case-
// ignorable code points) and not followed by one becomes final sigma.
template <typename It>
bool case_ignorable_then_cased(It first, It last) noexcept {
    // Skips case-ignorable code points and tests only the first code point that is not one;
    // running off the end counts as no cased neighbour.
    const auto it = std::find_if_not(first, last, [](char32_t c) { return is_case_ignorable(c); });
    return it != last && is_cased(*it);
}

} // namespace

bool is_unicode_whitespace(char32_t c) noexcept {
    return in_ranges(unicode_tables::white_space, unicode_tables::white_space_size, c);
}

// Control here means C0 below 0x20, DEL, and C1 0x80 to 0x9F.
bool is_invisible_code_point(char32_t c) noexcept {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    return control || is_unicode_whitespace(c) ||
           in_ranges(unicode_tables::default_ignorable, unicode_tables::default_ignorable_size, c);
}

// Empty text gives false; the first ill-formed step ends the scan with true.
bool has_visible_character(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step d = decode_utf8_at(text, pos);
        if (!d.valid || !is_invisible_code_point(d.code_point)) {
            return true;
        }
        pos += d.length;
    }
    return false;
}

// Empty text counts as valid.
bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step d = decode_utf8_at(text, pos);
        if (!d.valid) {
            return false;
        }
        pos += d.length;
    }
    return true;
}

// Valid steps copy their original bytes rather than re-encoding, and each invalid step yields
// exactly one U+FFFD, so how many bytes share one replacement is set by decode_utf8_at's step
// length.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step d = decode_utf8_at(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            append_utf8(out, replacement_character);
        }
        pos += d.length;
    }
    return out;
}

// Escaping '%' keeps the output unambiguous: an input "%41" becomes "%2541", so a "%XX" in the
// result always stands for one escaped byte. A byte 0xFF becomes "%FF" (high nibble 15, low nibble
// 15).
std::string percent_escape_ill_formed_utf8(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    const auto escape = [&](char byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0x0F]);
    };
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step d = decode_utf8_at(bytes, pos);
        for (std::size_t i = pos; i < pos + d.length; ++i) {
            if (!d.valid || bytes[i] == '%') {
                escape(bytes[i]);
            } else {
                out.push_back(bytes[i]);
            }
        }
        pos += d.length;
    }
    return out;
}

// Returns a view into text, so it must not outlive the string it came from. Example: bytes 'a',
// C2, A0 (a then U+00A0): the back loop starts at 2, steps over continuation byte A0 to 1, decodes
// two bytes ending exactly at 3, finds White_Space and sets end to 1, giving "a".
std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step d = decode_utf8_at(text, begin);
        if (!d.valid || !is_unicode_whitespace(d.code_point)) {
            break;
        }
        begin += d.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence: at most four bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0u) == 0x80u) {
            --start;
        }
        const Utf8Step d = decode_utf8_at(text, start);
        // The decoded sequence must end exactly at end; a stray run of continuation bytes fails
        // this and stops the trimming. start never drops below begin, so the two loops never
        // cross.
        if (!d.valid || start + d.length != end || !is_unicode_whitespace(d.code_point)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string to_unicode_lower(std::string_view text) {
    const std::vector<char32_t> cps = decode_lossy(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t c = cps[i];
        // 0x03A3 is capital sigma; it becomes final sigma 0x03C2 only with a cased letter before
        // it and none after it, and small sigma 0x03C3 otherwise.
        if (c == 0x03A3) {
            // rbegin() + (size - i) points at cps[i-1] and walks backwards; e.g. size 5, i 2 gives
            // rbegin()+3, index 1.
            const bool final_sigma =
                case_ignorable_then_cased(cps.rbegin() + static_cast<std::ptrdiff_t>(cps.size() - i),
                                          cps.rend()) &&
                !case_ignorable_then_cased(cps.begin() + static_cast<std::ptrdiff_t>(i + 1), cps.end());
            append_utf8(out, final_sigma ? char32_t{0x03C2} : char32_t{0x03C3});
            continue;
        }
        // The multi-code-point table is searched before the single one, so its entries win.
        const auto* full_end = unicode_tables::lower_full + unicode_tables::lower_full_size;
        const auto* full = std::lower_bound(unicode_tables::lower_full, full_end, c,
            [](const unicode_tables::FullMapping& m, char32_t value) { return m.from < value; });
        if (full != full_end && full->from == c) {
            for (std::size_t k = 0; k < full->count; ++k) {
                append_utf8(out, full->to[k]);
            }
            continue;
        }
        const auto* simple_end = unicode_tables::lower_simple + unicode_tables::lower_simple_size;
        const auto* simple = std::lower_bound(unicode_tables::lower_simple, simple_end, c,
            [](const unicode_tables::SimpleMapping& m, char32_t value) { return m.from < value; });
        append_utf8(out, (simple != simple_end && simple->from == c) ? simple->to : c);
    }
    return out;
}

} // namespace tessellgrove
