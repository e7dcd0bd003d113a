#include "webview/editor/page_link.hpp"

#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/param.hpp"
#include "plugin_kit/params/params.hpp"
#include "webview/bridge/param_message.hpp"
#include "webview/editor/line_buffer.hpp"
#include "webview/state/web_view_state.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

extern char** environ;

namespace webview {
namespace {

// Period of the link's own drain of the script queue, in milliseconds; the
// page polls at the same rate once it is ready.
constexpr int drain_period_ms = 50;
// How long a helper may outlive its link (closed by the editor, or ended)
// before it is killed.
constexpr auto helper_exit_grace = std::chrono::milliseconds(1000);
// Longest part of a dropped message quoted in its log line.
constexpr std::size_t quoted_message_bytes = 80;
// One read from the socket.
constexpr std::size_t read_chunk_bytes = 64 * 1024;
// The most one call of `service_readable` takes from the socket, and the
// longest it keeps working: a host's main loop gets its thread back soon
// however much the helper sends.
constexpr std::size_t slice_bytes = 512 * 1024;
constexpr auto slice_time = std::chrono::milliseconds(4);
// Output storage kept after everything was sent; more is given back.
constexpr std::size_t kept_output_capacity = 256 * 1024;
// Most gestures open at once when there is no parameter set to check ids against.
constexpr std::size_t max_open_gestures = 64;

// The preset name a request carries, or nothing for other messages.
const std::string* preset_request_name(const ParamMessage& message) noexcept {
    if (const auto* load = std::get_if<ParamMessage::LoadPreset>(&message.kind)) {
        return &load->name;
    }
    if (const auto* save = std::get_if<ParamMessage::SavePreset>(&message.kind)) {
        return &save->name;
    }
    if (const auto* del = std::get_if<ParamMessage::DeletePreset>(&message.kind)) {
        return &del->name;
    }
    return nullptr;
}

std::string_view message_type(const ParamMessage& message) noexcept {
    if (std::holds_alternative<ParamMessage::LoadPreset>(message.kind)) {
        return "load_preset";
    }
    if (std::holds_alternative<ParamMessage::SavePreset>(message.kind)) {
        return "save_preset";
    }
    if (std::holds_alternative<ParamMessage::DeletePreset>(message.kind)) {
        return "delete_preset";
    }
    return "page";
}

// Raises `peak` to `value` when below it.
void note_peak(std::atomic<std::size_t>& peak, std::size_t value) noexcept {
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

void close_fd(int& fd) noexcept {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

std::optional<std::string> preset_request_refusal(const ParamMessage& message) {
    const std::string* name = preset_request_name(message);
    if (name == nullptr || name->size() <= max_preset_name_bytes) {
        return std::nullopt;
    }
    return fmt::format("Preset name is too long: {} bytes, at most {}", name->size(), max_preset_name_bytes);
}

struct PageLink::Impl {
    PageLinkConfig config;
    std::string page;
    std::shared_ptr<WebViewState> state;
    std::shared_ptr<plugin_kit::Params> params;
    std::shared_ptr<plugin_kit::GuiContext> context;
    JsMessageSender sender;
    std::shared_ptr<ScriptFanout> fanout;         // null: the state's queue is this link's alone
    std::shared_ptr<ScriptFanout::Inbox> inbox;   // this link's share of `fanout`

    pid_t pid = -1;                  // the helper; kept after it is reaped, for the log
    int socket = -1;                 // our end of the link
    int wake_read = -1, wake_write = -1; // wakes the I/O thread for closing
    std::atomic<bool> stop{false};
    std::atomic<bool> alive{true};
    // The helper was waited for: its process id may already name another.
    std::atomic<bool> reaped{false};
    bool killed = false;             // SIGKILL sent
    bool on_main = false;            // served by the host's main loop instead of `thread`
    bool watched = false;            // on_main: the host still watches `socket`
    // Everything below is used by the one thread serving the link: the I/O
    // thread, or the host's main thread when `on_main`.
    std::string out;                 // bytes for the helper; sent from `out_sent` on
    std::size_t out_sent = 0;
    std::size_t out_limit = 0;       // the most bytes that may wait in `out`
    bool loaded = false;             // the page reported its load
    LineBuffer input{page_link_max_message_bytes}; // bytes from the helper
    std::size_t dropped_reported = 0; // overlong messages logged so far
    std::array<char, read_chunk_bytes> read_buffer{};
    // Parameters whose gesture the page began and has not ended. Touched by
    // whichever thread serves the link, and by the destructor once it is stopped.
    std::vector<std::string> open_gestures;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ended_at;
    std::atomic<std::size_t> peak_input{0};
    std::atomic<std::size_t> peak_output{0};
    std::thread thread;

    ~Impl() {
        if (fanout) {
            fanout->leave(inbox.get());
        }
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    Impl(PageLinkConfig config_in, std::string page_in, std::shared_ptr<WebViewState> state_in,
         std::shared_ptr<plugin_kit::Params> params_in, std::shared_ptr<plugin_kit::GuiContext> context_in)
        : config(std::move(config_in)), page(std::move(page_in)), state(std::move(state_in)),
          params(std::move(params_in)), context(std::move(context_in)), sender(state->js_message_sender()) {}

    bool spawn_helper();
    void run() noexcept;
    // Queues `bytes` for the helper and sends what the socket takes without
    // waiting; false when the link broke or the helper stopped reading.
    bool write_bytes(std::string_view bytes) noexcept;
    // Hands as much of `out` to the socket as it takes without waiting;
    // false when the helper is gone.
    bool flush_out() noexcept;
    bool output_waiting() const noexcept { return out_sent < out.size(); }
    // The socket is readable, or messages taken earlier wait: serves them
    // and reads on, within one slice of bytes and time.
    void service_readable() noexcept;
    // The period passed: sends what waits, notices an ended helper.
    void service_tick() noexcept;
    // The link ends; `kill_helper` when the helper misbehaved rather than
    // closed its end.
    void ended(bool kill_helper) noexcept;
    // Reaps the helper once it has exited, killing it when it outlives the
    // link by the grace period. Nothing once reaped.
    void check_helper() noexcept;
    bool send_statement(std::string statement) noexcept;
    bool drain_scripts() noexcept;
    bool handle_line(std::string_view line) noexcept;
    bool handle_message(ParamMessage message);
    // A gesture message: forwarded to the context when it keeps begins and ends paired.
    void handle_gesture(ParamMessage message);
    // Ends every gesture the page left open.
    void end_open_gestures() noexcept;
    // False (with the page told and a log line) for a preset request whose name is too long.
    bool preset_name_fits(const ParamMessage& message);
    void reap() noexcept;
    // A link that failed to start: kills and reaps the helper, closes every descriptor.
    void abandon() noexcept;
};

bool PageLink::Impl::spawn_helper() {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    const std::string parent_text = fmt::format("{:#x}", config.parent);
    const std::string width_text = std::to_string(config.width);
    const std::string height_text = std::to_string(config.height);
    std::vector<char*> argv{const_cast<char*>(config.helper_path.c_str()), const_cast<char*>("--parent"),
                            const_cast<char*>(parent_text.c_str()),        const_cast<char*>("--width"),
                            const_cast<char*>(width_text.c_str()),         const_cast<char*>("--height"),
                            const_cast<char*>(height_text.c_str()),        nullptr};

    // The helper gets the link as its standard input and output and nothing
    // else of the host's: every other descriptor is closed, signals are at
    // their defaults and none is blocked.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal_number);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    const int result = ::posix_spawn(&pid, config.helper_path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pair[1]);
    if (result != 0) {
        pid = -1;
        ::close(pair[0]);
        ::close(wake[0]);
        ::close(wake[1]);
        return false;
    }
    socket = pair[0];
    wake_read = wake[0];
    wake_write = wake[1];
    return true;
}

bool PageLink::Impl::send_statement(std::string statement) noexcept {
    // One statement per line: a line break inside one would split it. The
    // statements are built with their strings escaped, so this never
    // changes a well-formed one.
    for (char& c : statement) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    statement.push_back('\n');
    return write_bytes(statement);
}

bool PageLink::Impl::write_bytes(std::string_view bytes) noexcept {
    if (bytes.size() > page_link_max_backlog_bytes) {
        // Could never be sent: the statement alone is past the backlog.
        plugin_kit::log_info("WebView editor: dropped a statement of {} bytes for the page", bytes.size());
        return true;
    }
    const std::size_t waiting = out.size() - out_sent;
    if (waiting + bytes.size() > out_limit) {
        plugin_kit::log_info("WebView editor: tessellgrove-editor (pid {}) stopped reading with {} bytes waiting; "
                             "giving it up",
                             pid, waiting);
        return false;
    }
    try {
        if (out_sent > 0 && out_sent >= out.size() / 2) {
            // The sent part goes once it is at least half: each byte moves
            // at most once on average.
            out.erase(0, out_sent);
            out_sent = 0;
        }
        out.append(bytes);
    } catch (...) {
        return false;
    }
    note_peak(peak_output, out.size() - out_sent);
    return flush_out();
}

bool PageLink::Impl::flush_out() noexcept {
    while (output_waiting()) {
        const ssize_t n = ::send(socket, out.data() + out_sent, out.size() - out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true; // the rest goes when the socket takes more
        }
        if (n <= 0) {
            return false;
        }
        out_sent += static_cast<std::size_t>(n);
    }
    out.clear();
    out_sent = 0;
    if (out.capacity() > kept_output_capacity) {
        std::string().swap(out);
    }
    return true;
}

void PageLink::Impl::ended(bool kill_helper) noexcept {
    // The host hears the end of every gesture the page left open, however
    // the link ended.
    end_open_gestures();
    if (!alive.exchange(false)) {
        return;
    }
    plugin_kit::log_info("WebView editor: tessellgrove-editor (pid {}) ended", pid);
    ended_at = std::chrono::steady_clock::now();
    if (kill_helper && !reaped.load() && !killed) {
        ::kill(pid, SIGKILL);
        killed = true;
    }
    // The helper sees its input end; what was waiting for it is dropped.
    ::shutdown(socket, SHUT_RDWR);
    std::string().swap(out);
    out_sent = 0;
    if (on_main) {
        // The host keeps watching the socket until the helper is reaped,
        // for the ticks; a closed socket would be readable for good and
        // call back without end. The read end of the wake pipe, which
        // nothing writes while the host watches, takes its place under the
        // same number (closed on exec, like the socket): never readable.
        ::dup3(wake_read, socket, O_CLOEXEC);
    }
}

void PageLink::Impl::check_helper() noexcept {
    if (reaped.load() || pid <= 0) {
        return;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) {
        // Ended (or reaped already by a host that reaps every child).
        reaped.store(true);
        if (done == pid) {
            if (WIFSIGNALED(status)) {
                plugin_kit::log_info("WebView editor: tessellgrove-editor (pid {}) exited on signal {}", pid,
                                     WTERMSIG(status));
            } else {
                plugin_kit::log_info("WebView editor: tessellgrove-editor (pid {}) exited with status {}", pid,
                                     WEXITSTATUS(status));
            }
        }
        // A helper that exited while something of it still holds the other
        // end of the socket: the link is over all the same, once what the
        // helper sent last is served.
        service_readable();
        ended(false);
        return;
    }
    if (!alive.load() && !killed && std::chrono::steady_clock::now() - ended_at >= helper_exit_grace) {
        ::kill(pid, SIGKILL);
        killed = true;
    }
}

void PageLink::Impl::end_open_gestures() noexcept {
    std::vector<std::string> open = std::move(open_gestures);
    open_gestures.clear();
    if (context) {
        for (const std::string& id : open) {
            context->end_edit(id);
        }
    }
}

void PageLink::Impl::handle_gesture(ParamMessage message) {
    if (!context) {
        return;
    }
    const std::string* name = nullptr;
    if (const auto* value = std::get_if<ParamMessage::SetParam>(&message.kind)) {
        name = &value->name;
    } else if (const auto* begin = std::get_if<ParamMessage::BeginEdit>(&message.kind)) {
        name = &begin->name;
    } else if (const auto* end = std::get_if<ParamMessage::EndEdit>(&message.kind)) {
        name = &end->name;
    }
    // Only parameters: a made-up id would otherwise grow the open set.
    if (name == nullptr || (params ? plugin_kit::find_param_entry(params->param_map(), *name) == nullptr
                                   : name->empty())) {
        return;
    }
    const std::string& id = *name;
    const auto open = std::find(open_gestures.begin(), open_gestures.end(), id);
    if (const auto* value = std::get_if<ParamMessage::SetParam>(&message.kind)) {
        context->set_value(id, value->value);
    } else if (std::holds_alternative<ParamMessage::BeginEdit>(message.kind)) {
        if (open == open_gestures.end() && open_gestures.size() < max_open_gestures) {
            open_gestures.push_back(id);
            context->begin_edit(id);
        }
    } else if (open != open_gestures.end()) {
        open_gestures.erase(open);
        context->end_edit(id);
    }
}

bool PageLink::Impl::preset_name_fits(const ParamMessage& message) {
    std::optional<std::string> refusal = preset_request_refusal(message);
    if (!refusal) {
        return true;
    }
    plugin_kit::log_info("WebView editor: refused a {} request whose preset name is {} bytes long (at most {})",
                         message_type(message), preset_request_name(message)->size(), max_preset_name_bytes);
    state->push_custom("preset_error", std::move(*refusal));
    return false;
}

void PageLink::Impl::service_readable() noexcept {
    const auto deadline = std::chrono::steady_clock::now() + slice_time;
    std::size_t taken = 0;
    while (alive.load()) {
        // Messages already taken are served first: more is read only when
        // none waits, so at most one read's worth of complete messages is
        // ever held beside the partial one.
        while (input.has_line()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            const std::optional<std::string_view> line = input.next_line();
            if (!handle_line(*line)) {
                ended(true);
                return;
            }
            if (!alive.load()) {
                return;
            }
        }
        if (taken >= slice_bytes || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        const ssize_t n = ::recv(socket, read_buffer.data(), read_buffer.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            ended(false);
            return;
        }
        taken += static_cast<std::size_t>(n);
        try {
            input.append(std::string_view(read_buffer.data(), static_cast<std::size_t>(n)));
        } catch (...) {
            ended(true);
            return;
        }
        note_peak(peak_input, input.buffered());
        if (input.dropped_lines() != dropped_reported) {
            dropped_reported = input.dropped_lines();
            plugin_kit::log_info("WebView editor: dropped a message from tessellgrove-editor longer than {} bytes",
                                 page_link_max_message_bytes);
        }
    }
}

void PageLink::Impl::service_tick() noexcept {
    check_helper();
    if (!alive.load()) {
        // Nothing left to serve once the helper is reaped.
        if (on_main && watched && reaped.load()) {
            watched = false;
            context->unwatch();
        }
        return;
    }
    if (input.has_line()) {
        service_readable(); // what an earlier slice left
    }
    if (alive.load() && !flush_out()) {
        ended(false);
    }
    if (alive.load() && loaded && !drain_scripts()) {
        ended(true);
    }
}

bool PageLink::Impl::drain_scripts() noexcept {
    // Page messages the audio callback is not there to take are served
    // first, so that answers they queue leave with this drain.
    if (config.serve_page_messages) {
        try {
            config.serve_page_messages();
        } catch (...) {
        }
    }
    if (fanout) {
        std::vector<std::string> statements;
        try {
            statements = fanout->take(*inbox);
        } catch (...) {
            return true; // out of memory: these statements are lost, the link goes on
        }
        for (std::string& statement : statements) {
            if (!send_statement(std::move(statement))) {
                return false;
            }
        }
        return true;
    }
    // One slice of bytes and time per call, like reading: long statements
    // wait in the state's queue for the next period.
    const auto deadline = std::chrono::steady_clock::now() + slice_time;
    std::size_t sent = 0;
    while (sent < slice_bytes && std::chrono::steady_clock::now() < deadline) {
        std::optional<std::string> statement = state->try_recv_script();
        if (!statement) {
            break;
        }
        sent += statement->size();
        if (!send_statement(std::move(*statement))) {
            return false;
        }
    }
    return true;
}

bool PageLink::Impl::handle_message(ParamMessage message) {
    return std::visit(
        [&](auto& kind) -> bool {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ParamMessage::PollMessages>) {
                return drain_scripts();
            } else if constexpr (std::is_same_v<Kind, ParamMessage::RequestParams>) {
                return params ? send_statement(set_all_params_statement(*params)) : true;
            } else if constexpr (std::is_same_v<Kind, ParamMessage::SetParam> ||
                                 std::is_same_v<Kind, ParamMessage::BeginEdit> ||
                                 std::is_same_v<Kind, ParamMessage::EndEdit>) {
                handle_gesture(std::move(message));
                return true;
            } else {
                // Preset requests, transport requests and the page's own
                // actions are served by the audio callback's dispatcher;
                // each dispatch there is bounded by the name's length.
                if (!preset_name_fits(message)) {
                    return true;
                }
                if (!sender.send(std::move(message))) {
                    plugin_kit::log_info("WebView editor: page-message queue full, message dropped");
                }
                return true;
            }
        },
        message.kind);
}

bool PageLink::Impl::handle_line(std::string_view line) noexcept {
    try {
        if (line == "@loaded") {
            loaded = true;
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            plugin_kit::log_info("WebView editor: page loaded in tessellgrove-editor (pid {}) after {} ms", pid,
                                 elapsed.count());
            return send_statement("if (window._ipcReady) window._ipcReady();") &&
                   send_statement(set_current_preset_name_statement(state->current_preset_name())) &&
                   drain_scripts();
        }
        std::optional<ParamMessage> message = parse_param_message(line);
        if (!message) {
            plugin_kit::log_info("WebView editor: dropped a page message that is not valid JSON or has an "
                                 "unknown type: {}",
                                 line.substr(0, quoted_message_bytes));
            return true;
        }
        return handle_message(std::move(*message));
    } catch (...) {
        // Out of memory while formatting an answer: that answer is lost.
        return true;
    }
}

void PageLink::Impl::run() noexcept {
    ::pthread_setname_np(::pthread_self(), "editor-link");
    if (!flush_out()) {
        ended(false);
    }
    auto next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_period_ms);
    while (!stop.load() && !reaped.load()) {
        const bool serving = alive.load();
        // Once the link ended only the wake pipe and the period matter.
        pollfd fds[2] = {{serving ? socket : -1, static_cast<short>(POLLIN | (output_waiting() ? POLLOUT : 0)), 0},
                         {wake_read, POLLIN, 0}};
        const auto now = std::chrono::steady_clock::now();
        const int until_tick = static_cast<int>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now).count()));
        const int ready = ::poll(fds, 2, serving && input.has_line() ? 0 : until_tick);
        if (ready < 0 && errno != EINTR) {
            ended(true);
            break;
        }
        if (stop.load()) {
            break;
        }
        if (serving && ready > 0 && (fds[0].revents & POLLOUT) != 0 && !flush_out()) {
            ended(false);
        }
        if (alive.load() && (input.has_line() || (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0))) {
            service_readable();
        }
        if (std::chrono::steady_clock::now() >= next_tick) {
            next_tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_period_ms);
            service_tick();
        }
    }
}

void PageLink::Impl::reap() noexcept {
    if (pid <= 0 || reaped.load()) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + helper_exit_grace;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break; // ended, or already reaped by a host that reaps every child
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped.store(true);
}

void PageLink::Impl::abandon() noexcept {
    ::kill(pid, SIGKILL);
    reap();
    close_fd(socket);
    close_fd(wake_read);
    close_fd(wake_write);
}

PageLink::PageLink(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

std::unique_ptr<PageLink> PageLink::start(const PageLinkConfig& config, std::string page,
                                          std::shared_ptr<WebViewState> state,
                                          std::shared_ptr<plugin_kit::Params> params,
                                          std::shared_ptr<plugin_kit::GuiContext> context,
                                          std::shared_ptr<ScriptFanout> fanout) {
    if (!state || config.parent == 0) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(config, std::move(page), std::move(state), std::move(params),
                                       std::move(context));
    if (fanout) {
        impl->inbox = fanout->join();
        impl->fanout = std::move(fanout);
    }
    if (!impl->spawn_helper()) {
        return nullptr;
    }
    Impl* raw = impl.get();
    try {
        // The header and the page wait in `out` for whichever side serves
        // the link; the backlog bound counts from there.
        raw->out = "page " + std::to_string(raw->page.size()) + "\n";
        raw->out.append(raw->page);
        std::string().swap(raw->page);
        raw->out_limit = raw->out.size() + page_link_max_backlog_bytes;
        note_peak(raw->peak_output, raw->out.size());
    } catch (...) {
        impl->abandon();
        return nullptr;
    }
    // Both sides send without waiting; the socket is never blocking.
    ::fcntl(raw->socket, F_SETFL, ::fcntl(raw->socket, F_GETFL) | O_NONBLOCK);
    // Served from the host's main loop where the format offers one; from a
    // thread of the link's own otherwise.
    try {
        if (raw->context &&
            raw->context->watch(raw->socket, static_cast<uint32_t>(drain_period_ms),
                                [raw] { raw->service_readable(); }, [raw] { raw->service_tick(); })) {
            raw->on_main = true;
            raw->watched = true;
            if (!raw->flush_out()) {
                raw->ended(false);
            }
            return std::unique_ptr<PageLink>(new PageLink(std::move(impl)));
        }
    } catch (...) {
        if (raw->watched) {
            raw->context->unwatch();
        }
        impl->abandon();
        return nullptr;
    }
    try {
        impl->thread = std::thread([raw] { raw->run(); });
    } catch (...) {
        impl->abandon();
        return nullptr;
    }
    return std::unique_ptr<PageLink>(new PageLink(std::move(impl)));
}

PageLink::~PageLink() {
    Impl& impl = *impl_;
    if (impl.watched) {
        impl.watched = false;
        impl.context->unwatch();
    }
    impl.stop.store(true);
    const char byte = 0;
    [[maybe_unused]] const ssize_t woke = ::write(impl.wake_write, &byte, 1);
    // Ends a send blocked on a stalled helper and gives the helper its end of input.
    ::shutdown(impl.socket, SHUT_RDWR);
    if (impl.thread.joinable()) {
        impl.thread.join();
    }
    // Gestures the page began and the closing editor cut short.
    impl.end_open_gestures();
    close_fd(impl.socket);
    close_fd(impl.wake_read);
    close_fd(impl.wake_write);
    impl.reap();
}

int PageLink::pid() const noexcept { return impl_->pid; }

bool PageLink::running() const noexcept { return impl_->alive.load(); }

bool PageLink::on_host_main_loop() const noexcept { return impl_->on_main; }

std::size_t PageLink::peak_buffered_input() const noexcept {
    return impl_->peak_input.load(std::memory_order_relaxed);
}

std::size_t PageLink::peak_waiting_output() const noexcept {
    return impl_->peak_output.load(std::memory_order_relaxed);
}

} // namespace webview
