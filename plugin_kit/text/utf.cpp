#include "plugin_kit/text/utf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace plugin_kit::text {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The code point at `text[pos]`, advancing `pos` past what it used.
char32_t decode_utf8(std::string_view text, size_t& pos) noexcept {
    const Utf8Step step = decode_utf8_at(text, pos);
    pos += step.length;
    return step.code_point;
}

} // namespace

Utf8Step decode_utf8_at(std::string_view text, size_t pos) noexcept {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // Second-byte bounds rule out overlong forms, surrogates and values
    // above U+10FFFF before any continuation is taken.
    size_t need = 0;
    char32_t cp = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacement, 1, false};
    }
    size_t used = 1;
    for (size_t k = 0; k < need; ++k) {
        if (pos + used >= text.size()) {
            return {replacement, used, false};
        }
        const uint8_t b = byte(pos + used);
        if (b < low || b > high) {
            return {replacement, used, false};
        }
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (b & 0x3Fu);
        ++used;
    }
    return {cp, used, true};
}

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


void copy_to_field(std::string_view text, char* field, size_t size) noexcept {
    if (field == nullptr || size == 0) {
        return;
    }
    // Character by character, so the cut never splits a sequence and the
    // field always holds valid UTF-8.
    size_t out = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8_at(text, pos);
        const size_t from = pos;
        pos += step.length;
        const size_t length = step.valid ? step.length : 3;
        if (out + length > size - 1) {
            break;
        }
        if (step.valid) {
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
            const char32_t next = (i + 1 < max_units) ? char32_t{text[i + 1]} : 0;
            if (next >= 0xDC00 && next <= 0xDFFF) {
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
