#include "plugin/presets/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessellgrove {
namespace {

TEST(UnicodeLower, FullMappingAndFinalSigma) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Ambient WASH", "ambient wash"},
        {"ÀÉÎÕÜ", "àéîõü"},
        {"İstanbul", "i\xCC\x87stanbul"},      // U+0130 lower-cases to two code points
        {"ΣΑΣ", "σας"},                           // final sigma at the end of a word
        {"Σ", "σ"},                               // alone: not final
        {"ΑΣ Β", "ας β"},
        {"ΑΣ.", "ας."},
        {"Α'Σ'", "α'ς'"},                         // case-ignorable quote is skipped
        {"ΑΣΒ", "ασβ"},                           // followed by a letter: not final
        {"ẞ", "ß"},
        {"ǅ", "ǆ"},
        {"Ⅻ", "ⅻ"},                              // letter-like numerals have mappings
        {"ＡＢＣ", "ａｂｃ"},
        {"𐐀", "𐐨"},                              // outside the BMP
        {"ß", "ß"},
        {"日本", "日本"},
        {"\xff" "A", "\xEF\xBF\xBD" "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_unicode_lower(c.in), c.out) << c.in;
    }
}

TEST(UnicodeTrim, WhiteSpaceProperty) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  Pad  ", "Pad"},
        {"\t\n\v\f\r x \x1c", "x \x1c"},               // U+001C is not White_Space
        {"\xC2\xA0Pad\xE2\x80\x83", "Pad"},            // NBSP, EM SPACE
        {"\xE3\x80\x80" "a b" "\xE2\x80\xA8", "a b"},  // IDEOGRAPHIC SPACE, LINE SEPARATOR
        {"\xC2\x85x\xE2\x80\xAF", "x"},                // NEL, NARROW NBSP
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},      // ZERO WIDTH SPACE is not White_Space
        {"\xE1\xA0\x8E" "x", "\xE1\xA0\x8E" "x"},      // MONGOLIAN VOWEL SEPARATOR (no longer White_Space)
        {"   ", ""},
        {"", ""},
        {" \xff ", "\xff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(trim_unicode_whitespace(c.in)), c.out) << c.in;
    }
}

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xff", r},
        {"a\x80" "b", "a" + r + "b"},
        {"\xE2\x82", r},                      // truncated three-byte sequence
        {"\xE2\x82" "A", r + "A"},
        {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
        {"\xC0\xAF", r + r},                  // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// A name shows something when any code point is not white space, not a
// default-ignorable (zero-width, joiners, BOM, soft hyphen, fillers) and not
// a control; bytes that are not UTF-8 show as U+FFFD, so they count.
TEST(VisibleCharacters, InvisibleCodePointsShowNothing) {
    const struct {
        std::string text;
        bool visible;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"\xC2\x85", false},                   // U+0085 NEL (White_Space, not trimmed by JavaScript)
        {"\xC2\xA0", false},                   // U+00A0 no-break space
        {"\xE3\x80\x80", false},               // U+3000 ideographic space
        {"\xE2\x80\x8B", false},               // U+200B zero-width space (not White_Space)
        {"\xE2\x80\x8D\xE2\x81\xA0", false},   // U+200D joiner, U+2060 word joiner
        {"\xEF\xBB\xBF", false},               // U+FEFF byte-order mark
        {"\xC2\xAD", false},                   // U+00AD soft hyphen
        {"\xE1\xA0\x8E", false},               // U+180E Mongolian vowel separator
        {"\xE3\x85\xA4", false},               // U+3164 Hangul filler
        {"\xEF\xB8\x8F", false},               // U+FE0F variation selector
        {"\x01\x7F\xC2\x9F\t\n\r", false},     // controls
        {" \xE2\x80\x8B\xC2\x85 ", false},
        {"A", true},
        {"\xE2\x80\x8B" "A", true},
        {"_", true},
        {".", true},
        {"\xE2\x98\x95", true},                // U+2615 hot beverage
        {"\xCC\x81", true},                    // a lone combining accent still draws
        {"\xFF", true},                        // ill-formed: shown as U+FFFD
        {" \xED\xA0\x80 ", true},              // an encoded surrogate: ill-formed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_visible_character(c.text), c.visible) << testing::PrintToString(c.text);
    }
}

// The escape keeps well-formed text, marks "%" and each byte of an
// ill-formed sequence, so distinct byte strings never share a result even
// where their lossy forms agree.
TEST(PercentEscape, IllFormedBytesAndPercentSigns) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Lead", "Lead"},
        {"Café ☕", "Café ☕"},
        {"100%", "100%25"},
        {"%FF", "%25FF"},
        {"A\xFF", "A%FF"},
        {"A\xFE", "A%FE"},
        {"A\xEF\xBF\xBD", "A\xEF\xBF\xBD"},      // a real U+FFFD stays
        {"\xE2\x82", "%E2%82"},                  // truncated sequence: each byte
        {"\xC0\xAF", "%C0%AF"},                  // overlong
        {"x\xED\xA0\x80y", "x%ED%A0%80y"},       // encoded surrogate
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string escaped = percent_escape_ill_formed_utf8(c.in);
        EXPECT_EQ(escaped, c.out) << testing::PrintToString(c.in);
        EXPECT_TRUE(is_valid_utf8(escaped));
    }
    EXPECT_EQ(utf8_lossy("A\xFF"), utf8_lossy("A\xFE"));
    EXPECT_NE(percent_escape_ill_formed_utf8("A\xFF"), percent_escape_ill_formed_utf8("A\xFE"));
}

} // namespace
} // namespace tessellgrove
