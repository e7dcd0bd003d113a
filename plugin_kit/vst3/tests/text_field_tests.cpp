// Texts the adapter hands to a host in fixed-size fields: the factory and
// class records (8-bit and UTF-16), parameter titles and units, and value
// texts. However long the text, a field must hold the longest run of whole
// characters that fits before its terminating zero: never part of a UTF-8
// sequence, never half a surrogate pair.

#include "test_host.hpp"

#include "plugin_kit/params/param_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vst3_test;

// The code point of a well-formed UTF-8 sequence at `text[pos]` and its
// length; nullopt for anything malformed (overlong, surrogate, cut, beyond
// U+10FFFF, a stray continuation byte).
std::optional<std::pair<char32_t, size_t>> utf8_at(std::string_view text, size_t pos) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = b(pos);
    size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        return std::pair<char32_t, size_t>{lead, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
    } else {
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((b(pos + i) & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        cp = (cp << 6) | (b(pos + i) & 0x3Fu);
    }
    const char32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair<char32_t, size_t>{cp, length};
}

// The code points of well-formed UTF-8, or nullopt.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    for (size_t pos = 0; pos < text.size();) {
        const auto at = utf8_at(text, pos);
        if (!at) {
            return std::nullopt;
        }
        out.push_back(at->first);
        pos += at->second;
    }
    return out;
}

// The code points of UTF-16 without lone surrogates, or nullopt.
std::optional<std::u32string> decode(std::u16string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
size_t utf16_length(char32_t cp) { return cp < 0x10000 ? 1 : 2; }

// The longest run of `text`'s first characters whose encoding fits in
// `room` code units.
std::u32string longest_fitting(const std::u32string& text, size_t room, size_t (*length)(char32_t)) {
    std::u32string out;
    size_t used = 0;
    for (const char32_t cp : text) {
        if (used + length(cp) > room) {
            break;
        }
        used += length(cp);
        out.push_back(cp);
    }
    return out;
}

// An 8-bit field of `text`: valid UTF-8, then zeros to the end, and the
// longest run of whole characters of `text` that fits (when `text` is
// well-formed).
template <size_t N>
void expect_cut(const char (&field)[N], std::string_view text, const char* what) {
    const std::string_view held(field, std::char_traits<char>::length(field));
    ASSERT_LT(held.size(), N) << what;
    for (size_t i = held.size(); i < N; ++i) {
        ASSERT_EQ(field[i], 0) << what << ": byte " << i;
    }
    const auto got = decode(held);
    ASSERT_TRUE(got) << what << ": not valid UTF-8";
    if (const auto whole = decode(text)) {
        EXPECT_EQ(*got, longest_fitting(*whole, N - 1, utf8_length)) << what << " (" << N << " bytes)";
    }
}

// A UTF-16 field of `text`: no lone surrogate, zeros to the end, and the
// longest run of whole characters that fits.
template <size_t N>
void expect_cut(const char16 (&field)[N], std::string_view text, const char* what) {
    size_t n = 0;
    while (n < N && field[n] != 0) {
        ++n;
    }
    ASSERT_LT(n, N) << what;
    for (size_t i = n; i < N; ++i) {
        ASSERT_EQ(field[i], 0) << what << ": unit " << i;
    }
    const auto got = decode(std::u16string_view(reinterpret_cast<const char16_t*>(field), n));
    ASSERT_TRUE(got) << what << ": a lone surrogate";
    if (const auto whole = decode(text)) {
        EXPECT_EQ(*got, longest_fitting(*whole, N - 1, utf16_length)) << what << " (" << N << " units)";
    }
}

// Texts whose multi-byte characters straddle every field's last place: for
// each field size, ASCII runs ending one to four units short of the last
// byte or unit before the zero, followed by characters of two, three and
// four UTF-8 bytes (the last one a surrogate pair in UTF-16); whole texts
// of one such character; and malformed UTF-8, which must come out valid.
std::vector<std::string> cut_texts() {
    std::vector<std::string> texts;
    const std::string_view wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}; // é € 😀
    for (const size_t size : {32u, 64u, 128u, 256u}) {
        for (const std::string_view c : wide) {
            for (size_t short_by = 1; short_by <= 5; ++short_by) {
                std::string text(size - short_by, 'x');
                for (int i = 0; i < 6; ++i) {
                    text += c;
                }
                texts.push_back(std::move(text));
            }
        }
    }
    for (const std::string_view c : wide) {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text += c;
        }
        texts.push_back(text);
        texts.push_back("a" + text);
        texts.push_back("ab" + text);
    }
    texts.push_back(std::string(62, 'x') + "\xC3");        // cut off in the input already
    texts.push_back(std::string(60, 'x') + "\xFF\xFE\xC3"); // bytes that are never UTF-8
    texts.push_back("\xED\xA0\x80 surrogate, \xC0\xAF overlong");
    return texts;
}

TEST(Vst3TextFields, ClassAndFactoryRecordsCutOnCharacterBoundaries) {
    for (const std::string& text : cut_texts()) {
        Vst3Descriptor d = test_descriptor;
        d.name = text;
        d.vendor = text;
        d.version = text;
        d.url = text;
        d.email = text;
        d.subcategories = text;
        d.sdk_version = text;
        IPluginFactory3* f = create_vst3_factory(d);
        ASSERT_NE(f, nullptr);
        SCOPED_TRACE(testing::Message() << text.size() << "-byte text starting \"" << text.substr(0, 8) << "\"");

        PFactoryInfo info{};
        ASSERT_EQ(f->vtbl->get_factory_info(f, &info), kResultOk);
        expect_cut(info.vendor, text, "factory vendor");
        expect_cut(info.url, text, "factory url");
        expect_cut(info.email, text, "factory email");

        PClassInfo c1{};
        ASSERT_EQ(f->vtbl->get_class_info(f, 0, &c1), kResultOk);
        expect_cut(c1.name, text, "class name");

        PClassInfo2 c2{};
        ASSERT_EQ(f->vtbl->get_class_info2(f, 0, &c2), kResultOk);
        expect_cut(c2.name, text, "class2 name");
        expect_cut(c2.sub_categories, text, "class2 subcategories");
        expect_cut(c2.vendor, text, "class2 vendor");
        expect_cut(c2.version, text, "class2 version");
        expect_cut(c2.sdk_version, text, "class2 sdk version");

        PClassInfoW cw{};
        ASSERT_EQ(f->vtbl->get_class_info_unicode(f, 0, &cw), kResultOk);
        expect_cut(cw.name, text, "unicode class name");
        expect_cut(cw.sub_categories, text, "unicode class subcategories");
        expect_cut(cw.vendor, text, "unicode class vendor");
        expect_cut(cw.version, text, "unicode class version");
        expect_cut(cw.sdk_version, text, "unicode class sdk version");
        f->vtbl->release(f);
    }
}

// A plug-in whose parameter names, unit and option name are the text under test.
std::string parameter_text;

struct TextParams final : Params {
    FloatParam level{parameter_text, 0.5f, FloatRange::linear(0.0f, 1.0f), [] {
                         FloatParamOptions o;
                         o.unit = parameter_text;
                         return o;
                     }()};
    EnumParam choice{parameter_text, 0, {parameter_text, "other"}};
    std::vector<ParamMapEntry> param_map() override { return {{"level", &level, ""}, {"choice", &choice, ""}}; }
};

class TextPlugin final : public Plugin {
public:
    std::shared_ptr<Params> params() const override { return params_; }
    bool initialize(const AudioIOLayout&, const BufferConfig&) override { return true; }
    void reset() override {}
    void deactivate() override {}
    ProcessStatus process(AudioBuffer&, const Transport&) override { return ProcessStatus::Normal; }

private:
    std::shared_ptr<TextParams> params_ = std::make_shared<TextParams>();
};

TEST(Vst3TextFields, ParameterTitlesUnitsAndValueTextsCutOnCharacterBoundaries) {
    Vst3Descriptor d = test_descriptor;
    d.create_plugin = [] { return std::unique_ptr<Plugin>(std::make_unique<TextPlugin>()); };
    for (const std::string& text : cut_texts()) {
        parameter_text = text;
        Instance inst(d);
        ASSERT_NE(inst.controller, nullptr);
        SCOPED_TRACE(testing::Message() << text.size() << "-byte text starting \"" << text.substr(0, 8) << "\"");
        for (int32 i = 0; i < 2; ++i) {
            ParameterInfo info{};
            ASSERT_EQ(inst.ctrl().get_parameter_info(inst.controller, i, &info), kResultOk);
            expect_cut(info.title, text, "title");
            expect_cut(info.short_title, text, "short title");
            if (i == 0) {
                expect_cut(info.units, text, "units");
            }
        }
        String128 shown{};
        ASSERT_EQ(inst.ctrl().get_param_string_by_value(inst.controller, param_id_hash("choice"), 0.0, shown),
                  kResultOk);
        expect_cut(shown, text, "option text");
    }
    parameter_text.clear();
}

} // namespace
