/*
 * Converts between numbers and their display text without any locale. White space is trimmed by
 * matching ASCII and UTF-8 byte sequences, numbers are read whole with std::from_chars, and
 * numbers are written with std::to_chars. The formatters namespace wraps these helpers in
 * closures: the value-to-text ones print through format_decimal, and the text-to-value ones trim,
 * strip a unit suffix and read through parse_decimal_float, so each reader accepts what its
 * counterpart prints.
 */
#include "plugin_kit/params/value_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace plugin_kit {

namespace {

// Byte length of the white-space character that starts `text`, 0 if none.
std::size_t leading_white_space(std::string_view text) noexcept {
    // An empty text has no first character, and this early return also keeps b(0) inside the view.
    if (text.empty()) {
        return 0;
    }
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c0 = b(0);
    // ASCII white space is the blank plus the control range from tab to carriage return (tab, line
    // feed, vertical tab, form feed, carriage return).
    if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) {
        return 1;
    }
    // Each multi-byte test checks the size first, so b never reads past the end of the view.
    if (text.size() >= 2 && c0 == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    if (text.size() >= 3) {
        const unsigned char c1 = b(1);
        const unsigned char c2 = b(2);
        if (c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) {
            return 3; // U+1680
        }
        if (c0 == 0xE2 && c1 == 0x80 &&
            ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
        }
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) {
            return 3; // U+205F
        }
        if (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80) {
            return 3; // U+3000
        }
    }
    return 0;
}

// Byte length of the white-space character that ends `text`, 0 if none.
std::size_t trailing_white_space(std::string_view text) noexcept {
    // Tries the last 1, 2 and 3 bytes and accepts a suffix only when leading_white_space reads it
    // as one character of exactly that length; for a text ending in the bytes C2 A0, the 1-byte
    // suffix fails and the 2-byte one matches, giving 2.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
        if (leading_white_space(text.substr(text.size() - len)) == len) {
            return len;
        }
    }
    return 0;
}

} // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
    // Removes one character per pass until the start is no longer white space; a text made only of
    // white space ends up empty.
    while (const std::size_t n = leading_white_space(text)) {
        text.remove_prefix(n);
    }
    while (const std::size_t n = trailing_white_space(text)) {
        text.remove_suffix(n);
    }
    return text;
}

std::optional<float> parse_decimal_float(std::string_view text) noexcept {
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    if (first == last) {
        return std::nullopt;
    }
    // std::from_chars takes no leading '+'; accept exactly one before the number.
    if (*first == '+') {
        ++first;
        // A second sign after the '+' is refused, so "++1" and "+-1" fail instead of reaching
        // from_chars, which would read "-1".
        if (first == last || *first == '+' || *first == '-') {
            return std::nullopt;
        }
    }
    float value = 0.0f;
    // The general format takes both fixed and exponent forms; it also takes the inf and nan
    // spellings, which the isfinite test below refuses.
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range && ptr == last) {
        // Either beyond the float range (rejected) or so small it underflows
        // (reads as a signed zero). The double reading tells which.
        double wide = 0.0;
        // On result_out_of_range from_chars leaves `value` untouched, so the text is read again as
        // a double: "1e-50" gives 1e-50 and returns 0.0f, "-1e-50" returns -0.0f, "1e40" is at
        // least 1 and fails, and "1e400" overflows the double too and fails.
        const auto [wptr, wec] = std::from_chars(first, last, wide, std::chars_format::general);
        if (wec == std::errc{} && wptr == last && std::fabs(wide) < 1.0) {
            return std::signbit(wide) ? -0.0f : 0.0f;
        }
        return std::nullopt;
    }
    // Trailing characters, as in "2.5x", leave ptr short of last and fail.
    if (ec != std::errc{} || ptr != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<int32_t> parse_decimal_int32(std::string_view text) noexcept {
    const char* first = text.data();
    const char* const last = text.data() + text.size();
    if (first == last) {
        return std::nullopt;
    }
    if (*first == '+') {
        ++first;
        // Unlike the float reader, this requires a digit right after the '+', which refuses "+"
        // alone and "+-3"; a leading '-' is left to from_chars.
        if (first == last || *first < '0' || *first > '9') {
            return std::nullopt;
        }
    }
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value, 10);
    // "2147483648" gives result_out_of_range; "1.5" stops at the '.' and fails on ptr.
    if (ec != std::errc{} || ptr != last) {
        return std::nullopt;
    }
    return value;
}

float round_half_away(float value) noexcept {
    return std::round(value);
}

std::string format_decimal(float value, int decimals) {
    // The clamp bounds the output: FLT_MAX's 39 integer digits, a sign, a point and 30 decimals
    // take 71 of the 80 bytes.
    decimals = std::clamp(decimals, 0, 30);
    // The comparison is true for -0.0 as well, so both zeros print as "0", "0.0" and so on.
    if (value == 0.0f) {
        value = 0.0f; // drops the sign of -0.0
    }
    // Up to 39 integer digits for FLT_MAX, a sign, a point and the decimals.
    char buffer[80];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A conversion failure yields an empty string, not an exception.
    if (ec != std::errc{}) {
        return {};
    }
    return std::string(buffer, ptr);
}

std::string format_int(int32_t value) {
    char buffer[16];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 16 bytes always hold a 32-bit integer
    return std::string(buffer, ptr);
}

namespace formatters {

FloatToText v2s_rounded(int decimals) {
    float scale = 1.0f;
    // scale is 10^decimals, built by repeated multiplication; decimals of 0 or less leave it at 1.
    for (int i = 0; i < decimals; ++i) {
        scale *= 10.0f;
    }
    return [decimals, scale](float value) {
        // With 2 decimals, 0.125 becomes 12.5, rounds to 13 and gives 0.13, printed "0.13"; -0.004
        // becomes -0.4, rounds to -0 and prints "0.00".
        const float rounded = round_half_away(value * scale) / scale;
        return format_decimal(rounded == 0.0f ? 0.0f : rounded, decimals);
    };
}

FloatToText v2s_percentage(int decimals) {
    // With 0 decimals, 0.75 prints "75".
    return [decimals](float value) { return format_decimal(value * 100.0f, decimals); };
}

FloatToText v2s_hz_then_khz(int decimals) {
    return [decimals](float value) {
        // 440 prints "440 Hz"; 1500 with 0 decimals prints "1.5 kHz", because the kHz branch
        // always keeps at least one decimal.
        if (value < 1000.0f) {
            return format_decimal(value, decimals) + " Hz";
        }
        return format_decimal(value / 1000.0f, std::max(decimals, 1)) + " kHz";
    };
}

TextToFloat s2v_percentage() {
    return [](std::string_view text) -> std::optional<float> {
        text = trim_white_space(text);
        // Strips blanks and percent signs in any mix from the end, so "75 %" and "75%%" both leave
        // "75"; a tab before the sign stays and makes the read fail.
        while (!text.empty() && (text.back() == ' ' || text.back() == '%')) {
            text.remove_suffix(1);
        }
        const std::optional<float> percent = parse_decimal_float(text);
        if (!percent) {
            return std::nullopt;
        }
        // "75" reads as 75 and returns 0.75.
        return *percent / 100.0f;
    };
}

TextToFloat s2v_hz_then_khz() {
    return [](std::string_view text) -> std::optional<float> {
        text = trim_white_space(text);
        constexpr std::string_view khz = " kHz";
        constexpr std::string_view hz = " Hz";
        // Only one " kHz" is removed, so "1 kHz kHz" leaves text that fails to read; "1.2kHz"
        // without the blank is not matched here.
        if (text.ends_with(khz)) {
            text.remove_suffix(khz.size());
            const std::optional<float> thousands = parse_decimal_float(text);
            if (!thousands) {
                return std::nullopt;
            }
            return *thousands * 1000.0f; // beyond the float range: inf, refused by the caller
        }
        // "440 Hz Hz" reads as 440; "440Hz" keeps "Hz" and fails.
        while (text.ends_with(hz)) {
            text.remove_suffix(hz.size());
        }
        return parse_decimal_float(text);
    };
}

} // namespace formatters

} // namespace plugin_kit
