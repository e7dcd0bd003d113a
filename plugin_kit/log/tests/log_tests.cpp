/*
 * Exercises the process-wide logger: racing first set-ups agree on one object, log_info formats
 * one line, routes take lines newest-first and fall back to standard error when none is
 * registered, and a removed route is never called even while other threads log. The logger is
 * shared by every test in the process, so these tests accept a logger an earlier test already set
 * up and take back any sink they add.
 */
#include "plugin_kit/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace {

// Several threads race to set the logger up under different names: exactly
// one set-up wins, everyone ends with the same object, at information level.
TEST(Logger, ConcurrentFirstSetUpWinsOnce) {
    // Each thread writes only its own slot of seen, so no lock is needed; join gives the main
    // thread a consistent view.
    const std::array<std::string, 4> names{"first", "second", "third", "fourth"};
    std::array<spdlog::logger*, 4> seen{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i) {
        threads.emplace_back([&, i] {
            plugin_kit::init_logger(names[i]);
            seen[i] = &plugin_kit::logger();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Whichever name won, all four threads must hold the same pointer.
    for (auto* logger : seen) {
        EXPECT_EQ(logger, seen[0]);
    }
    // One of the racing names, or the default one when an earlier test in
    // this process reached the logger first.
    const std::string winner = seen[0]->name();
    EXPECT_TRUE(std::find(names.begin(), names.end(), winner) != names.end() ||
                winner == plugin_kit::default_logger_name)
        << winner;

    // A later set-up changes nothing.
    plugin_kit::init_logger("late");
    // A second init_logger is a no-op: call_once has already run.
    EXPECT_EQ(&plugin_kit::logger(), seen[0]);
    EXPECT_EQ(plugin_kit::logger().name(), winner);

    // create_logger sets information level, so debug lines are filtered out.
    EXPECT_TRUE(plugin_kit::logger().should_log(spdlog::level::info));
    EXPECT_FALSE(plugin_kit::logger().should_log(spdlog::level::debug));
}

TEST(Logger, LogInfoFormatsOneLine) {
    // The ring buffer keeps formatted lines; "%l|%v" gives the level name and payload, so the
    // expected text is exact, newline included.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%l|%v");
    auto& sinks = plugin_kit::logger().sinks();
    // Pushed onto the shared logger and popped right after, so later tests do not feed this sink.
    sinks.push_back(sink);
    plugin_kit::log_info("WebView editor spawn: {}x{}, HTML: {} bytes", 900u, 600u, std::size_t{215035});
    sinks.pop_back();
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "info|WebView editor spawn: 900x600, HTML: 215035 bytes\n");
}

// While a route is registered its lines go there, not to standard error;
// the newest route wins until it is removed; misbehaviour lines keep their
// own severity. Threads log while routes come and go.
TEST(LogRoutes, NewestRouteTakesTheLinesUntilRemovedAndStandardErrorOtherwise) {
    // The lock guards lines because a route runs on whichever thread logs.
    struct Seen {
        std::mutex lock;
        std::vector<std::pair<plugin_kit::LogSeverity, std::string>> lines;
        void add(plugin_kit::LogSeverity severity, std::string_view line) {
            const std::lock_guard guard(lock);
            lines.emplace_back(severity, std::string(line));
        }
    };
    Seen first, second;
    ::testing::internal::CaptureStderr();
    const uint64_t a = plugin_kit::add_log_route([&](plugin_kit::LogSeverity s, std::string_view l) { first.add(s, l); });
    ASSERT_NE(a, 0u);
    plugin_kit::log_info("to {}", "first");
    // The newer route takes over; first receives nothing until b is removed.
    const uint64_t b = plugin_kit::add_log_route([&](plugin_kit::LogSeverity s, std::string_view l) { second.add(s, l); });
    plugin_kit::log_info("to {}", "second");
    // The route gets the text unprefixed with its own severity; the "host misbehaving:" prefix
    // appears only on standard error.
    plugin_kit::log_host_misbehaving("a host did something odd");
    plugin_kit::remove_log_route(b);
    plugin_kit::log_info("to {} again", "first");
    plugin_kit::remove_log_route(a);
    plugin_kit::remove_log_route(12345); // unknown: ignored
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    using S = plugin_kit::LogSeverity;
    EXPECT_EQ(first.lines, (std::vector<std::pair<S, std::string>>{{S::Info, "to first"}, {S::Info, "to first again"}}));
    EXPECT_EQ(second.lines, (std::vector<std::pair<S, std::string>>{{S::Info, "to second"},
                                                                     {S::HostMisbehaving, "a host did something odd"}}));

    ::testing::internal::CaptureStderr();
    // With no routes left, RoutingSink formats the line and writes it to standard error.
    plugin_kit::log_info("nobody listens");
    plugin_kit::log_host_misbehaving("nor here");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("nobody listens"), std::string::npos);
    EXPECT_NE(errors.find("host misbehaving: nor here"), std::string::npos);
    // An empty function is refused with key 0.
    EXPECT_EQ(plugin_kit::add_log_route(nullptr), 0u);
}

TEST(LogRoutes, LinesFromManyThreadsWhileRoutesComeAndGo) {
    // Atomic counters, because routes run on the three logging threads.
    std::atomic<int> routed{0};
    const uint64_t keep = plugin_kit::add_log_route([&](plugin_kit::LogSeverity, std::string_view) { ++routed; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t) {
        // stop lets the threads end early once the churn is done; until then their lines may reach
        // either keep or a churned route.
        loggers.emplace_back([&stop, t] {
            for (int i = 0; i < 200 && !stop.load(); ++i) {
                plugin_kit::log_info("thread {} line {}", t, i);
            }
        });
    }
    std::atomic<int> churned{0};
    // Lines are handed over under routes_lock, so each removal waits for a line in progress to
    // finish.
    for (int i = 0; i < 100; ++i) {
        const uint64_t key = plugin_kit::add_log_route([&](plugin_kit::LogSeverity, std::string_view) { ++churned; });
        plugin_kit::remove_log_route(key);
    }
    stop.store(true);
    for (auto& thread : loggers) {
        thread.join();
    }
    const int before = churned.load();
    // After the churn, keep is the only route, so this line reaches it and routed is at least 1.
    plugin_kit::log_info("after the churn");
    EXPECT_EQ(churned.load(), before) << "a removed route is never called again";
    plugin_kit::remove_log_route(keep);
    EXPECT_GT(routed.load(), 0);
}

} // namespace
