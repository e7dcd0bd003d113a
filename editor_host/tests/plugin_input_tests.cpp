// What tessellgrove-editor makes of the plug-in's stream, cut into pieces
// every way: the page, the statements, and what it refuses.

#include "editor_host/plugin_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace editor_host {
namespace {

// Everything one feed run saw: pages and statements in the order the callbacks delivered them, the
// first error text (empty when there is none), and the largest buffered() seen after any take
// call, which the refusal tests hold against the header limit.
struct Taken {
    std::vector<std::string> pages;
    std::vector<std::string> statements;
    std::string error;
    std::size_t most_buffered = 0;
};

// Feeds `stream` in pieces of `piece` bytes; stops at the first error.
Taken feed(PluginInput& input, std::string_view stream, std::size_t piece) {
    Taken taken;
    // The last piece may be shorter, since substr clamps to what remains: a 10-byte stream in
    // pieces of 4 is taken as 4, 4 and 2 bytes.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const char* error = input.take(
            stream.substr(at, piece), [&](std::string&& page) { taken.pages.push_back(std::move(page)); },
            [&](std::string_view statement) { taken.statements.emplace_back(statement); });
        // Sampled after every call, so a piece that grows the buffers only for a while still
        // counts toward the highest value.
        taken.most_buffered = std::max(taken.most_buffered, input.buffered());
        if (error != nullptr) {
            taken.error = error;
            break;
        }
    }
    return taken;
}

TEST(PluginInput, ThePageAndTheStatementsComeOutTheSameHoweverTheStreamIsCut) {
    // The page holds line breaks and a "page" look-alike; they are page text.
    const std::string page = "<p>\npage 3\n</p>";
    // The stream ends in "c(" with no line break, so that statement is never delivered; piece
    // sizes run from 1, where every byte arrives alone, up to the whole stream in one call.
    const std::string stream = "page " + std::to_string(page.size()) + "\n" + page + "a();\n\nb('x');\nc(";
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        PluginInput input;
        const Taken taken = feed(input, stream, piece);
        EXPECT_EQ(taken.error, "") << "piece " << piece;
        EXPECT_EQ(taken.pages, std::vector<std::string>{page}) << "piece " << piece;
        EXPECT_EQ(taken.statements, (std::vector<std::string>{"a();", "", "b('x');"})) << "piece " << piece;
        // 2 is the length of "c(": by then the header and the page buffers have both been swapped
        // empty.
        EXPECT_EQ(input.buffered(), 2u) << "the unfinished statement waits";
    }
}

TEST(PluginInput, AnEmptyPageIsDeliveredAtOnce) {
    PluginInput input;
    // With a zero count the page is complete as soon as the header line ends, so on_page gets an
    // empty string before the statement from the same piece.
    const Taken taken = feed(input, "page 0\nx();\n", 64);
    EXPECT_EQ(taken.pages, std::vector<std::string>{""});
    EXPECT_EQ(taken.statements, std::vector<std::string>{"x();"});
}

struct RefusedCase {
    std::string stream;
    std::string error;
};

class PluginInputRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PluginInputRefuses, EndsTheStreamWithoutAllocatingWhatIsClaimed) {
    // Each refused stream is fed byte by byte, in 7-byte pieces, and whole.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
        PluginInput input;
        const Taken taken = feed(input, GetParam().stream, piece);
        EXPECT_EQ(taken.error, GetParam().error) << "piece " << piece;
        EXPECT_TRUE(taken.pages.empty());
        // Only the header is ever held before a refusal, and take refuses before appending past 32
        // bytes, so the highest buffered value stays within max_header_bytes.
        EXPECT_LE(taken.most_buffered, PluginInput::max_header_bytes);
        // Nothing more is taken once refused.
        EXPECT_STREQ(input.take("page 1\nx", [](std::string&&) {}, [](std::string_view) {}), GetParam().error.c_str());
    }
}

// 67108865 is one byte over 64 << 20; 18446744073709551616 is 2^64, out of range for uint64_t; 40
// nines, or 40 bytes with no line break, pass 32 header bytes; an empty count, a trailing letter
// and a sign each fail the whole-field parse; a statement first fails the prefix check.
INSTANTIATE_TEST_SUITE_P(
    Headers, PluginInputRefuses,
    ::testing::Values(RefusedCase{"page 67108865\n<p>", "the page is larger than 64 MiB: refused"},
                      RefusedCase{"page 18446744073709551616\n", "the page header is not \"page <bytes>\""},
                      RefusedCase{"page " + std::string(40, '9') + "\n", "the page header is too long"},
                      RefusedCase{std::string(40, 'x'), "the page header is too long"},
                      RefusedCase{"page \n", "the page header is not \"page <bytes>\""},
                      RefusedCase{"page 12x\n", "the page header is not \"page <bytes>\""},
                      RefusedCase{"page -1\n", "the page header is not \"page <bytes>\""},
                      RefusedCase{"statement();\n", "expected the page first"}));

TEST(PluginInput, ThePageLimitItselfIsAccepted) {
    PluginInput input;
    // Exactly 64 MiB passes because the check is a strict greater-than; the 3 bytes "<p>" are held
    // as the start of the page.
    const Taken taken = feed(input, "page 67108864\n<p>", 64);
    EXPECT_EQ(taken.error, "");
    EXPECT_EQ(input.buffered(), 3u);
}

TEST(PluginInput, AnOverlongStatementIsDroppedAsItArrivesAndTheNextOneServed) {
    PluginInput input;
    // A zero-length page is done at once, so the following takes go straight to the statement
    // buffer.
    ASSERT_EQ(feed(input, "page 0\n", 64).error, "");
    const std::string chunk(1 << 20, 'x');
    std::size_t most_buffered = 0;
    std::vector<std::string> statements;
    const auto keep = [&](std::string_view statement) { statements.emplace_back(statement); };
    // 20 chunks of 1 MiB pass max_statement_bytes (16 MiB) with no line break; buffered must never
    // exceed that limit, and the line must count as one dropped statement.
    for (int i = 0; i < 20; ++i) { // 20 MiB without a line break
        ASSERT_EQ(input.take(chunk, [](std::string&&) {}, keep), nullptr);
        most_buffered = std::max(most_buffered, input.buffered());
    }
    // The line break ends the dropped line without delivering it, so "next();" is the only
    // statement served.
    ASSERT_EQ(input.take("\nnext();\n", [](std::string&&) {}, keep), nullptr);
    EXPECT_EQ(statements, std::vector<std::string>{"next();"});
    EXPECT_EQ(input.dropped_statements(), 1u);
    EXPECT_LE(most_buffered, PluginInput::max_statement_bytes);
}

} // namespace
} // namespace editor_host
