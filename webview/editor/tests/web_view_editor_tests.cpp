/*
 * Tests the WebViewEditor that create_webview_editor builds over a shared WebViewState and
 * TestParams. It covers page assembly, config and size defaults, and spawn handles that set and
 * clear the state's open flag and write log lines. It also covers scale factors and host sizes
 * held to 3:2 steps, and parameter notifications forwarded to the state's script queue. LogCapture
 * attaches a ring-buffer sink to the shared logger for its lifetime, so log output can be compared
 * as text. Two parameterised suites list the page-assembly cases and the size-adjustment cases.
 */
#include "webview/editor/web_view_editor.hpp"

#include "plugin_kit/log/log.hpp"
#include "test_params.hpp"
#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <string>
#include <vector>

namespace webview {
namespace {

// Captures the information lines written while it lives.
class LogCapture {
public:
    // The ring buffer keeps the 16 most recent messages. The "%l|%v" pattern formats each one as
    // level, bar and message, for example "info|WebView editor closed".
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
        sink_->set_pattern("%l|%v");
        plugin_kit::logger().sinks().push_back(sink_);
    }
    // pop_back removes whichever sink is last, so any sink added after this one must be gone
    // before the capture ends.
    ~LogCapture() { plugin_kit::logger().sinks().pop_back(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Each formatted line keeps its trailing newline, which is why the expected lines end in "\n".
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

struct AssemblyCase {
    std::string html;
    std::string expected; // with "S" standing for the script element
};

class PageAssembly : public ::testing::TestWithParam<AssemblyCase> {};

// Expands the placeholder first: each 'S' in the expected text becomes the whole script element.
// For example, "<head>S</head>" becomes "<head><script>\nwindow.x = 1;\n</script></head>".
TEST_P(PageAssembly, PutsTheBridgeScriptWhereThePageExpectsIt) {
    const std::string bridge = "\nwindow.x = 1;\n";
    const std::string element = "<script>" + bridge + "</script>";
    std::string expected;
    for (const char c : GetParam().expected) {
        if (c == 'S') {
            expected += element;
        } else {
            expected += c;
        }
    }
    EXPECT_EQ(assemble_editor_page(GetParam().html, bridge), expected);
}

// Expected texts avoid the letter S apart from the placeholder.
INSTANTIATE_TEST_SUITE_P(
    WebViewEditor, PageAssembly,
    ::testing::Values(
        AssemblyCase{"<html><head><title>t</title></head><body>b</body></html>",
                     "<html><head><title>t</title>S</head><body>b</body></html>"},
        // Every "</head>" gets one, and "<body>" is then left alone.
        AssemblyCase{"<head></head><body></body><head></head>", "<head>S</head><body></body><head>S</head>"},
        AssemblyCase{"<body><p>x</p></body>", "<body>S<p>x</p></body>"},
        AssemblyCase{"<body>a<body>b", "<body>Sa<body>Sb"},
        AssemblyCase{"<p>hello</p>",
                     "<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"UTF-8\">\n"
                     "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                     "    S\n</head>\n<body>\n<p>hello</p>\n</body>\n</html>"},
        AssemblyCase{"", "<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"UTF-8\">\n"
                         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                         "    S\n</head>\n<body>\n\n</body>\n</html>"},
        // Tags are matched exactly: upper case or attributes are not the tags.
        AssemblyCase{"<BODY></HEAD>", "<!DOCTYPE html>\n<html>\n<head>\n    <meta charset=\"UTF-8\">\n"
                                      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                                      "    S\n</head>\n<body>\n<BODY></HEAD>\n</body>\n</html>"}));

// A page with one "</head>" and the script the plug-in would put into it.
const std::string test_page = "<!DOCTYPE html><html><head><title>t</title></head><body><p>page</p></body></html>";
const std::string test_bridge = "\nwindow._bridge = {};\n";

struct EditorFixture : ::testing::Test {
    // The fixture keeps its own shared pointers to the state and params, so tests can inspect them
    // after the editor acts or after the editor is destroyed.
    std::shared_ptr<WebViewState> state = WebViewState::from_size(900, 600);
    std::shared_ptr<webview_test::TestParams> params = std::make_shared<webview_test::TestParams>();
    std::unique_ptr<WebViewEditor> editor = create_webview_editor(state, params, test_page, test_bridge);

    // Empties the shared state's script queue in the order the statements were queued.
    std::vector<std::string> drain_scripts() {
        std::vector<std::string> out;
        while (auto s = state->try_recv_script()) {
            out.push_back(std::move(*s));
        }
        return out;
    }
};

TEST_F(EditorFixture, ConfigHoldsThePageAndDefaults) {
    EXPECT_EQ(editor->config().html, test_page);
    EXPECT_EQ(editor->config().bridge_script, test_bridge);
    // The defaults are no URL, background "#1a1a1a" and devtools off, and the size comes from the
    // state's 900 x 600.
    EXPECT_FALSE(editor->config().url);
    EXPECT_EQ(editor->config().color, "#1a1a1a");
    EXPECT_FALSE(editor->config().devtools);
    EXPECT_EQ(editor->size().width, 900u);
    EXPECT_EQ(editor->size().height, 600u);
}

TEST_F(EditorFixture, SpawnLogsTheRealPageSizeAndOpenCloseLeavesQueuesAlone) {
    // 17 is "<script>" (8 bytes) plus "</script>" (9 bytes). The element is added once, because
    // test_page has exactly one "</head>".
    const std::size_t expected_bytes = test_page.size() + test_bridge.size() + 17;
    EXPECT_EQ(editor->assembled_page(), assemble_editor_page(test_page, test_bridge));
    EXPECT_EQ(editor->assembled_page().size(), expected_bytes);

    // The capture starts only after the page checks, so it records just the spawn, platform and
    // close lines. The inner block drops the handle, and that drop is what closes the editor.
    const LogCapture log;
    {
        auto handle = editor->spawn(plugin_kit::ParentWindow{});
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(state->is_open());
    }
    EXPECT_FALSE(state->is_open());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info|WebView editor spawn: 900x600, HTML: " + std::to_string(expected_bytes) + " bytes\n",
                               "info|WebView editor not yet implemented for this platform\n",
                               "info|WebView editor closed\n"}));
    // Opening and closing queue nothing in either direction.
    EXPECT_FALSE(state->try_recv_script());
    EXPECT_FALSE(state->try_recv_js_message());
}

// Both handles set the same open flag in the state, so dropping either one clears it for both. A
// handle also keeps working after the editor that spawned it is destroyed.
TEST_F(EditorFixture, TwoHandlesShareOneOpenFlagAndHandlesMayOutliveTheEditor) {
    auto first = editor->spawn(plugin_kit::ParentWindow{});
    auto second = editor->spawn(plugin_kit::ParentWindow{});
    EXPECT_TRUE(state->is_open());
    first.reset();
    EXPECT_FALSE(state->is_open()); // either drop closes
    second.reset();
    EXPECT_FALSE(state->is_open());

    auto late = editor->spawn(plugin_kit::ParentWindow{});
    editor.reset();
    EXPECT_TRUE(state->is_open());
    late.reset();
    EXPECT_FALSE(state->is_open());
}

TEST_F(EditorFixture, ScaleFactorIsStoredAndAlwaysAccepted) {
    EXPECT_TRUE(editor->set_scale_factor(2.0f));
    EXPECT_EQ(state->scale_factor(), 2.0f);
    EXPECT_TRUE(editor->set_scale_factor(-1.0f));
    // A negative factor still returns true, but the state keeps 2.0.
    EXPECT_EQ(state->scale_factor(), 2.0f); // the state keeps the last usable factor
}

// The sizes a host may give the editor: 3:2 steps from 450 x 300 to 2700 x 1800.
struct SizeCase {
    uint32_t width, height;       // proposed
    uint32_t out_width, out_height; // adjusted
};

class EditorSizes : public ::testing::TestWithParam<SizeCase> {};

// For each proposal, adjust_size must give a 3:2 step inside the range. set_size must succeed only
// when the proposal already equals its adjustment; otherwise the size stays at the fixture's 900 x
// 600.
TEST_P(EditorSizes, AdjustKeepsTheAspectAndTheRangeAndSetSizeTakesOnlyAdjustedSizes) {
    const SizeCase c = GetParam();
    auto state = WebViewState::from_size(900, 600);
    auto editor = create_webview_editor(state, std::make_shared<webview_test::TestParams>(), test_page, test_bridge);
    ASSERT_TRUE(editor->can_resize());
    const plugin_kit::EditorSize adjusted = editor->adjust_size({c.width, c.height});
    EXPECT_EQ(adjusted.width, c.out_width);
    EXPECT_EQ(adjusted.height, c.out_height);
    // Checks 3:2 without division: for 900 x 600, 900 * 2 = 1800 = 600 * 3.
    EXPECT_EQ(adjusted.width * 2, adjusted.height * 3) << "3:2 kept";
    const bool exact = c.width == c.out_width && c.height == c.out_height;
    EXPECT_EQ(editor->set_size({c.width, c.height}), exact);
    const plugin_kit::EditorSize now = editor->size();
    EXPECT_EQ(now.width, exact ? c.width : 900u);
    EXPECT_EQ(now.height, exact ? c.height : 600u);
}

// In the table, 901 x 601 drops to the 900 x 600 step below it. The uint32 maximum still clamps to
// 2700 x 1800.
INSTANTIATE_TEST_SUITE_P(
    WebViewEditor, EditorSizes,
    ::testing::Values(SizeCase{900, 600, 900, 600}, SizeCase{1800, 1200, 1800, 1200},
                      SizeCase{1350, 900, 1350, 900}, SizeCase{450, 300, 450, 300},
                      SizeCase{2700, 1800, 2700, 1800},
                      SizeCase{1000, 600, 900, 600},   // wider: the height decides
                      SizeCase{900, 1000, 900, 600},   // taller: the width decides
                      SizeCase{901, 601, 900, 600},    // between steps: the step below
                      SizeCase{100, 50, 450, 300},     // below the range
                      SizeCase{0, 0, 450, 300},
                      SizeCase{10000, 9000, 2700, 1800}, // above the range
                      SizeCase{4294967295u, 4294967295u, 2700, 1800}));

// Until the host sets a size, the scale multiplies the 900 x 600 base: 2.0 gives 1800 x 1200 and
// 1.5 gives 1350 x 900. At 8.0 the width would be 7200, so it is clamped to 2700.
TEST_F(EditorFixture, HostScaleSizesTheWindowUntilTheHostSetsASizeWhichStaysForTheNextOpen) {
    EXPECT_TRUE(editor->set_scale_factor(2.0f));
    EXPECT_EQ(editor->size().width, 1800u);
    EXPECT_EQ(editor->size().height, 1200u);
    EXPECT_TRUE(editor->set_scale_factor(1.5f));
    EXPECT_EQ(editor->size().width, 1350u);
    EXPECT_TRUE(editor->set_scale_factor(8.0f)) << "accepted, the size stays in range";
    EXPECT_EQ(editor->size().width, 2700u);

    ASSERT_TRUE(editor->set_size({1200, 800}));
    EXPECT_TRUE(editor->set_scale_factor(2.0f));
    EXPECT_EQ(editor->size().width, 1200u) << "the host's own size wins over its scale";
    EXPECT_EQ(editor->size().height, 800u);

    // Closing and opening again keeps it; the window opens at that size.
    { auto handle = editor->spawn(plugin_kit::ParentWindow{}); }
    EXPECT_EQ(editor->size().width, 1200u);
    // 1201 x 800 is not a 3:2 step, so it is refused.
    EXPECT_FALSE(editor->set_size({1201, 800}));
    EXPECT_EQ(editor->size().width, 1200u) << "a refused size changes nothing";
    EXPECT_EQ(editor->aspect_ratio().width, 3u);
    EXPECT_EQ(editor->aspect_ratio().height, 2u);
}

// The editor's own notification methods feed the same state queue as the free functions, and a
// modulation change again adds nothing.
TEST_F(EditorFixture, ParameterNotificationsBecomePageStatements) {
    editor->param_value_changed("mix", 0.25f);
    editor->param_modulation_changed("mix", 0.5f);
    EXPECT_EQ(drain_scripts(),
              (std::vector<std::string>{"if (window._updateParam) window._updateParam('mix', 0.25);"}));

    // Set after the first drain, so the whole-set statements report 0.75 for mix at index 1.
    params->mix.set_normalized_value(0.75f);
    editor->param_values_changed();
    const auto statements = drain_scripts();
    const auto map = params->param_map();
    ASSERT_EQ(statements.size(), map.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
        EXPECT_NE(statements[i].find("'" + std::string(map[i].id) + "'"), std::string::npos) << statements[i];
    }
    EXPECT_NE(statements[1].find("('mix', 0.75)"), std::string::npos) << statements[1];
}

} // namespace
} // namespace webview
