/*
 * Tests how the free notification functions turn parameter changes into JavaScript statements
 * queued on a WebViewState. Each test empties the queue through drain_scripts and then compares
 * the whole sequence. A single value change queues one guarded call to window._updateParam, and a
 * modulation change queues nothing. A whole-set change queues one statement per parameter in
 * param_map order, and a queue left undrained keeps only its first 64 statements.
 */
#include "webview/editor/param_notifications.hpp"

#include "test_params.hpp"
#include "webview/bridge/param_message.hpp"
#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webview {
namespace {

// Pops until try_recv_script comes back empty, so the vector holds every queued statement in the
// order it was queued.
std::vector<std::string> drain_scripts(WebViewState& state) {
    std::vector<std::string> out;
    while (auto statement = state.try_recv_script()) {
        out.push_back(std::move(*statement));
    }
    return out;
}

TEST(ParamNotifications, ValueChangedQueuesOneStatement) {
    WebViewState state(900, 600);
    param_value_changed(state, "mix", 0.5f);
    // This adds nothing to the queue: the expected vector holds only the statement from the value
    // change.
    param_modulation_changed("mix", 0.25f);
    EXPECT_EQ(drain_scripts(state),
              (std::vector<std::string>{"if (window._updateParam) window._updateParam('mix', 0.5);"}));
}

// One statement per parameter in host order, unmodulated; calls with nobody
// draining overflow the 64-statement queue, which keeps the first 64.
TEST(ParamNotifications, ValuesChangedWalksEveryParameterInOrder) {
    webview_test::TestParams params;
    params.mix.set_normalized_value(0.75f);
    // Gives mix a modulation offset, so a statement that carried the modulated value would not
    // read 0.75.
    params.mix.set_modulation_offset(-0.5f);
    params.width.set_normalized_value(0.125f);
    auto map = params.param_map();
    const std::size_t count = map.size();

    WebViewState state(900, 600);
    param_values_changed(state, params);
    auto statements = drain_scripts(state);
    ASSERT_EQ(statements.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string expected = "if (window._updateParam) window._updateParam('" + std::string(map[i].id) +
                                     "', " + format_script_number(map[i].param->unmodulated_normalized_value()) +
                                     ");";
        EXPECT_EQ(statements[i], expected);
    }
    // Index 1 is mix and index 6 is stereo_width, following TestParams::param_map order.
    EXPECT_EQ(statements[1], "if (window._updateParam) window._updateParam('mix', 0.75);");
    EXPECT_EQ(statements[6], "if (window._updateParam) window._updateParam('stereo_width', 0.125);");

    // With the 7 test parameters this is 64 / 7 + 1 = 10 calls, or 70 statements, which is more
    // than the queue holds. Because every call repeats the same sequence, statement 7 equals
    // statement 0. The last kept index, 63, gives 63 % 7 = 0, which is input_gain.
    const std::size_t calls = WebViewState::script_capacity / count + 1;
    for (std::size_t call = 0; call < calls; ++call) {
        param_values_changed(state, params);
    }
    statements = drain_scripts(state);
    ASSERT_EQ(statements.size(), WebViewState::script_capacity);
    EXPECT_EQ(statements[count], statements[0]);
    const std::size_t last = WebViewState::script_capacity - 1;
    EXPECT_NE(statements[last].find("'" + std::string(map[last % count].id) + "'"), std::string::npos)
        << statements[last];
}

} // namespace
} // namespace webview
