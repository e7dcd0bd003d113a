// The editor's side of the page protocol over the helper link, with a shell
// script standing in for the helper (no display needed): what reaches the
// page, what reaches the queues and the GUI context, and what is dropped;
// and a helper that misbehaves (an endless line, a flood, no reading, an
// early exit) against the link's bounds on memory, on the host's main loop
// and on the helper's lifetime.

#include "webview/editor/page_link.hpp"

#include "test_params.hpp"
#include "plugin_kit/params/param.hpp"
#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/params.hpp"
#include "webview/state/web_view_state.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <poll.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace webview {
namespace {

using namespace std::chrono_literals;

// Records the gestures the link performs; when `offers_loop`, it also plays
// the host's main loop (what CLAP's posix-fd and timer support give), driven
// by `pump` on the test's thread.
class RecordingContext final : public plugin_kit::GuiContext {
public:
    explicit RecordingContext(bool offers_loop) : offers_loop_(offers_loop) {}

    bool watch(int fd, uint32_t period_ms, std::function<void()> on_readable, std::function<void()> on_tick) override {
        if (!offers_loop_) {
            return false;
        }
        fd_ = fd;
        period_ = std::chrono::milliseconds(period_ms);
        on_readable_ = std::move(on_readable);
        on_tick_ = std::move(on_tick);
        next_tick_ = std::chrono::steady_clock::now() + period_;
        return true;
    }
    void unwatch() override {
        fd_ = -1;
        ++unwatch_count_;
    }
    // One turn of the main loop: up to 10 ms waiting for the socket.
    void pump() {
        if (fd_ < 0) {
            std::this_thread::sleep_for(10ms);
            return;
        }
        pollfd polled{fd_, POLLIN, 0};
        if (::poll(&polled, 1, 10) > 0) {
            timed(on_readable_);
        }
        if (fd_ >= 0 && std::chrono::steady_clock::now() >= next_tick_) {
            next_tick_ = std::chrono::steady_clock::now() + period_;
            timed(on_tick_);
        }
    }
    bool watching() const { return fd_ >= 0; }
    int unwatch_count() const { return unwatch_count_; }
    // The longest the link kept the loop in one callback, and the most
    // processor time one callback used (what the link did, apart from
    // waiting; a loaded machine stretches the first, not the second).
    std::chrono::steady_clock::duration longest_callback() const { return longest_; }
    std::chrono::nanoseconds longest_callback_work() const { return longest_cpu_; }

    void begin_edit(std::string_view id) override { add("begin " + std::string(id)); }
    void set_value(std::string_view id, float normalized) override {
        add("value " + std::string(id) + " " + std::to_string(normalized));
    }
    void end_edit(std::string_view id) override { add("end " + std::string(id)); }
    std::vector<std::string> calls() {
        const std::lock_guard guard(lock_);
        return calls_;
    }

private:
    bool offers_loop_;
    int fd_ = -1;
    int unwatch_count_ = 0;
    std::chrono::milliseconds period_{50};
    std::chrono::steady_clock::time_point next_tick_;
    std::function<void()> on_readable_, on_tick_;
    std::chrono::steady_clock::duration longest_{};
    std::chrono::nanoseconds longest_cpu_{};

    void timed(const std::function<void()>& callback) {
        const auto begun = std::chrono::steady_clock::now();
        const auto begun_cpu = thread_cpu_time();
        callback();
        longest_ = std::max(longest_, std::chrono::steady_clock::now() - begun);
        longest_cpu_ = std::max(longest_cpu_, thread_cpu_time() - begun_cpu);
    }
    static std::chrono::nanoseconds thread_cpu_time() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    void add(std::string call) {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Captures the information lines written while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        sink_->set_pattern("%v");
        plugin_kit::logger().sinks().push_back(sink_);
    }
    ~LogCapture() { plugin_kit::logger().sinks().pop_back(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::size_t count(std::string_view text) const {
        const std::vector<std::string> lines = sink_->last_formatted();
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The state letter of process `pid` in /proc ('R', 'S', 'T', 'Z' ...), or 0
// when there is no such process (it was reaped).
char process_state(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= stat.size() ? '\0' : stat[name_end + 2];
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each case runs twice: served by the link's own thread, and by the host's main loop.
class PageLinkTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("page-link-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::hash<std::string>{}(
                    ::testing::UnitTest::GetInstance()->current_test_info()->name())));
        std::filesystem::create_directories(dir_);
        log_ = dir_ / "statements";
        posts_ = dir_ / "posts";
        ::setenv("FAKE_HELPER_LOG", log_.c_str(), 1);
        ::setenv("FAKE_HELPER_POSTS", posts_.c_str(), 1);
        ::unsetenv("FAKE_HELPER_MODE");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write_posts(const std::vector<std::string>& lines) {
        std::ofstream out(posts_);
        for (const std::string& line : lines) {
            out << line << '\n';
        }
    }

    // Runs the main loop until `done` holds, at most `limit`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            context_->pump();
        }
        return true;
    }

    // Waits until the helper's statement log holds `text`.
    bool wait_for_statement(const std::string& text) {
        return pump_until([&] { return read_text(log_).find(text) != std::string::npos; }, 20s);
    }

    std::unique_ptr<PageLink> start(std::string page, std::function<void()> serve = {}) {
        return PageLink::start({FAKE_EDITOR_HELPER, 0x1234, 900, 600, std::move(serve)}, std::move(page), state_,
                               params_, context_);
    }

    // Pumps until `done` holds (about three seconds at most).
    bool wait_until(const std::function<bool()>& done) {
        for (int i = 0; i < 300 && !done(); ++i) {
            context_->pump();
        }
        return done();
    }

    std::filesystem::path dir_, log_, posts_;
    std::shared_ptr<WebViewState> state_ = WebViewState::from_size(900, 600);
    std::shared_ptr<webview_test::TestParams> params_ = std::make_shared<webview_test::TestParams>();
    std::shared_ptr<RecordingContext> context_ = std::make_shared<RecordingContext>(GetParam());
};

TEST_P(PageLinkTest, SendsThePageAndItsSizeThenAnnouncesTheLinkWithTheCurrentPresetName) {
    write_posts({});
    state_->set_current_preset_name("It's \\ here");
    const std::string page = "<html><head></head><body>\nline two\n</body></html>";
    auto link = start(page);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_for_statement("_setCurrentPresetName"));
    link.reset();
    EXPECT_EQ(read_text(log_.string() + ".page"), page);
    EXPECT_EQ(read_text(log_.string() + ".args"), "--parent 0x1234 --width 900 --height 600\n");
    const std::string statements = read_text(log_);
    const std::size_t ready = statements.find("window._ipcReady()");
    const std::size_t name = statements.find("window._setCurrentPresetName('It\\'s \\\\ here');");
    ASSERT_NE(ready, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    EXPECT_LT(ready, name);
}

TEST_P(PageLinkTest, ServesEachMessageKindWhereItBelongsAndDropsBadOnes) {
    write_posts({
        R"({"type":"begin_edit","name":"mix"})",
        R"({"type":"set_param","name":"mix","value":0.25})",
        R"({"type":"end_edit","name":"mix"})",
        R"(this is not json)",
        R"({"type":"no_such_type"})",
        R"({"type":"save_preset","name":"Mine"})",
        R"({"type":"request_params"})",
    });
    state_->push_param_update("width", 0.5f); // waiting before the page loaded
    // The context here records only, so the parameter keeps what is set here.
    plugin_kit::find_param_entry(params_->param_map(), "mix")->param->set_normalized_value(0.75f);
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_for_statement("_setAllParams"));
    link.reset();

    EXPECT_EQ(context_->calls(),
              (std::vector<std::string>{"begin mix", "value mix " + std::to_string(0.25f), "end mix"}));
    // Only the preset request goes on to the audio callback.
    std::optional<ParamMessage> queued = state_->try_recv_js_message();
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(*queued, (ParamMessage{ParamMessage::SavePreset{"Mine"}}));
    EXPECT_FALSE(state_->try_recv_js_message().has_value());

    const std::string statements = read_text(log_);
    EXPECT_NE(statements.find("window._updateParam('width', 0.5)"), std::string::npos);
    // One entry per parameter, each with the six fields.
    const std::size_t all = statements.find("window._setAllParams([");
    ASSERT_NE(all, std::string::npos);
    const std::string line = statements.substr(all, statements.find('\n', all) - all);
    std::size_t entries = 0;
    for (std::size_t at = line.find("{\"name\":"); at != std::string::npos; at = line.find("{\"name\":", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, params_->param_map().size());
    EXPECT_NE(line.find(R"({"name":"mix","value":0.75,"default":0.5,"min":0,"max":1,"display":"75 %"})"),
              std::string::npos)
        << line;
}

TEST_P(PageLinkTest, StatementsQueuedWhileOpenReachThePageInOrder) {
    write_posts({});
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_for_statement("_setCurrentPresetName"));
    for (int i = 0; i < 40; ++i) {
        state_->push_param_update("mix", static_cast<float>(i) / 64.0f);
    }
    ASSERT_TRUE(wait_for_statement("window._updateParam('mix', " + std::to_string(39.0f / 64.0f).substr(0, 8)));
    link.reset();
    const std::string statements = read_text(log_);
    std::size_t last = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string text = "window._updateParam('mix', " + format_script_number(static_cast<float>(i) / 64.0f) + ");";
        const std::size_t at = statements.find(text, last);
        ASSERT_NE(at, std::string::npos) << text;
        last = at;
    }
}

TEST_P(PageLinkTest, AMissingHelperStartsNothing) {
    auto link = PageLink::start({(dir_ / "absent").string(), 0x1234, 900, 600, {}}, "<p>x</p>", state_, params_,
                                context_);
    // posix_spawn reports a missing program either at once or as an
    // immediate exit; either way the link is not running for long.
    if (link) {
        for (int i = 0; i < 100 && link->running(); ++i) {
            context_->pump();
        }
        EXPECT_FALSE(link->running());
        for (int i = 0; i < 10; ++i) {
            context_->pump();
        }
        EXPECT_FALSE(context_->watching()) << "a dead helper's socket is no longer watched";
    }
}

TEST_P(PageLinkTest, ClosingEndsTheHelperAndTheWatch) {
    write_posts({});
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_for_statement("_setCurrentPresetName"));
    const int pid = link->pid();
    link.reset();
    EXPECT_NE(::kill(pid, 0), 0) << "the helper was reaped";
    EXPECT_FALSE(context_->watching());
    EXPECT_EQ(context_->unwatch_count(), GetParam() ? 1 : 0);
}

// What one read may add to the partial message the link holds.
constexpr std::size_t one_read = 64 * 1024;
// Generous bounds on one main-loop callback, for a loaded CI machine and
// sanitizer builds: the processor time it used, and its length including
// any wait, which only a callback that waits on the helper would reach (a
// loaded machine may stretch a callback's wall-clock length many times).
// Sanitizer builds instrument every memory access and page in shadow
// memory for each large buffer, so their bound is ten times wider; the
// unbounded reading this guards against took seconds even unsanitized.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto longest_allowed_callback_work = 1000ms;
#else
constexpr auto longest_allowed_callback_work = 100ms;
#endif
constexpr auto longest_allowed_callback = 5000ms;

void expect_short_callbacks(const RecordingContext& context) {
    EXPECT_LT(context.longest_callback_work(), longest_allowed_callback_work);
    EXPECT_LT(context.longest_callback(), longest_allowed_callback);
}

TEST_P(PageLinkTest, AnEndlessLineIsDroppedInBoundedSlicesAndTheLinkGoesOn) {
    ::setenv("FAKE_HELPER_MODE", "long-line", 1);
    ::setenv("FAKE_HELPER_LINE_BYTES", std::to_string(32 << 20).c_str(), 1);
    write_posts({R"({"type":"request_params"})"});
    const LogCapture log;
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    const auto begun = std::chrono::steady_clock::now();
    // The message after the 32 MiB line is served: the link went on.
    ASSERT_TRUE(wait_for_statement("_setAllParams"));
    RecordProperty("ms_to_pass_32_mib_line",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - begun)
                                      .count()));
    RecordProperty("peak_buffered_input_bytes", std::to_string(link->peak_buffered_input()));
    RecordProperty("longest_callback_us",
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::microseconds>(context_->longest_callback()).count()));
    RecordProperty("longest_callback_work_us",
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::microseconds>(context_->longest_callback_work()).count()));
    EXPECT_TRUE(link->running());
    EXPECT_LE(link->peak_buffered_input(), page_link_max_message_bytes + one_read);
    EXPECT_EQ(log.count("dropped a message from tessellgrove-editor longer than 1048576 bytes"), 1u);
    if (GetParam()) {
        expect_short_callbacks(*context_);
    }
}

TEST_P(PageLinkTest, AHelperThatStopsReadingIsGivenUpAfterABoundedBacklog) {
    ::setenv("FAKE_HELPER_MODE", "stop", 1);
    write_posts({});
    const std::string page = "<p>x</p>";
    const LogCapture log;
    auto link = start(page);
    ASSERT_NE(link, nullptr);
    const int pid = link->pid();
    ASSERT_TRUE(pump_until([&] { return process_state(pid) == 'T'; }, 10s)) << "the helper stopped itself";
    // Statements for the page while it reads nothing, as fast as the
    // state's queue takes them, until the link gives the helper up.
    const std::string payload(std::size_t{256} << 10, 'a');
    ASSERT_TRUE(pump_until(
        [&] {
            state_->push_custom("big", payload);
            state_->push_custom("big", payload);
            return !link->running();
        },
        30s))
        << "the link gave the helper up";
    const std::size_t page_with_header = page.size() + std::string("page 8\n").size();
    EXPECT_LE(link->peak_waiting_output(), page_with_header + page_link_max_backlog_bytes);
    EXPECT_EQ(log.count("stopped reading"), 1u);
    EXPECT_TRUE(pump_until([&] { return process_state(pid) == '\0'; }, 5s)) << "the helper was killed and reaped";
    EXPECT_FALSE(context_->watching());
    if (GetParam()) {
        expect_short_callbacks(*context_);
    }
    // The editor stays open without its window: statements are taken and
    // dropped by the state's bounded queue, and closing does not wait.
    state_->push_param_update("mix", 0.5f);
    const auto closing = std::chrono::steady_clock::now();
    link.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 500ms);
}

TEST_P(PageLinkTest, AHelperFloodingRequestsWithoutReadingTheAnswersIsGivenUp) {
    ::setenv("FAKE_HELPER_MODE", "flood", 1);
    ::setenv("FAKE_HELPER_FLOOD_POST", R"({"type":"request_params"})", 1);
    ::setenv("FAKE_HELPER_FLOOD_COUNT", "20000", 1);
    write_posts({});
    const std::string page = "<p>x</p>";
    auto link = start(page);
    ASSERT_NE(link, nullptr);
    const int pid = link->pid();
    ASSERT_TRUE(pump_until([&] { return !link->running(); }, 30s)) << "the link gave the helper up";
    const std::size_t page_with_header = page.size() + std::string("page 8\n").size();
    EXPECT_LE(link->peak_waiting_output(), page_with_header + page_link_max_backlog_bytes);
    EXPECT_LE(link->peak_buffered_input(), page_link_max_message_bytes + one_read);
    EXPECT_TRUE(pump_until([&] { return process_state(pid) == '\0'; }, 5s)) << "the helper was killed and reaped";
    if (GetParam()) {
        expect_short_callbacks(*context_);
    }
}

TEST_P(PageLinkTest, AHelperThatExitsIsReapedWhileTheEditorStaysOpen) {
    ::setenv("FAKE_HELPER_MODE", "die", 1);
    write_posts({});
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    const int pid = link->pid();
    ASSERT_TRUE(pump_until([&] { return !link->running(); }, 10s));
    // No zombie is left for as long as the editor stays open.
    EXPECT_TRUE(pump_until([&] { return process_state(pid) == '\0'; }, 2s))
        << "state " << process_state(pid);
    EXPECT_TRUE(pump_until([&] { return !context_->watching(); }, 1s)) << "a reaped helper's socket is not watched";
    link.reset();
}

// Preset requests whose name no file could carry stop at the link: the page
// hears "preset_error", nothing reaches the queue; a name of the longest
// file-name length still goes through.
TEST_P(PageLinkTest, PresetNamesLongerThanAFileNameAreRefusedBeforeTheQueue) {
    const std::string fits(max_preset_name_bytes, 'a');
    const std::string too_long(max_preset_name_bytes + 1, 'b');
    write_posts({
        R"({"type":"save_preset","name":")" + too_long + R"("})",
        R"({"type":"load_preset","name":")" + too_long + R"(","is_factory":true})",
        R"({"type":"delete_preset","name":")" + too_long + R"("})",
        R"({"type":"save_preset","name":")" + fits + R"("})",
        R"({"type":"delete_preset","name":")" + fits + R"("})",
        R"({"type":"poll_messages"})",
    });
    auto link = start("<p>x</p>");
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(log_), "'preset_error'") >= 3; }));
    link.reset();

    const std::string refusal = "window._handleCustomMessage('preset_error', 'Preset name is too long: 256 bytes, at "
                                "most 255');";
    EXPECT_EQ(count_of(read_text(log_), refusal), 3u);
    std::vector<ParamMessage> queued;
    while (std::optional<ParamMessage> message = state_->try_recv_js_message()) {
        queued.push_back(std::move(*message));
    }
    EXPECT_EQ(queued, (std::vector<ParamMessage>{{ParamMessage::SavePreset{fits}},
                                                 {ParamMessage::DeletePreset{fits}}}));
}

// A gesture the page began always ends: when the editor closes the link,
// when the helper dies mid-drag; gestures that would unbalance the host's
// count (a second begin, an end without begin, ids that are no parameter)
// go no further.
struct GestureCase {
    const char* name;
    std::vector<std::string> posts;
    bool helper_dies;                   // killed once the first gesture arrived; else the link is closed
    std::vector<std::string> expected;  // what the context saw, in order
};

class PageLinkGestures : public PageLinkTest {};

std::string begin_post(const std::string& id) { return R"({"type":"begin_edit","name":")" + id + R"("})"; }
std::string end_post(const std::string& id) { return R"({"type":"end_edit","name":")" + id + R"("})"; }
std::string value_post(const std::string& id, float value) {
    return R"({"type":"set_param","name":")" + id + R"(","value":)" + std::to_string(value) + "}";
}

const GestureCase gesture_cases[] = {
    {"ClosedMidDrag", {begin_post("mix"), value_post("mix", 0.25f)}, false,
     {"begin mix", "value mix " + std::to_string(0.25f), "end mix"}},
    {"HelperDiesMidDrag", {begin_post("mix"), value_post("mix", 0.25f)}, true,
     {"begin mix", "value mix " + std::to_string(0.25f), "end mix"}},
    {"TwoOpenGestures", {begin_post("mix"), begin_post("stereo_width")}, true,
     {"begin mix", "begin stereo_width", "end mix", "end stereo_width"}},
    {"UnpairedMessagesDropped",
     {begin_post("mix"), begin_post("mix"), end_post("mix"), end_post("mix"), end_post("stereo_width"),
      begin_post("no_such_param"), begin_post("stereo_width")},
     false, {"begin mix", "end mix", "begin stereo_width", "end stereo_width"}},
    {"FinishedGestureNotEndedTwice", {begin_post("mix"), end_post("mix")}, true, {"begin mix", "end mix"}},
};

TEST_P(PageLinkGestures, EveryBeginGetsItsEnd) {
    for (const GestureCase& c : gesture_cases) {
        SCOPED_TRACE(c.name);
        context_ = std::make_shared<RecordingContext>(GetParam());
        write_posts(c.posts);
        auto link = start("<p>x</p>");
        ASSERT_NE(link, nullptr);
        const std::size_t begins = static_cast<std::size_t>(
            std::count_if(c.expected.begin(), c.expected.end(), [](const std::string& call) {
                return call.rfind("begin ", 0) == 0;
            }));
        // Every post has been served once the last begin arrived (and a
        // short while more for what follows it).
        ASSERT_TRUE(wait_until([&] {
            const std::vector<std::string> calls = context_->calls();
            return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
                       return call.rfind("begin ", 0) == 0;
                   })) == begins;
        }));
        for (int i = 0; i < 20; ++i) {
            context_->pump();
        }
        if (c.helper_dies) {
            ASSERT_EQ(::kill(link->pid(), SIGKILL), 0);
            ASSERT_TRUE(wait_until([&] { return !link->running(); }));
            EXPECT_EQ(context_->calls(), c.expected) << "ended when the helper went, before the editor closed";
        }
        link.reset();
        EXPECT_EQ(context_->calls(), c.expected);
    }
}

// Page messages the audio callback is not there to take are served from the
// link's own period, on the thread that serves the link; the answers leave
// with the same drain.
TEST_P(PageLinkTest, ServesWaitingPageMessagesFromItsPeriod) {
    write_posts({R"({"type":"request_presets"})"});
    std::mutex lock;
    std::vector<std::thread::id> threads;
    std::size_t served = 0;
    auto link = start("<p>x</p>", [&] {
        const std::lock_guard guard(lock);
        threads.push_back(std::this_thread::get_id());
        while (std::optional<ParamMessage> message = state_->try_recv_js_message()) {
            if (std::holds_alternative<ParamMessage::RequestPresets>(message->kind)) {
                ++served;
                state_->push_custom("presets_list", "[]");
            }
        }
    });
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(wait_for_statement("window._handleCustomMessage('presets_list', '[]');"));
    link.reset();
    const std::lock_guard guard(lock);
    EXPECT_EQ(served, 1u);
    ASSERT_FALSE(threads.empty());
    for (const std::thread::id id : threads) {
        EXPECT_EQ(id == std::this_thread::get_id(), GetParam())
            << "served on the host's main loop when it has one, else on the link's thread";
    }
}

INSTANTIATE_TEST_SUITE_P(Link, PageLinkGestures, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("HostMainLoop") : std::string("OwnThread");
                         });

TEST_P(PageLinkTest, TwoPagesOfOneStateThroughOneFanoutBothHearEveryStatement) {
    write_posts({});
    auto fanout = std::make_shared<ScriptFanout>(state_);
    const std::filesystem::path second_log = dir_ / "statements-second";
    auto second_context = std::make_shared<RecordingContext>(GetParam());
    auto first = PageLink::start({FAKE_EDITOR_HELPER, 0x1234, 900, 600, {}}, "<p>1</p>", state_, params_, context_, fanout);
    ::setenv("FAKE_HELPER_LOG", second_log.c_str(), 1);
    auto second =
        PageLink::start({FAKE_EDITOR_HELPER, 0x1235, 900, 600, {}}, "<p>2</p>", state_, params_, second_context, fanout);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto both_hold = [&](const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (read_text(log_).find(text) != std::string::npos && read_text(second_log).find(text) != std::string::npos) {
                return true;
            }
            context_->pump();
            second_context->pump();
        }
        return false;
    };
    ASSERT_TRUE(both_hold("_setCurrentPresetName"));
    for (int i = 0; i < 20; ++i) {
        state_->push_param_update("mix", static_cast<float>(i) / 32.0f);
    }
    ASSERT_TRUE(both_hold("window._updateParam('mix', " + format_script_number(19.0f / 32.0f) + ");"));
    for (const auto& path : {log_, second_log}) {
        const std::string statements = read_text(path);
        for (int i = 0; i < 20; ++i) {
            const std::string text = "window._updateParam('mix', " + format_script_number(static_cast<float>(i) / 32.0f) + ");";
            EXPECT_NE(statements.find(text), std::string::npos) << path << ": " << text;
        }
    }
    // A page that closes leaves the other one served.
    second.reset();
    state_->push_param_update("stereo_width", 0.75f);
    EXPECT_TRUE(wait_for_statement("window._updateParam('stereo_width', 0.75);"));
}

INSTANTIATE_TEST_SUITE_P(Link, PageLinkTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("HostMainLoop") : std::string("OwnThread");
                         });

// A host may load the library by a relative path and change its working
// directory before the editor opens; the helper is still found, beside the
// path as loaded or beside the file it resolves to.
struct LoadCase {
    const char* name;
    bool through_link; // loaded through a symbolic link in another folder
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class FindEditorHelper : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("find-helper-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "real");
        std::filesystem::copy_file(HELPER_PROBE_LIBRARY, dir_ / "real" / "probe.so");
        std::filesystem::copy_file(FAKE_EDITOR_HELPER, dir_ / "real" / "tessellgrove-editor");
        std::filesystem::permissions(dir_ / "real" / "tessellgrove-editor", std::filesystem::perms::owner_all);
        saved_cwd_ = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(saved_cwd_);
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_, saved_cwd_;
};

TEST_P(FindEditorHelper, FindsTheHelperAfterTheHostChangedDirectory) {
    std::string relative = "real/probe.so";
    if (GetParam().through_link) {
        std::filesystem::create_directories(dir_ / "link");
        std::filesystem::create_symlink("../real/probe.so", dir_ / "link" / "probe.so");
        relative = "link/probe.so";
    }
    std::filesystem::current_path(dir_);
    void* library = ::dlopen(relative.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Probe = const char* (*)();
    const auto probe = reinterpret_cast<Probe>(::dlsym(library, "editor_helper_probe_find"));
    ASSERT_NE(probe, nullptr);
    std::filesystem::current_path("/");
    EXPECT_EQ(std::string(probe()),
              (std::filesystem::canonical(dir_) / "real" / "tessellgrove-editor").string());
    ::dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Library, FindEditorHelper,
                         ::testing::Values(LoadCase{"RelativePath", false}, LoadCase{"RelativeSymbolicLink", true}),
                         [](const ::testing::TestParamInfo<LoadCase>& param) { return std::string(param.param.name); });

// Which messages are refused, by kind and name length; 24 MB is what a page
// could post in one message.
TEST(PresetRequestRefusal, ByKindAndNameLength) {
    struct Case {
        const char* what;
        ParamMessage message;
        bool refused;
    };
    const std::string huge(24u << 20, 'n');
    const std::vector<Case> cases = {
        {"save 255", {ParamMessage::SavePreset{std::string(255, 's')}}, false},
        {"save 256", {ParamMessage::SavePreset{std::string(256, 's')}}, true},
        {"save 24 MB", {ParamMessage::SavePreset{huge}}, true},
        {"load 255", {ParamMessage::LoadPreset{std::string(255, 'l'), true}}, false},
        {"load 256", {ParamMessage::LoadPreset{std::string(256, 'l'), false}}, true},
        {"load 24 MB", {ParamMessage::LoadPreset{huge, false}}, true},
        {"delete 255", {ParamMessage::DeletePreset{std::string(255, 'd')}}, false},
        {"delete 256", {ParamMessage::DeletePreset{std::string(256, 'd')}}, true},
        {"delete 24 MB", {ParamMessage::DeletePreset{huge}}, true},
        {"empty name", {ParamMessage::SavePreset{""}}, false},
        {"custom with a long payload", {ParamMessage::Custom{"x", huge}}, false},
        {"set_param with a long id", {ParamMessage::SetParam{std::string(300, 'p'), 0.5f}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> refusal = preset_request_refusal(c.message);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_NE(refusal->find("too long"), std::string::npos);
            EXPECT_NE(refusal->find("at most 255"), std::string::npos);
            EXPECT_LT(refusal->size(), 100u) << "the page is not sent the name back";
        }
    }
}

TEST(SetCurrentPresetNameStatement, EscapesLikeACustomPayload) {
    EXPECT_EQ(set_current_preset_name_statement("a'b\\c\nd"),
              "if (window._setCurrentPresetName) window._setCurrentPresetName('a\\'b\\\\c\\nd');");
}

} // namespace
} // namespace webview
