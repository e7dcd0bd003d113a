#include "plugin_kit/log/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace plugin_kit {

namespace {

// The registered routes, newest last. Lines are handed to a route with
// `routes_lock` held, so removing a route waits for a line in progress.
std::mutex routes_lock;
std::vector<std::pair<uint64_t, LogRoute>> routes; // guarded by routes_lock
uint64_t next_route_key = 1;                        // guarded by routes_lock

// Hands `line` to the newest route; false when there is none.
bool route_line(LogSeverity severity, std::string_view line) noexcept {
    try {
        const std::lock_guard guard(routes_lock);
        if (routes.empty()) {
            return false;
        }
        routes.back().second(severity, line);
        return true;
    } catch (...) {
        return true; // a route that fails drops the line; it never reaches stderr twice
    }
}

LogSeverity severity_of(spdlog::level::level_enum level) noexcept {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return LogSeverity::Debug;
    case spdlog::level::info: return LogSeverity::Info;
    case spdlog::level::warn: return LogSeverity::Warning;
    case spdlog::level::err: return LogSeverity::Error;
    case spdlog::level::critical: return LogSeverity::Fatal;
    default: return LogSeverity::Info;
    }
}

// Standard error unless a route takes the line.
class RoutingSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (route_line(severity_of(msg.level), std::string_view(msg.payload.data(), msg.payload.size()))) {
            return;
        }
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

std::once_flag logger_once;
// Set once under `logger_once` and never freed: worker threads of instances
// that outlive static destruction order may still log, so the logger stays.
spdlog::logger* process_logger = nullptr;

spdlog::logger* create_logger(std::string_view name) noexcept {
    try {
        auto sink = std::make_shared<RoutingSink>();
        auto* created = new spdlog::logger(std::string(name), std::move(sink));
        created->set_level(spdlog::level::info);
        created->flush_on(spdlog::level::info);
        return created;
    } catch (...) {
        return nullptr;
    }
}

// Stands in when the real logger could not be built (out of memory): a
// logger without sinks whose level is off, so every line is dropped.
spdlog::logger& silent_logger() noexcept {
    static spdlog::logger silent{std::string{}};
    silent.set_level(spdlog::level::off);
    return silent;
}

void set_up(std::string_view name) noexcept {
    try {
        std::call_once(logger_once, [name] { process_logger = create_logger(name); });
    } catch (...) {
        // call_once only throws what the callable throws, and it throws nothing.
    }
}

} // namespace

uint64_t add_log_route(LogRoute route) noexcept {
    if (!route) {
        return 0;
    }
    try {
        const std::lock_guard guard(routes_lock);
        const uint64_t key = next_route_key++;
        routes.emplace_back(key, std::move(route));
        return key;
    } catch (...) {
        return 0;
    }
}

void remove_log_route(uint64_t key) noexcept {
    const std::lock_guard guard(routes_lock);
    std::erase_if(routes, [key](const auto& entry) { return entry.first == key; });
}

void log_host_misbehaving(std::string_view text) noexcept {
    if (route_line(LogSeverity::HostMisbehaving, text)) {
        return;
    }
    try {
        spdlog::logger& log = logger();
        if (log.should_log(spdlog::level::warn)) {
            log.warn("host misbehaving: {}", text);
        }
    } catch (...) {
    }
}

void init_logger(std::string_view name) noexcept {
    set_up(name);
}

spdlog::logger& logger() noexcept {
    set_up(default_logger_name);
    return process_logger != nullptr ? *process_logger : silent_logger();
}

} // namespace plugin_kit
