#pragma once
// One logger for the whole process, shared by every plug-in instance.
//
// Whichever entry point runs first sets it up (`init_logger`); any later call,
// and any use through `logger()` before that, finds the same object. It
// writes at information level to standard error, or, while a host has
// offered a log of its own (a route, `add_log_route`), to the most recently
// added route that is still there. Logging formats text and may allocate,
// so none of this is for the audio thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>

namespace plugin_kit {

// Sets up the process-wide logger under `name` unless it exists already. Any thread; never throws.
void init_logger(std::string_view name) noexcept;

// The process-wide logger, set up under the default name on first use. Never throws.
spdlog::logger& logger() noexcept;

// Writes one information-level line when the logger is enabled at that level. Never throws.
template <typename... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) noexcept;

// How serious a line is, as a host's log takes it.
enum class LogSeverity { Debug, Info, Warning, Error, Fatal, HostMisbehaving };

// Where lines go instead of standard error while it is registered: one
// finished line without a line break. Called from whichever thread logs,
// one line at a time; must not log itself.
using LogRoute = std::function<void(LogSeverity severity, std::string_view line)>;

// Registers `route` as the destination of every line from now on, until it
// is removed or a later route is added (which then takes over until it is
// removed). Returns its key for `remove_log_route`; 0 when it could not be
// registered. Any thread; never throws.
uint64_t add_log_route(LogRoute route) noexcept;
// Removes the route with `key`; when this returns, the route is not running
// and will not be called again. Unknown keys are ignored. Never throws.
void remove_log_route(uint64_t key) noexcept;

// One line about a host that broke the rules of its plug-in standard: to
// the current route as `LogSeverity::HostMisbehaving`, else to standard
// error as a warning. Never throws.
void log_host_misbehaving(std::string_view text) noexcept;

// Name used when the logger is first reached through `logger()`.
inline constexpr std::string_view default_logger_name = "plugin";

// ---------------------------------------------------------------------------

template <typename... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) noexcept {
    try {
        spdlog::logger& log = logger();
        if (log.should_log(spdlog::level::info)) {
            log.info(format, std::forward<Args>(args)...);
        }
    } catch (...) {
        // A line that cannot be written is dropped; logging never fails its caller.
    }
}

} // namespace plugin_kit
