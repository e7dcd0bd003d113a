/*
 * Converts text between UTF-8 and UTF-16, into growable strings or into fixed-size zero-terminated
 * fields. Every UTF-8 reader pulls one code point at a time from decode_utf8. That function turns
 * each malformed byte into U+FFFD and moves on by one byte, so a bad sequence never swallows the
 * valid text after it. UTF-16 writers split code points above U+FFFF into surrogate pairs. to_utf8
 * joins pairs back into one code point, replaces unpaired halves and re-encodes through
 * append_utf8.
 */
#include "plugin_kit/text/utf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plugin_kit::text {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one UTF-8 sequence at `text[pos]`, advancing `pos`. Overlong
// forms, surrogates, values above U+10FFFF and cut sequences decode as
// U+FFFD, consuming one byte.
char32_t decode_utf8(std::string_view text, size_t& pos) noexcept {
    // Reading through uint8_t makes bytes of 0x80 and above compare as unsigned whatever the
    // signedness of char.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1Fu;
        min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0Fu;
        min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07u;
        min = 0x10000;
    } else {
        ++pos;
        return replacement;
    }
    if (pos + length > text.size()) {
        ++pos;
        return replacement;
    }
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return replacement;
        }
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // The minimum rejects overlong forms. C0 AF decodes to 0x2F, below 0x80, so it gives U+FFFD
    // for one byte, and AF alone then gives a second. ED A0 80 decodes to the surrogate 0xD800 and
    // likewise yields three replacements.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return replacement;
    }
    pos += length;
    return cp;
}

// Callers pass only values up to U+10FFFF, so four bytes is the longest form written.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

void copy_to_field(std::string_view text, char* field, size_t size) noexcept {
    if (field == nullptr || size == 0) {
        return;
    }
    // Character by character, so the cut never splits a sequence and the
    // field always holds valid UTF-8.
    size_t out = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t from = pos;
        const char32_t cp = decode_utf8(text, pos);
        // decode_utf8 returns U+FFFD both for one bad byte and for a genuine EF BF BD; the three
        // consumed bytes tell the genuine one apart.
        const bool as_is = cp != replacement || pos - from == 3; // a malformed byte decodes as one
        const size_t length = as_is ? pos - from : 3;
        // One slot stays for the terminator. With size 4, "€a" copies the three bytes of € and
        // stops before 'a'.
        if (out + length > size - 1) {
            break;
        }
        if (as_is) {
            std::memcpy(field + out, text.data() + from, length);
        } else {
            std::memcpy(field + out, "\xEF\xBF\xBD", length); // U+FFFD
        }
        out += length;
    }
    std::memset(field + out, 0, size - out);
}

void copy_to_field(std::string_view text, char16_t* field, size_t size) noexcept {
    if (field == nullptr || size == 0) {
        return;
    }
    size_t out = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decode_utf8(text, pos);
        if (cp < 0x10000) {
            if (out + 1 > size - 1) {
                break;
            }
            field[out++] = static_cast<char16_t>(cp);
        } else {
            // A pair is written only when both units fit, so the field never ends in half a pair.
            if (out + 2 > size - 1) {
                break;
            }
            const char32_t v = cp - 0x10000;
            field[out++] = static_cast<char16_t>(0xD800 + (v >> 10));
            field[out++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    std::fill(field + out, field + size, char16_t{0});
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decode_utf8(text, pos);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

std::string to_utf8(const char16_t* text, size_t max_units) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (size_t i = 0; i < max_units && text[i] != 0; ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate in the last allowed unit is treated as unpaired, so nothing past
            // max_units is read.
            const char32_t next = (i + 1 < max_units) ? char32_t{text[i + 1]} : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // For example, D83C DFB9 gives 0x10000 + (0x3C << 10) + 0x3B9 = 0x1F3B9.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
            append_utf8(out, replacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

} // namespace plugin_kit::text
