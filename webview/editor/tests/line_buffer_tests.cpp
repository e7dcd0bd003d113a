// The link's line splitter: the same lines whatever the pieces, overlong
// lines dropped without being held, and never more held than it promises.

#include "webview/editor/line_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace webview {
namespace {

// One stream and what splitting it under `limit` must give; `limit` counts a line's bytes without
// its line feed.
struct SplitCase {
    const char* name;
    std::size_t limit;
    std::string stream;
    std::vector<std::string> lines; // what comes out, in order
    std::size_t dropped;
    std::string left;               // the partial line held at the end
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << c.name; }

class LineBufferSplit : public ::testing::TestWithParam<SplitCase> {};

// Feeds the stream to a fresh buffer in pieces of every size from one byte to the whole stream
// (nine runs for the 9-byte "Plain" case), taking lines after each append.
TEST_P(LineBufferSplit, GivesTheSameLinesForEveryPieceSize) {
    const SplitCase& c = GetParam();
    for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
        LineBuffer buffer(c.limit);
        std::vector<std::string> lines;
        std::size_t most_held = 0;
        for (std::size_t at = 0; at < c.stream.size(); at += piece) {
            buffer.append(std::string_view(c.stream).substr(at, piece));
            // Measured before lines are taken, so it counts complete lines still waiting as well
            // as the partial one.
            most_held = std::max(most_held, buffer.buffered());
            while (const auto line = buffer.next_line()) {
                lines.emplace_back(*line);
            }
        }
        EXPECT_EQ(lines, c.lines) << "piece " << piece;
        EXPECT_EQ(buffer.dropped_lines(), c.dropped) << "piece " << piece;
        EXPECT_EQ(buffer.buffered(), c.left.size()) << "piece " << piece;
        EXPECT_FALSE(buffer.has_line());
        // One partial line of at most `limit`, and one piece's complete lines.
        EXPECT_LE(most_held, c.limit + piece) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LineBufferSplit,
    ::testing::Values(
        SplitCase{"Plain", 16, "ab\ncd\n\nef", {"ab", "cd", ""}, 0, "ef"},
        SplitCase{"ExactlyTheLimit", 4, "abcd\nx\n", {"abcd", "x"}, 0, ""},
        SplitCase{"OneOverTheLimit", 4, "abcde\nx\n", {"x"}, 1, ""},
        SplitCase{"OverlongBetweenGoodOnes", 4, "ab\nabcdefghij\ncd\n", {"ab", "cd"}, 1, ""},
        SplitCase{"TwoOverlongInARow", 3, "aaaaaa\nbbbbbbbb\nc\n", {"c"}, 2, ""},
        SplitCase{"OverlongNeverEnded", 3, "ok\nxxxxxxxxxxxx", {"ok"}, 1, ""},
        SplitCase{"EmptyLines", 2, "\n\n\n", {"", "", ""}, 0, ""}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

// 512 pieces of 64 KiB make 32 MiB with no line feed; after each piece nothing beyond the limit is
// held and no line is offered.
TEST(LineBuffer, AnEndlessLineIsNeverHeldBeyondTheLimit) {
    constexpr std::size_t limit = 1 << 20;
    LineBuffer buffer(limit);
    const std::string piece(64 * 1024, 'x');
    for (int i = 0; i < 512; ++i) { // 32 MiB
        buffer.append(piece);
        ASSERT_LE(buffer.buffered(), limit);
        ASSERT_FALSE(buffer.has_line());
    }
    EXPECT_EQ(buffer.dropped_lines(), 1u);
    EXPECT_EQ(buffer.buffered(), 0u) << "the line is being dropped, nothing of it held";
    // The leading line feed ends the dropped line, so the next message comes out whole rather than
    // joined to its tail.
    buffer.append("\n{\"type\":\"request_params\"}\n");
    const auto line = buffer.next_line();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, "{\"type\":\"request_params\"}");
}

// A line still waiting to be taken must not be changed when more bytes arrive, and the partial
// "thr" joins "ee" into "three".
TEST(LineBuffer, LinesTakenLaterStayIntactWhenMoreArrives) {
    LineBuffer buffer(64);
    buffer.append("one\ntwo\nthr");
    ASSERT_EQ(buffer.next_line(), "one");
    // More arrives while "two" still waits to be taken.
    buffer.append("ee\n");
    EXPECT_EQ(buffer.next_line(), "two");
    EXPECT_EQ(buffer.next_line(), "three");
    EXPECT_FALSE(buffer.next_line());
}

} // namespace
} // namespace webview
