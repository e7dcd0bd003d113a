// A small X11 host for the editor tests: loads the plug-in library through
// CLAP or VST3, runs audio on its own thread, opens the editor (CLAP's gui
// extension, VST3's IPlugView) inside a plain X11 window, and drives the
// page with xdotool. Each scenario prints "PASS <name>" or "FAIL <name>:
// <why>" lines; names start with the format.
//
// Usage: editor-test-host <library> <clap|vst3> <scenario> <work dir>
// Scenarios: screenshot, scaled, drag, host-change, save-preset, hidden, cycles,
// parent-destroyed, fallback, hold.
// The host's standard error (the plug-in's log) goes to <work dir>/host.log.
//
// The host's main loop serves the plug-in's descriptors and timers (CLAP
// posix-fd-support and timer-support, VST3 IRunLoop). EDITOR_TEST_NO_MAIN_LOOP
// asks for a host without: a CLAP host offering neither extension, a VST3
// run loop that runs timers but refuses descriptors. EDITOR_TEST_NO_AUDIO
// asks for a host whose engine is stopped: the plug-in is never activated
// and no audio block runs.

#include "plugin_kit/abi/clap/core.hpp"
#include "plugin_kit/abi/clap/extensions.hpp"
#include "plugin_kit/abi/clap/process.hpp"
#include "plugin_kit/abi/vst3/base.hpp"
#include "plugin_kit/abi/vst3/gui.hpp"
#include "plugin_kit/abi/vst3/run_loop.hpp"
#include "plugin_kit/abi/vst3/vst.hpp"
#include "plugin_kit/params/param_id.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plugin_kit::clap_abi;
using namespace std::chrono_literals;

namespace {

namespace v3 = plugin_kit::vst3_abi;

// Layout of the editor inside the host window: the parent sits editor_x in from the left and
// editor_y down, leaving a band above it where draw_title writes the title, and the top window is
// sized around it from these numbers.
constexpr int editor_x = 20;  // the editor's place inside the host window
constexpr int editor_y = 50;
// 900 x 600 is the editor's size at scale 1; the scaled scenario expects exactly this from
// editor_size before any open, and twice it after scale 2.
constexpr int editor_w = 900;
constexpr int editor_h = 600;
constexpr unsigned long parent_colour = 0xFF00FF; // magenta: never part of the page

// Counts FAIL lines; main turns any nonzero count into exit status 1.
int failures = 0;
std::string prefix; // the format, put before every check name

// Prints one result line and flushes at once, so a caller reading stdout sees each check even if
// the host later crashes or hangs.
void report(bool ok, const std::string& name, const std::string& why = {}) {
    if (ok) {
        std::printf("PASS %s-%s\n", prefix.c_str(), name.c_str());
    } else {
        std::printf("FAIL %s-%s: %s\n", prefix.c_str(), name.c_str(), why.c_str());
        ++failures;
    }
    std::fflush(stdout);
}

// Runs a shell command and collects its whole standard output in 512-byte reads; an empty string
// is what a failed popen or a silent command gives, and callers treat empty as no value.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    return out;
}

// Counts entries of /proc/self/fd, which include the dot entries and the descriptor opendir itself
// holds; the count is only compared with another made the same way, so those extras cancel out.
int open_fd_count() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Child processes of this host that are still running (zombies excluded).
std::vector<int> live_children() {
    std::vector<int> pids;
    const std::string me = std::to_string(::getpid());
    // Walks every numeric /proc entry; entries that vanish mid-walk just give an empty stat line
    // and are skipped by the ')' check.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in stat sits in parentheses and may itself contain spaces or ')', so
        // the last ')' marks its end; for "812 (helper) S 640 ..." the text after ") " is "S 640
        // ...", giving state S and parent 640.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        // Zombies (state Z) are excluded so a helper that exited but was not yet reaped does not
        // count as still running.
        if (ppid == me && state != "Z") {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches too; an empty text gives 0.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Threads of this process named `name` (the editor's link thread is "editor-link").
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        // Each comm file ends with a newline, stripped below before comparing with the name.
        std::string comm = read_file((entry.path() / "comm").string());
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) ++n;
    }
    return n;
}

// Any value of EDITOR_TEST_NO_MAIN_LOOP, even empty, switches the main loop off; only its absence
// offers it.
bool main_loop_offered() { return std::getenv("EDITOR_TEST_NO_MAIN_LOOP") == nullptr; }

// A missing variable reads as 0, and atoi also gives 0 for text that is not a number, so scenarios
// click at 0 when a coordinate is not set.
int env_int(const char* name) { return std::atoi(std::getenv(name) ? std::getenv(name) : "0"); }

// One gesture as the host saw it: 'b' begin, 'v' value, 'e' end.
struct Gesture {
    char kind;
    uint32_t id;
    double value;
    // Set from the thread that recorded the gesture, compared with the thread that built the host.
    bool on_main_thread;
};

// ---------------------------------------------------------------------------
// What every format's host does alike: the X11 windows, the audio thread's
// loop, the main loop's pump, recorded gestures.

class EditorHost {
public:
    // main_thread_ is taken here, so the host must be constructed on the thread that later pumps;
    // record compares each gesture's thread against it.
    explicit EditorHost(std::string work) : work_(std::move(work)), main_thread_(std::this_thread::get_id()) {
        display_ = XOpenDisplay(nullptr);
        if (display_ != nullptr) {
            make_windows();
        } else {
            // pump skips X events while display_ is null, so only the fallback scenario, which
            // needs no window, runs in this state; the id still gives the plug-in a nonzero
            // parent.
            parent_ = 0x2a00001; // no display: a window id that exists nowhere
        }
    }
    // Virtual so deleting through the base pointer in main runs the format's destructor first,
    // which ends audio and closes the editor while the display is still open.
    virtual ~EditorHost() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    virtual bool ok() const = 0;
    virtual bool open_editor() = 0;
    virtual void close_editor() = 0;
    // The plug-in's normalised value of parameter `id`.
    virtual double value(std::string_view id) const = 0;
    // A host-side change of parameter `id`.
    virtual void set_value(std::string_view id, double value) = 0;
    // Descriptors and timers the plug-in registered with the main loop right now.
    virtual std::size_t watched() const = 0;
    // The plug-in's size API, the host's way: whether it may resize the
    // editor, the size it makes of `wanted` (CLAP adjust_size, VST3
    // checkSizeConstraint), then that size set (CLAP set_size, VST3 onSize).
    // Returns the size set, 0 x 0 when refused.
    virtual std::pair<int, int> resize_editor(int width, int height) = 0;
    // The editor's size as the plug-in reports it.
    virtual std::pair<int, int> editor_size() = 0;
    // The host's content scale for the editor.
    virtual bool set_scale(double scale) = 0;
    // True when the format hands gestures to the host on its main thread
    // (VST3's component handler); CLAP's come with the audio blocks.
    virtual bool gestures_on_main_thread() const = 0;

    // activate runs before the thread starts, so the plug-in is active before its first
    // start_processing call on the audio thread.
    void start_audio() {
        activate();
        audio_running_ = true;
        audio_ = std::thread([this] { audio_loop(); });
    }
    // joinable guards a second call (each format's destructor calls it again after a scenario may
    // have); clearing audio_running_ ends the loop, and deactivate follows only after the thread
    // has joined and stopped processing.
    void stop_audio() {
        if (audio_.joinable()) {
            audio_running_ = false;
            audio_.join();
            deactivate();
        }
    }

    // Main-thread duties for `duration`: X events, then the format's part
    // (callbacks, descriptors, timers, flushes).
    void pump(std::chrono::milliseconds duration) {
        // The steady clock keeps the deadline immune to wall-clock changes; at least one round of
        // events and serve runs unless duration is zero or negative.
        const auto until = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < until) {
            // Drains every queued X event before serving the plug-in, so a backlog never delays
            // the format's callbacks by more than one round.
            while (display_ != nullptr && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                // Only the top window selected ExposureMask, so its Expose is the one event acted
                // on; the title must be redrawn each time because nothing keeps it otherwise.
                if (event.type == Expose && event.xexpose.window == top_) {
                    draw_title();
                }
            }
            serve();
            // 5 ms between rounds bounds how late a descriptor or timer is served, and so the
            // finest timer period the host honours.
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits (pumping) until `done` holds or `timeout` passed.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        // done is checked before every 50 ms pump and once more after the deadline, so a condition
        // that becomes true during the last pump still counts; a zero timeout checks once without
        // pumping.
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) {
                return true;
            }
            pump(50ms);
        }
        return done();
    }

    // Returns a copy taken under the lock, since the audio thread may append while the caller
    // reads.
    std::vector<Gesture> gestures() {
        const std::lock_guard lock(gestures_mutex_);
        return gestures_;
    }
    // Times the main loop found a plug-in's descriptor readable and called it.
    int fd_calls() const { return fd_calls_; }

    bool has_display() const { return display_ != nullptr; }
    Window parent() const { return parent_; }
    Window top() const { return top_; }

    // Needs a display; the plug-in's window still holds the now-destroyed parent, which is what
    // the parent-destroyed scenario exercises.
    void destroy_parent() {
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
    }

    // The host's window unmapped (a host hiding its plug-in window) or mapped again.
    void show_top(bool shown) {
        // XSync after mapping or unmapping makes the change reach the server before the caller
        // starts waiting for the page's reaction.
        if (shown) {
            XMapWindow(display_, top_);
        } else {
            XUnmapWindow(display_, top_);
        }
        XSync(display_, False);
    }
    // The host's plug-in window (and its own window around it) at a new size.
    void resize_parent(int width, int height) {
        // The top window keeps the margins from make_windows around the parent: for 1800 x 1200 it
        // becomes 1840 x 1270.
        XResizeWindow(display_, top_, static_cast<unsigned>(width + 2 * editor_x),
                      static_cast<unsigned>(height + editor_y + editor_x));
        XResizeWindow(display_, parent_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display_, False);
    }

    // Another window lying over the whole host window, or gone again.
    void cover_top(bool covered) {
        // Creating only when none exists and destroying only when one does makes repeated calls
        // harmless.
        if (covered && cover_ == 0) {
            XWindowAttributes attributes;
            XGetWindowAttributes(display_, top_, &attributes);
            // The cover is a root child at the top window's reported position and 10 pixels larger
            // each way, raised above it so the editor is fully hidden.
            cover_ = XCreateSimpleWindow(display_, RootWindow(display_, DefaultScreen(display_)), attributes.x,
                                         attributes.y, static_cast<unsigned>(attributes.width) + 10,
                                         static_cast<unsigned>(attributes.height) + 10, 0, 0, 0x202020);
            XMapRaised(display_, cover_);
        } else if (!covered && cover_ != 0) {
            XDestroyWindow(display_, cover_);
            cover_ = 0;
        }
        XSync(display_, False);
    }

    std::string screenshot(const std::string& name, Window window) {
        const std::string path = work_ + "/" + name + ".png";
        // Captures the window with the ImageMagick import tool; the path is returned even when the
        // capture failed, and shot_stats then reads an unreadable file as not drawn.
        std::system(("import -window " + std::to_string(window) + " " + path + " 2>/dev/null").c_str());
        return path;
    }

protected:
    // Called by pump on the main thread: the format's callbacks, descriptors and timers.
    virtual void serve() = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual void process_start() = 0;
    virtual void process_block(float* left, float* right, uint32_t frames) = 0;
    virtual void process_stop() = 0;
    virtual const char* title() const = 0;

    // Called from the audio thread (CLAP blocks) and the main thread (VST3 handler, CLAP flush),
    // hence the lock.
    void record(char kind, uint32_t id, double value) {
        const std::lock_guard lock(gestures_mutex_);
        gestures_.push_back({kind, id, value, std::this_thread::get_id() == main_thread_});
    }

    // Joins the audio thread; each format's destructor calls it first.
    void end_audio() { stop_audio(); }

    // The directory where screenshots are written.
    std::string work_;
    Display* display_ = nullptr;
    Window top_ = 0;
    Window parent_ = 0;
    std::thread::id main_thread_;
    std::atomic<bool> audio_running_{false};
    // Plain int: only the main thread's serve increments it and only main-thread scenarios read
    // it.
    int fd_calls_ = 0;

private:
    void make_windows() {
        const int screen = DefaultScreen(display_);
        // The top window is the editor's size plus margins, so the parent fits exactly at
        // (editor_x, editor_y).
        top_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, editor_w + 2 * editor_x,
                                   editor_h + editor_y + editor_x, 0, 0, 0x30343a);
        XStoreName(display_, top_, "editor-test-host");
        // Only exposures are selected; input goes straight to the plug-in's embedded window, not
        // through this host.
        XSelectInput(display_, top_, ExposureMask);
        // The parent's background is the magenta that screenshot checks look for: any of it
        // visible means the page does not cover the parent.
        parent_ = XCreateSimpleWindow(display_, top_, editor_x, editor_y, editor_w, editor_h, 0, 0, parent_colour);
        XMapWindow(display_, parent_);
        // The parent is mapped before the top, so both appear together when the top is mapped.
        XMapWindow(display_, top_);
        XSync(display_, False);
    }

    void draw_title() {
        // A fresh graphics context per redraw, freed at once; XFlush sends the drawing without
        // waiting for a reply.
        GC gc = XCreateGC(display_, top_, 0, nullptr);
        XSetForeground(display_, gc, 0xe8e8e8);
        const char* text = title();
        XDrawString(display_, top_, gc, editor_x, 30, text, static_cast<int>(std::strlen(text)));
        XFreeGC(display_, gc);
        XFlush(display_);
    }

    // Runs on its own thread: 256-frame blocks of a 220 Hz sine at amplitude 0.25, each followed
    // by a 5 ms sleep, so blocks are paced by the sleep rather than by a real audio clock.
    void audio_loop() {
        process_start();
        std::vector<float> left(256), right(256);
        double phase = 0.0;
        while (audio_running_) {
            for (std::size_t i = 0; i < left.size(); ++i) {
                left[i] = right[i] = static_cast<float>(0.25 * std::sin(phase));
                // The phase step is 2π · 220 / 48000, about 0.0288 radians per sample, matching
                // the 48 kHz sample rate given at activation.
                phase += 2.0 * M_PI * 220.0 / 48000.0;
            }
            // The same two buffers serve as input and output, so the plug-in processes in place
            // and the next block overwrites its output.
            process_block(left.data(), right.data(), static_cast<uint32_t>(left.size()));
            std::this_thread::sleep_for(5ms);
        }
        // Reached only after audio_running_ goes false, so stop_processing runs on the same thread
        // as start_processing.
        process_stop();
    }

    Window cover_ = 0;
    std::thread audio_;
    std::mutex gestures_mutex_;
    std::vector<Gesture> gestures_;
};

// ---------------------------------------------------------------------------
// CLAP: the library's clap_entry, the gui extension, gestures as output
// events of the audio blocks (or of params.flush while not processing).

class ClapHost final : public EditorHost {
public:
    // Each failure returns early leaving plugin_ null, which ok() reports; the destructor copes
    // with every partial state.
    ClapHost(const std::string& library, const std::string& work) : EditorHost(work) {
        library_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            return;
        }
        entry_ = static_cast<const clap_plugin_entry*>(::dlsym(library_, "clap_entry"));
        // entry_ is cleared when init fails so the destructor does not call deinit for an entry
        // that never initialised.
        if (entry_ == nullptr || !entry_->init(library.c_str())) {
            entry_ = nullptr;
            return;
        }
        const auto* factory =
            static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        // host_ must be complete before create_plugin below, since the plug-in may keep the
        // pointer and query extensions from it; host_data lets each static callback find this
        // object.
        host_.clap_version = CLAP_VERSION_1_2_2;
        host_.host_data = this;
        host_.name = "editor-test-host";
        host_.vendor = "tests";
        host_.url = "";
        host_.version = "1";
        // The extension tables are function-local statics shared by all instances; they reach the
        // host only through host_data, so each call acts on the ClapHost that made it.
        host_.get_extension = [](const clap_host*, const char* id) -> const void* {
            static const clap_host_params params{[](const clap_host*, uint32_t) {},
                                              [](const clap_host*, clap_id, uint32_t) {},
                                              [](const clap_host* h) { self(h)->flush_requested_ = true; }};
            static const clap_host_posix_fd_support fds{
                [](const clap_host* h, int fd, uint32_t) { self(h)->fds_.push_back(fd); return true; },
                [](const clap_host*, int, uint32_t) { return true; },
                [](const clap_host* h, int fd) {
                    auto& list = self(h)->fds_;
                    list.erase(std::remove(list.begin(), list.end(), fd), list.end());
                    return true;
                }};
            static const clap_host_timer_support timers{
                [](const clap_host* h, uint32_t period, clap_id* timer) {
                    *timer = self(h)->next_timer_++;
                    self(h)->timers_.push_back(
                        {*timer, std::chrono::milliseconds(period), std::chrono::steady_clock::now()});
                    return true;
                },
                [](const clap_host* h, clap_id timer) {
                    auto& list = self(h)->timers_;
                    list.erase(std::remove_if(list.begin(), list.end(), [&](const Timer& t) { return t.id == timer; }),
                               list.end());
                    return true;
                }};
            if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
            // Without the main loop the plug-in finds neither extension and must serve its
            // descriptors and timers on its own.
            if (main_loop_offered() && std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fds;
            if (main_loop_offered() && std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
            return nullptr;
        };
        host_.request_restart = [](const clap_host*) {};
        host_.request_process = [](const clap_host*) {};
        // Recorded here and acted on in serve, since on_main_thread must run on the main thread
        // whatever thread asked.
        host_.request_callback = [](const clap_host* h) { self(h)->callback_requested_ = true; };
        // The plug-in created is the one of the factory's first descriptor.
        plugin_ = factory->create_plugin(factory, &host_, factory->get_plugin_descriptor(factory, 0)->id);
        if (plugin_ == nullptr || !plugin_->init(plugin_)) {
            plugin_ = nullptr;
            return;
        }
        gui_ = static_cast<const clap_plugin_gui*>(plugin_->get_extension(plugin_, CLAP_EXT_GUI));
        // Both may be null; ok() requires them and the scenarios only run when it holds.
        params_ = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    }

    ~ClapHost() override {
        // Audio stops first so no process call can overlap destroy; the editor closes before
        // destroy for the same reason.
        end_audio();
        if (plugin_ != nullptr) {
            close_editor();
            plugin_->destroy(plugin_);
        }
        if (entry_ != nullptr) {
            entry_->deinit();
        }
    }

    bool ok() const override { return plugin_ != nullptr && gui_ != nullptr && params_ != nullptr; }

    bool open_editor() override {
        // A gui already made by create_only is reused rather than created a second time.
        if (!gui_open_ && !gui_->create(plugin_, CLAP_WINDOW_API_X11, false)) {
            return false;
        }
        gui_open_ = true;
        clap_window window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent_;
        // The X11 window id handed over is the magenta parent; show runs only if set_parent
        // succeeded.
        return gui_->set_parent(plugin_, &window) && gui_->show(plugin_);
    }

    void close_editor() override {
        if (gui_open_) {
            // Destroying the gui makes the next open_editor create it afresh, which the cycles
            // scenario relies on.
            gui_->destroy(plugin_);
            gui_open_ = false;
        }
    }

    std::pair<int, int> resize_editor(int width, int height) override {
        clap_gui_resize_hints hints{};
        // Refuses unless the plug-in may resize and keeps a 3:2 aspect ratio: width · 2 must equal
        // height · 3, as with hints of 3 and 2 (6 = 6) or 900 and 600 (1800 = 1800).
        if (!gui_open_ || !gui_->can_resize(plugin_) || !gui_->get_resize_hints(plugin_, &hints) ||
            !hints.preserve_aspect_ratio || hints.aspect_ratio_width * 2 != hints.aspect_ratio_height * 3) {
            return {0, 0};
        }
        auto w = static_cast<uint32_t>(width);
        auto h = static_cast<uint32_t>(height);
        // adjust_size rewrites w and h in place; the adjusted size is the one set and returned, so
        // 1000 x 700 can come back as 999 x 666.
        if (!gui_->adjust_size(plugin_, &w, &h) || !gui_->set_size(plugin_, w, h)) {
            return {0, 0};
        }
        return {static_cast<int>(w), static_cast<int>(h)};
    }
    std::pair<int, int> editor_size() override {
        uint32_t w = 0, h = 0;
        // Asking the size creates the gui when it does not yet exist, since CLAP requires create
        // before the size calls.
        if (!create_only() || !gui_->get_size(plugin_, &w, &h)) return {0, 0};
        return {static_cast<int>(w), static_cast<int>(h)};
    }
    // Like editor_size, this creates the gui first, so a scale set before open_editor applies to
    // the gui that open then reuses.
    bool set_scale(double scale) override { return create_only() && gui_->set_scale(plugin_, scale); }

    // CLAP asks for create before the size calls; open_editor then reuses it.
    bool create_only() {
        if (!gui_open_ && gui_->create(plugin_, CLAP_WINDOW_API_X11, false)) gui_open_ = true;
        return gui_open_;
    }

    double value(std::string_view id) const override {
        // -1 marks a failed get_value, since the plug-in leaves v untouched then; valid normalised
        // values are never negative.
        double v = -1.0;
        params_->get_value(plugin_, plugin_kit::param_id_hash(id), &v);
        return v;
    }

    // Delivered with the next block.
    void set_value(std::string_view id, double value) override {
        // The audio thread swaps pending_in_ out under the same lock; without running audio
        // nothing consumes these events, as the flush in serve passes an empty input list.
        const std::lock_guard lock(in_mutex_);
        clap_event_param_value e{};
        // The header carries the event's size, time 0 (start of the block), the core event space,
        // its type and no flags.
        e.header = {sizeof(e), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        e.param_id = plugin_kit::param_id_hash(id);
        // -1 in note_id, port, channel and key makes the change apply to the parameter as a whole.
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        pending_in_.push_back(e);
    }

    // Zero after an editor closes means the plug-in unregistered everything it registered; the
    // cycles and fallback scenarios check this.
    std::size_t watched() const override { return fds_.size() + timers_.size(); }
    // CLAP gestures arrive as output events of process (audio thread) or of flush, so the thread
    // check in the drag scenario is skipped for this format.
    bool gestures_on_main_thread() const override { return false; }

protected:
    const char* title() const override { return "Tessellgrove - Insert 1 (CLAP) - editor-test-host"; }

    // Order of one main-loop round: the requested callback, then descriptors and timers, then a
    // flush.
    void serve() override {
        if (callback_requested_.exchange(false)) {
            plugin_->on_main_thread(plugin_);
        }
        serve_fds_and_timers();
        // A flush only when not processing: while audio runs, the plug-in hands gestures out with
        // the next block instead; the request is still consumed either way.
        if (flush_requested_.exchange(false) && !audio_running_) {
            const clap_input_events in{nullptr, [](const clap_input_events*) -> uint32_t { return 0; },
                                       [](const clap_input_events*, uint32_t) -> const clap_event_header* {
                                           return nullptr;
                                       }};
            // Gestures and values from the flush go to the same recorder as those from process.
            const clap_output_events out{this, &ClapHost::record_event};
            params_->flush(plugin_, &in, &out);
        }
    }

    // 48 kHz matches the sine's phase step; 512 frames is the largest block, above the 256 that
    // audio_loop sends.
    void activate() override { plugin_->activate(plugin_, 48000.0, 1, 512); }
    void deactivate() override { plugin_->deactivate(plugin_); }
    void process_start() override { plugin_->start_processing(plugin_); }
    void process_stop() override { plugin_->stop_processing(plugin_); }

    void process_block(float* left, float* right, uint32_t frames) override {
        float* channels[2] = {left, right};
        // Swapping under the lock hands over every pending event and leaves the shared list empty,
        // keeping the locked span short on the audio thread.
        std::vector<clap_event_param_value> events;
        {
            const std::lock_guard lock(in_mutex_);
            events.swap(pending_in_);
        }
        // The input list reads the local vector through ctx; the vector outlives the process call
        // below, so the returned headers stay valid for it.
        const clap_input_events in{&events,
                                   [](const clap_input_events* l) -> uint32_t {
                                       return static_cast<uint32_t>(
                                           static_cast<std::vector<clap_event_param_value>*>(l->ctx)->size());
                                   },
                                   [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
                                       return &(*static_cast<std::vector<clap_event_param_value>*>(l->ctx))[i].header;
                                   }};
        const clap_output_events out{this, &ClapHost::record_event};
        // One stereo bus each way over the same channel pointers, with no latency and no
        // constant-channel mask.
        clap_audio_buffer input{channels, nullptr, 2, 0, 0};
        clap_audio_buffer output{channels, nullptr, 2, 0, 0};
        clap_process process{};
        // -1 says no steady sample counter is available.
        process.steady_time = -1;
        process.frames_count = frames;
        process.audio_inputs = &input;
        process.audio_outputs = &output;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &in;
        process.out_events = &out;
        plugin_->process(plugin_, &process);
    }

private:
    struct Timer {
        clap_id id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point last;
    };

    // Recovers the host from host_data, set before the plug-in was created.
    static ClapHost* self(const clap_host* h) { return static_cast<ClapHost*>(h->host_data); }

    // The main loop's part for the plug-in: readable descriptors, due timers.
    void serve_fds_and_timers() {
        // Looked up on every round rather than cached; a plug-in without the extension gets no
        // on_fd or on_timer calls.
        const auto* fd_ext =
            static_cast<const clap_plugin_posix_fd_support*>(plugin_->get_extension(plugin_, CLAP_EXT_POSIX_FD_SUPPORT));
        const auto* timer_ext =
            static_cast<const clap_plugin_timer_support*>(plugin_->get_extension(plugin_, CLAP_EXT_TIMER_SUPPORT));
        // Iterates a copy, since on_fd may register or unregister descriptors; each fd is
        // re-checked against the live list so one removed by an earlier callback in the same round
        // is not called.
        for (const int fd : std::vector<int>(fds_)) {
            pollfd polled{fd, POLLIN, 0};
            if (fd_ext != nullptr && std::find(fds_.begin(), fds_.end(), fd) != fds_.end() &&
                ::poll(&polled, 1, 0) > 0) {
                ++fd_calls_;
                // Flag 1 reports the descriptor as readable, the only condition polled.
                fd_ext->on_fd(plugin_, fd, 1);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Same copy-and-recheck as for descriptors: a timer removed by another timer's callback is
        // skipped, and live points into the current list, not the copy.
        for (const Timer& timer : std::vector<Timer>(timers_)) {
            auto live = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == timer.id; });
            if (timer_ext != nullptr && live != timers_.end() && now - live->last >= live->period) {
                // last becomes the firing time, not last plus period, so lateness from the 5 ms
                // pump accumulates instead of being made up.
                live->last = now;
                timer_ext->on_timer(plugin_, timer.id);
            }
        }
    }

    // Gesture begin and end carry no value and are stored as 0; every other event type is ignored,
    // and each push is accepted.
    static bool record_event(const clap_output_events* list, const clap_event_header* event) {
        auto* host = static_cast<ClapHost*>(list->ctx);
        if (event->type == CLAP_EVENT_PARAM_VALUE) {
            const auto* e = reinterpret_cast<const clap_event_param_value*>(event);
            host->record('v', e->param_id, e->value);
        } else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) {
            const auto* e = reinterpret_cast<const clap_event_param_gesture*>(event);
            host->record(event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'b' : 'e', e->param_id, 0.0);
        }
        return true;
    }

    void* library_ = nullptr;
    const clap_plugin_entry* entry_ = nullptr;
    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_gui* gui_ = nullptr;
    const clap_plugin_params* params_ = nullptr;
    // True from a successful create until destroy; shared by open_editor and create_only so the
    // gui is created at most once per opening.
    bool gui_open_ = false;
    // Both flags may be set from any thread the plug-in calls from, and are cleared with exchange
    // so a request made during serve is not lost.
    std::atomic<bool> callback_requested_{false};
    std::atomic<bool> flush_requested_{false};
    std::mutex in_mutex_;
    std::vector<clap_event_param_value> pending_in_;
    std::vector<int> fds_;
    std::vector<Timer> timers_;
    // Next id handed out by register_timer.
    clap_id next_timer_ = 1;
};

// ---------------------------------------------------------------------------
// VST3: the same library through GetPluginFactory, its component (processor
// and edit controller in one) and an IPlugView attached to the X11 window,
// with a frame that offers the Linux run loop (descriptors polled and timers
// run by this host's main loop) and a component handler that records the
// edits and the thread they came on.

// An interface pointer: the table is all a host sees.
template <typename Vtbl>
struct Interface {
    // Only the table pointer is read, so any object whose first member points to a table of the
    // right shape can be used this way.
    const Vtbl* vtbl;
};
using Component = Interface<v3::IComponentVtbl>;
using Controller = Interface<v3::IEditControllerVtbl>;
using Processor = Interface<v3::IAudioProcessorVtbl>;

// Compares the 16 bytes of an interface id.
bool same_iid(const char* iid, const v3::Uid& uid) { return std::memcmp(iid, uid.data(), 16) == 0; }

class Vst3Host final : public EditorHost {
public:
    Vst3Host(const std::string& library, const std::string& work) : EditorHost(work) {
        library_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        // Each early return leaves component_, controller_ and processor_ null; ok() then fails
        // and the destructor skips them.
        if (library_ == nullptr) return;
        using GetFactory = void* (*)();
        auto get_factory = reinterpret_cast<GetFactory>(::dlsym(library_, "GetPluginFactory"));
        if (get_factory == nullptr) return;
        auto* factory = static_cast<v3::IPluginFactory3*>(get_factory());
        v3::PClassInfo info{};
        // Takes the first class whose category is an audio effect; the loop stops with its info
        // still in place.
        for (int32_t i = 0; i < factory->vtbl->count_classes(factory); ++i) {
            factory->vtbl->get_class_info(factory, i, &info);
            if (std::strcmp(info.category, v3::kVstAudioEffectClass) == 0) break;
        }
        void* component = nullptr;
        if (factory->vtbl->create_instance(factory, info.cid, reinterpret_cast<const char*>(v3::IComponent_iid.data()),
                                           &component) != v3::kResultOk) {
            return;
        }
        component_ = static_cast<Component*>(component);
        // Initialised without a host context.
        component_->vtbl->initialize(component_, nullptr);
        void* controller = nullptr;
        // The edit controller and the processor are asked of the component itself, so all three
        // pointers refer to one object; each query adds a reference released in the destructor.
        component_->vtbl->query_interface(component_, reinterpret_cast<const char*>(v3::IEditController_iid.data()),
                                          &controller);
        controller_ = static_cast<Controller*>(controller);
        void* processor = nullptr;
        component_->vtbl->query_interface(component_, reinterpret_cast<const char*>(v3::IAudioProcessor_iid.data()),
                                          &processor);
        processor_ = static_cast<Processor*>(processor);
        if (controller_ != nullptr) {
            // The handler face records every begin, perform and end edit the controller makes.
            controller_->vtbl->set_component_handler(controller_, reinterpret_cast<v3::IComponentHandler*>(&handler_));
        }
    }

    ~Vst3Host() override {
        // Order matters: audio stops before the editor closes, the handler is taken back before
        // the controller is released, and the component is terminated last, after the other
        // interfaces are let go.
        end_audio();
        close_editor();
        if (controller_ != nullptr) {
            controller_->vtbl->set_component_handler(controller_, nullptr);
            controller_->vtbl->release(controller_);
        }
        if (processor_ != nullptr) {
            processor_->vtbl->release(processor_);
        }
        if (component_ != nullptr) {
            component_->vtbl->terminate(component_);
            component_->vtbl->release(component_);
        }
    }

    // The component is implied: both pointers come from a successfully created component.
    bool ok() const override { return controller_ != nullptr && processor_ != nullptr; }

    // A view made before it is attached (hosts ask its size first).
    bool create_view() {
        // The view is made once and kept until close_editor, so size and scale calls before
        // opening and the open itself use the same view.
        if (view_ == nullptr) {
            view_ = controller_->vtbl->create_view(controller_, v3::kEditorViewType);
            // The frame must be set before attached, since the view fetches the run loop from it
            // while attaching.
            if (view_ != nullptr) view_->vtbl->set_frame(view_, reinterpret_cast<v3::IPlugFrame*>(&frame_));
        }
        return view_ != nullptr;
    }

    bool open_editor() override {
        if (!create_view()) return false;
        // The X11 window id travels as a pointer-sized value with the X11-embed platform type.
        return view_->vtbl->attached(view_, reinterpret_cast<void*>(parent_), v3::kPlatformTypeX11EmbedWindowID) ==
               v3::kResultOk;
    }

    void close_editor() override {
        if (view_ != nullptr) {
            // removed, then the frame cleared, then release: after this the view holds nothing of
            // the host, and the next open makes a new view.
            view_->vtbl->removed(view_);
            view_->vtbl->set_frame(view_, nullptr);
            view_->vtbl->release(view_);
            view_ = nullptr;
        }
    }

    std::pair<int, int> resize_editor(int width, int height) override {
        // Only kResultTrue counts as resizable; any other answer refuses the size.
        if (!create_view() || view_->vtbl->can_resize(view_) != v3::kResultTrue) return {0, 0};
        v3::ViewRect rect{0, 0, width, height};
        // check_size_constraint may rewrite rect to the nearest size the view accepts; onSize is
        // then told the adjusted rect.
        if (view_->vtbl->check_size_constraint(view_, &rect) != v3::kResultTrue ||
            view_->vtbl->on_size(view_, &rect) != v3::kResultOk) {
            return {0, 0};
        }
        // The size is the rect's extent, whatever its origin.
        return {rect.right - rect.left, rect.bottom - rect.top};
    }
    std::pair<int, int> editor_size() override {
        v3::ViewRect rect{};
        if (!create_view() || view_->vtbl->get_size(view_, &rect) != v3::kResultOk) return {0, 0};
        return {rect.right - rect.left, rect.bottom - rect.top};
    }
    bool set_scale(double scale) override {
        if (!create_view()) return false;
        // Content scale support is a separate interface of the view, queried on demand; the
        // reference taken by the query is released after the one call.
        void* face = nullptr;
        if (view_->vtbl->query_interface(view_, reinterpret_cast<const char*>(v3::IPlugViewContentScaleSupport_iid.data()),
                                         &face) != v3::kResultOk || face == nullptr) {
            return false;
        }
        auto* scale_support = static_cast<Interface<v3::IPlugViewContentScaleSupportVtbl>*>(face);
        const bool ok = scale_support->vtbl->set_content_scale_factor(face, static_cast<float>(scale)) == v3::kResultOk;
        scale_support->vtbl->release(face);
        return ok;
    }

    double value(std::string_view id) const override {
        // Parameter ids are the hash of the string id, the same hash used by the CLAP host.
        return controller_->vtbl->get_param_normalized(controller_, plugin_kit::param_id_hash(id));
    }
    // The host tells the edit controller (automation read, a generic editor).
    void set_value(std::string_view id, double value) override {
        controller_->vtbl->set_param_normalized(controller_, plugin_kit::param_id_hash(id), value);
    }

    std::size_t watched() const override { return event_handlers_.size() + timers_.size(); }
    // The VST3 component handler is called on the thread that made the edit, which the drag
    // scenario expects to be this host's main thread.
    bool gestures_on_main_thread() const override { return true; }
    // Run-loop timers registered right now.
    std::size_t timers() const { return timers_.size(); }

protected:
    const char* title() const override { return "Tessellgrove - Insert 1 (VST3) - editor-test-host"; }

    // The run loop: readable descriptors and due timers, each handler called
    // only while it is still registered (a callback may end others).
    void serve() override {
        // Iterates a copy because on_fd_is_set may register or unregister handlers; a handler is
        // matched by pointer, so one removed earlier in this round is not called.
        for (const EventHandler& handler : std::vector<EventHandler>(event_handlers_)) {
            pollfd polled{handler.fd, POLLIN, 0};
            const bool live = std::any_of(event_handlers_.begin(), event_handlers_.end(),
                                          [&](const EventHandler& h) { return h.handler == handler.handler; });
            if (live && ::poll(&polled, 1, 0) > 0) {
                ++fd_calls_;
                handler.handler->vtbl->on_fd_is_set(handler.handler, handler.fd);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Timers are matched by handler pointer, so a handler registered twice is served by its
        // first entry only.
        for (const Timer& timer : std::vector<Timer>(timers_)) {
            auto live = std::find_if(timers_.begin(), timers_.end(),
                                     [&](const Timer& t) { return t.handler == timer.handler; });
            if (live != timers_.end() && now - live->last >= live->period) {
                live->last = now;
                timer.handler->vtbl->on_timer(timer.handler);
            }
        }
    }

    void activate() override {
        // Setup gives the realtime mode, 32-bit samples, a 512-frame maximum and 48 kHz; it must
        // precede activation.
        v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, 512, 48000.0};
        processor_->vtbl->setup_processing(processor_, &setup);
        component_->vtbl->set_active(component_, 1);
    }
    void deactivate() override { component_->vtbl->set_active(component_, 0); }
    void process_start() override { processor_->vtbl->set_processing(processor_, 1); }
    void process_stop() override { processor_->vtbl->set_processing(processor_, 0); }

    void process_block(float* left, float* right, uint32_t frames) override {
        float* channels[2] = {left, right};
        v3::AudioBusBuffers input{};
        input.num_channels = 2;
        input.channel_buffers32 = channels;
        // The output bus copies the input's channel pointers, so processing happens in place, as
        // with CLAP.
        v3::AudioBusBuffers output = input;
        v3::ProcessData data{};
        data.process_mode = v3::kRealtime;
        data.symbolic_sample_size = v3::kSample32;
        // No parameter changes or events are passed; host-side changes go straight to the
        // controller.
        data.num_samples = static_cast<v3::int32>(frames);
        data.num_inputs = 1;
        data.num_outputs = 1;
        data.inputs = &input;
        data.outputs = &output;
        processor_->vtbl->process(processor_, &data);
    }

private:
    struct EventHandler {
        v3::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        v3::ITimerHandler* handler;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point last;
    };
    template <typename T>
    struct Face {
        const void* vtbl;
        T* owner;
    };
    static Vst3Host* owner(void* self) { return static_cast<Face<Vst3Host>*>(self)->owner; }

    // Host objects offer no other interfaces than their own table.
    static v3::tresult no_interface(void*, const v3::TUID, void** obj) {
        *obj = nullptr;
        return v3::kNoInterface;
    }
    // Reference counts are not tracked: these objects are members of the host and live exactly as
    // long as it.
    static v3::uint32 one(void*) { return 1; }

    static const v3::IComponentHandlerVtbl handler_vtbl;
    static const v3::IPlugFrameVtbl frame_vtbl;
    static const v3::IRunLoopVtbl run_loop_vtbl;

    void* library_ = nullptr;
    Component* component_ = nullptr;
    Controller* controller_ = nullptr;
    Processor* processor_ = nullptr;
    v3::IPlugView* view_ = nullptr;
    // Each face points to this host; the host is neither copied nor moved, so the pointers stay
    // valid.
    Face<Vst3Host> handler_{&handler_vtbl, this};
    Face<Vst3Host> frame_{&frame_vtbl, this};
    Face<Vst3Host> run_loop_{&run_loop_vtbl, this};
    std::vector<EventHandler> event_handlers_;
    std::vector<Timer> timers_;
};

// Table order: query, add and release references, begin edit, perform edit, end edit, restart;
// each edit is recorded with the calling thread.
const v3::IComponentHandlerVtbl Vst3Host::handler_vtbl = {
    &Vst3Host::no_interface, &Vst3Host::one, &Vst3Host::one,
    [](void* self, v3::ParamID id) -> v3::tresult { owner(self)->record('b', id, 0.0); return v3::kResultOk; },
    [](void* self, v3::ParamID id, v3::ParamValue v) -> v3::tresult {
        owner(self)->record('v', id, v);
        return v3::kResultOk;
    },
    [](void* self, v3::ParamID id) -> v3::tresult { owner(self)->record('e', id, 0.0); return v3::kResultOk; },
    [](void*, v3::int32) -> v3::tresult { return v3::kResultOk; }};

const v3::IPlugFrameVtbl Vst3Host::frame_vtbl = {
    [](void* self, const v3::TUID iid, void** obj) -> v3::tresult {
        // Only the run loop is offered through the frame; the view obtains it here while
        // attaching.
        if (same_iid(iid, v3::IRunLoop_iid)) {
            *obj = &owner(self)->run_loop_;
            return v3::kResultOk;
        }
        *obj = nullptr;
        return v3::kNoInterface;
    },
    &Vst3Host::one, &Vst3Host::one,
    [](void*, v3::IPlugView*, v3::ViewRect*) -> v3::tresult { return v3::kResultFalse; }};

const v3::IRunLoopVtbl Vst3Host::run_loop_vtbl = {
    &Vst3Host::no_interface, &Vst3Host::one, &Vst3Host::one,
    [](void* self, v3::IEventHandler* handler, int fd) -> v3::tresult {
        // Without the main loop, descriptor registration is refused, while timer registration
        // below still succeeds, giving the run loop that runs timers but no descriptors.
        if (!main_loop_offered()) return v3::kNotImplemented;
        owner(self)->event_handlers_.push_back({handler, fd});
        return v3::kResultOk;
    },
    [](void* self, v3::IEventHandler* handler) -> v3::tresult {
        auto& list = owner(self)->event_handlers_;
        // Removes every entry for the handler, whatever descriptor it was registered with.
        std::erase_if(list, [&](const EventHandler& h) { return h.handler == handler; });
        return v3::kResultOk;
    },
    [](void* self, v3::ITimerHandler* handler, uint64_t ms) -> v3::tresult {
        owner(self)->timers_.push_back(
            {handler, std::chrono::milliseconds(ms), std::chrono::steady_clock::now()});
        return v3::kResultOk;
    },
    [](void* self, v3::ITimerHandler* handler) -> v3::tresult {
        auto& list = owner(self)->timers_;
        std::erase_if(list, [&](const Timer& t) { return t.handler == handler; });
        return v3::kResultOk;
    }};

// ---------------------------------------------------------------------------
// Screenshots

// Fraction of the parent's colour and the grey-level spread of a screenshot.
struct ShotStats {
    // The defaults read as an undrawn page, so a failed measurement never passes a check.
    double magenta = 1.0;
    double spread = 0.0;
};

ShotStats shot_stats(const std::string& path) {
    ShotStats stats;
    // Every non-magenta pixel is painted black and every magenta one white; the mean grey of that
    // mask is the fraction of magenta, 0 to 1.
    const std::string magenta =
        run_output("convert " + path + " -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' "
                   "-colorspace gray -format '%[fx:mean]' info: 2>/dev/null");
    const std::string spread =
        run_output("convert " + path + " -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null");
    // Empty output (no image, tool missing) leaves the failing default.
    if (!magenta.empty()) stats.magenta = std::atof(magenta.c_str());
    if (!spread.empty()) stats.spread = std::atof(spread.c_str());
    return stats;
}

// Mean absolute difference (0..1) of the same region in two screenshots.
double region_difference(const std::string& a, const std::string& b, const std::string& geometry) {
    // The MAE metric is printed on standard error as an absolute value followed by the normalised
    // one in parentheses, hence 2>&1 and reading after '('.
    const std::string out = run_output("compare -metric MAE \\( " + a + " -crop " + geometry + " \\) \\( " + b +
                                       " -crop " + geometry + " \\) null: 2>&1");
    const std::size_t open = out.find('(');
    // Output without '(' reads as no difference, so a failed comparison looks like an unchanged
    // region.
    return open == std::string::npos ? 0.0 : std::atof(out.c_str() + open + 1);
}

std::string geometry(int w, int h, int x, int y) {
    // ImageMagick geometry "WxH+X+Y": geometry(100, 90, 10, 20) gives "100x90+10+20".
    return std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

// Standard error is merged so failures of xdotool are not lost in the log.
std::string xdo(const std::string& args) { return run_output("xdotool " + args + " 2>&1"); }

// A click at page coordinates (x, y) of the editor.
void click(EditorHost& host, int x, int y) {
    // Coordinates are relative to the parent window, which is the editor's page origin.
    xdo("mousemove --window " + std::to_string(host.parent()) + " " + std::to_string(x) + " " + std::to_string(y) +
        " click 1");
}

bool page_drawn(EditorHost& host, const std::string& name) {
    ShotStats stats;
    // Takes a fresh screenshot each round, up to 15 s, until less than 1% of the parent shows
    // magenta and the grey spread exceeds 0.02.
    host.wait_for(
        [&] {
            stats = shot_stats(host.screenshot(name, host.parent()));
            return stats.magenta < 0.01 && stats.spread > 0.02;
        },
        15000ms);
    // Judged on the last screenshot taken, the same test as inside the wait.
    return stats.magenta < 0.01 && stats.spread > 0.02;
}

// ---------------------------------------------------------------------------
// Scenarios, the same for both formats.

void scenario_screenshot(EditorHost& host, const std::string& work, const std::string& log_path) {
    // The open result is reported but the scenario continues, so later checks still show what did
    // appear.
    report(host.open_editor(), "open", "the editor refused to open in the X11 window");
    report(page_drawn(host, prefix + "-editor"), "page-drawn-in-parent", "the parent window does not show the page");
    host.pump(1500ms); // fonts and the background settle
    // The whole host window, title band included, is kept under the format's own name for
    // inspection.
    std::filesystem::copy_file(host.screenshot(prefix + "-host-window", host.top()),
                               work + "/" + prefix + "-in-host.png",
                               std::filesystem::copy_options::overwrite_existing);
    const std::string log = read_file(log_path);
    // The log line comes from the plug-in's standard error, redirected to host.log in main.
    report(log.find("WebView editor shown by") != std::string::npos, "open-log", "no log line saying the page is shown");
}

// A drag on the MIX dial becomes one gesture with values; the link that
// carried it ran where the host's main loop says it should.
void scenario_drag(EditorHost& host, const std::string& log_path) {
    host.open_editor();
    page_drawn(host, "drag-before");
    host.pump(1000ms);
    // The dial's page coordinates come from the environment; unset reads as 0.
    const int mix_x = env_int("MIX_X");
    const int mix_y = env_int("MIX_Y");
    const double before = host.value("mix");
    const std::string window = std::to_string(host.parent());
    // The pointer is placed and settled before the button goes down, so the press lands on the
    // dial.
    xdo("mousemove --window " + window + " " + std::to_string(mix_x) + " " + std::to_string(mix_y));
    host.pump(200ms);
    xdo("mousedown 1");
    // Ten moves of 8 pixels each drag the pointer 80 pixels upward in all, with a pump after each
    // so the plug-in's callbacks keep running during the drag.
    for (int step = 1; step <= 10; ++step) {
        xdo("mousemove --window " + window + " " + std::to_string(mix_x) + " " + std::to_string(mix_y - 8 * step));
        host.pump(60ms);
    }
    xdo("mouseup 1");
    const uint32_t mix_id = plugin_kit::param_id_hash("mix");
    // Waits up to 3 s for the end of a MIX gesture; the counts below are taken whether or not it
    // came.
    host.wait_for(
        [&] {
            for (const Gesture& g : host.gestures()) {
                if (g.kind == 'e' && g.id == mix_id) return true;
            }
            return false;
        },
        3000ms);
    int begins = 0, values = 0, ends = 0, off_thread = 0;
    double last = -1.0;
    for (const Gesture& g : host.gestures()) {
        if (g.id != mix_id) continue;
        if (!g.on_main_thread) ++off_thread;
        if (g.kind == 'b') ++begins;
        // last keeps the final value sent, which the plug-in's parameter must equal after the
        // drag.
        if (g.kind == 'v') { ++values; last = g.value; }
        if (g.kind == 'e') ++ends;
    }
    // One begin and one end with at least one value in between makes a single gesture.
    report(begins == 1 && values >= 1 && ends == 1, "drag-gesture",
           "begin/value/end: " + std::to_string(begins) + "/" + std::to_string(values) + "/" + std::to_string(ends));
    if (host.gestures_on_main_thread()) {
        report(off_thread == 0, "drag-gesture-on-ui-thread", std::to_string(off_thread) + " edits off the main thread");
    }
    const double after = host.value("mix");
    // The parameter must have moved by more than 0.01 and end within 1e-6 of the last value the
    // host was told.
    report(std::fabs(after - before) > 0.01 && std::fabs(after - last) < 1e-6, "drag-value",
           "mix before " + std::to_string(before) + ", after " + std::to_string(after) + ", last gesture value " +
               std::to_string(last));

    // Where the link ran: with the host's main loop, on it (the host polled
    // the descriptor and called the plug-in; the editor has no link thread);
    // without, on the editor's own thread.
    const std::string log = read_file(log_path);
    // Counted while the editor is still open, when its link thread would exist.
    const int link_threads = threads_named("editor-link");
    if (main_loop_offered()) {
        report(log.find("linked on the host's main loop") != std::string::npos && host.fd_calls() > 0 &&
                   link_threads == 0,
               "link-on-host-main-loop",
               "log line " + std::string(log.find("linked on the host's main loop") != std::string::npos ? "yes" : "no") +
                   ", descriptor calls " + std::to_string(host.fd_calls()) + ", link threads " +
                   std::to_string(link_threads));
    } else {
        report(log.find("linked on its own thread") != std::string::npos && host.fd_calls() == 0 && link_threads == 1,
               "link-on-own-thread",
               "log line " + std::string(log.find("linked on its own thread") != std::string::npos ? "yes" : "no") +
                   ", descriptor calls " + std::to_string(host.fd_calls()) + ", link threads " +
                   std::to_string(link_threads));
    }
}

void scenario_host_change(EditorHost& host) {
    // The dial's position places the compared region over it.
    const int mix_x = env_int("MIX_X");
    const int mix_y = env_int("MIX_Y");
    host.open_editor();
    page_drawn(host, "host-change-0");
    // Host-side changes reach the page only through the plug-in; with CLAP they ride the next
    // audio block, and for VST3 they go straight to the controller.
    host.set_value("mix", 0.0);
    host.pump(1500ms);
    const std::string a = host.screenshot("host-change-a", host.parent());
    host.pump(500ms);
    // A second shot with no change in between measures how much the region differs on its own.
    const std::string still = host.screenshot("host-change-still", host.parent());
    host.set_value("mix", 1.0);
    host.pump(1500ms);
    const std::string b = host.screenshot("host-change-b", host.parent());
    // The dial and its value text; nothing else animates there, so without
    // a change two shots of it are the same.
    const std::string dial = geometry(100, 90, mix_x - 50, mix_y - 40);
    const double noise = region_difference(a, still, dial);
    const double diff = region_difference(a, b, dial);
    // The change must exceed both an absolute floor of 0.001 and four times the difference between
    // two unchanged shots.
    report(diff > 0.001 && diff > 4.0 * noise, "host-change-shown",
           "MIX dial difference " + std::to_string(diff) + ", unchanged " + std::to_string(noise));
}

// The whole "save a preset from the page": the menu, its save dialog typed
// into, the file on disk, and the page's preset list showing the new
// preset (on screen, and clickable: choosing it loads it).
void scenario_save_preset(EditorHost& host, const std::string& log_path) {
    // Its 11 characters set the payload length expected in the load line below.
    const std::string name = "Xvfb Keeper";
    host.open_editor();
    page_drawn(host, "save-0");
    host.pump(1000ms);
    const int menu_x = env_int("PRESET_MENU_X"), menu_y = env_int("PRESET_MENU_Y");
    // The list region's size and place come from the environment like the other coordinates.
    const std::string list_region =
        geometry(env_int("PRESET_LIST_W"), env_int("PRESET_LIST_H"), env_int("PRESET_LIST_X"), env_int("PRESET_LIST_Y"));
    // The preset menu before the save, its FACTORY group folded so the USER
    // group shows at the top (the page keeps it folded); its list twice
    // (nothing there moves).
    click(host, menu_x, menu_y);
    host.pump(300ms);
    click(host, env_int("FACTORY_GROUP_X"), env_int("FACTORY_GROUP_Y"));
    std::string before;
    std::string before_again;
    // Takes pairs of shots 300 ms apart, up to 5 s, until the list region holds still (difference
    // under 0.002), so the noise below is measured on a settled list.
    host.wait_for(
        [&] {
            before = host.screenshot("list-before", host.parent());
            host.pump(300ms);
            before_again = host.screenshot("list-before-again", host.parent());
            return region_difference(before, before_again, list_region) < 0.002;
        },
        5000ms);
    const double noise = region_difference(before, before_again, list_region);
    // Its "SAVE AS..." entry, the dialog, the name typed, Return.
    click(host, env_int("SAVE_AS_X"), env_int("SAVE_AS_Y"));
    host.pump(600ms);
    xdo("type --delay 40 '" + name + "'");
    host.pump(300ms);
    xdo("key Return");
    // An unset XDG_CONFIG_HOME leaves the prefix empty, making the expected path start at the root
    // directory.
    const std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    const std::string file = config + "/corvalune/tessellgrove/Presets/" + name + ".tessellgrove";
    // The file appearing on disk is the proof of the save, checked for up to 5 s.
    const bool saved = host.wait_for([&] { return std::filesystem::exists(file); }, 5000ms);
    report(saved, "save-file", "no file " + file);
    // The page answers "preset_saved" with a new list request; the list
    // that follows carries the new preset.
    const bool listed = host.wait_for(
        [&] {
            const std::string log = read_file(log_path);
            // The list message must come after the saved message in the log, so an earlier list
            // sent at opening does not count.
            const std::size_t saved_at = log.find("action=preset_saved");
            return saved_at != std::string::npos && log.find("action=presets_list", saved_at) != std::string::npos;
        },
        5000ms);
    report(listed, "save-list-sent", "no preset list sent to the page after the save");

    // On screen: the menu opened again shows a different list.
    host.pump(300ms);
    click(host, menu_x, menu_y);
    double diff = 0.0;
    std::string after;
    host.wait_for(
        [&] {
            after = host.screenshot("list-after", host.parent());
            diff = region_difference(before, after, list_region);
            // The list after the save must differ by more than 0.05 and by more than four times
            // the settled noise.
            return diff > 0.05 && diff > 4.0 * noise;
        },
        5000ms);
    report(diff > 0.05 && diff > 4.0 * noise, "save-list-shown",
           "preset list difference " + std::to_string(diff) + ", unchanged " + std::to_string(noise));
    // And the new entry is the saved preset: choosing the first user entry
    // loads a preset of that name.
    const std::size_t loads_before = count_of(read_file(log_path), "action=preset_loaded");
    click(host, env_int("USER_PRESET_X"), env_int("USER_PRESET_Y"));
    const std::string loaded_line =
        "action=preset_loaded, payload_len=" + std::to_string(name.size()) + "\n";
    const bool loaded = host.wait_for(
        [&] {
            const std::string log = read_file(log_path);
            return count_of(log, "action=preset_loaded") > loads_before && log.find(loaded_line) != std::string::npos;
        },
        5000ms);
    report(loaded, "save-list-entry-loads", "choosing the new list entry loaded no preset named '" + name + "'");
    host.screenshot("save-done", host.parent());
}

// A screenshot of the editor brought to the page's own 900 x 600, compared
// with one taken at that size, in the regions nothing animates: the header,
// the footer and the right edge of the plate. A page not filling the window
// (a blank band), or scroll bars, differ there at once.
struct ScaleCheck {
    // Every default fails ok(), so a measurement that never ran cannot pass.
    double magenta = 1.0;
    double header = 1.0;
    double footer = 1.0;
    double right = 1.0;
    // The right edge allows a larger difference (0.08) than header and footer (0.05).
    bool ok() const { return magenta < 0.01 && header < 0.05 && footer < 0.05 && right < 0.08; }
    std::string text() const {
        return "parent colour " + std::to_string(magenta) + ", header " + std::to_string(header) + ", footer " +
               std::to_string(footer) + ", right edge " + std::to_string(right);
    }
};

ScaleCheck scale_check(const std::string& reference, const std::string& shot) {
    ScaleCheck check;
    check.magenta = shot_stats(shot).magenta;
    // The scaled copy is written beside the shot: "x/scaled-2x.png" becomes "x/scaled-2x-900.png".
    const std::string small = shot.substr(0, shot.size() - 4) + "-900.png";
    // The "!" forces exactly 900 x 600 regardless of aspect, so any shot is compared at the
    // reference's size.
    std::system(("convert " + shot + " -resize 900x600! " + small + " 2>/dev/null").c_str());
    // Header region: 420 x 60 starting at (440, 4); footer: the full width of the last 30 rows
    // (570 to 600); right edge: the last 14 columns from 886.
    check.header = region_difference(reference, small, geometry(420, 60, 440, 4));
    check.footer = region_difference(reference, small, geometry(900, 30, 0, 570));
    check.right = region_difference(reference, small, geometry(14, 600, 886, 0));
    return check;
}

std::string size_text(std::pair<int, int> size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

// The page fills windows of other sizes: twice the size from the host's
// scale, and sizes the host set through the plug-in's size API (adjusted to
// 3:2), the last one kept for the next opening.
void scenario_scaled(EditorHost& host, const std::string& work) {
    // Asked before the first open; for CLAP this already creates the gui through create_only.
    report(host.editor_size() == std::make_pair(editor_w, editor_h), "scaled-size-1x",
           "size " + size_text(host.editor_size()));
    host.open_editor();
    page_drawn(host, "scaled-0");
    host.pump(1500ms);
    const std::string reference = host.screenshot("scaled-1x", host.parent());
    // Closed before the scale change so the editor opens afresh at twice the size.
    host.close_editor();
    host.pump(300ms);

    // The host's scale 2: the editor asks for twice the size and fills it.
    report(host.set_scale(2.0), "scaled-set-scale", "the scale 2 was refused");
    const std::pair<int, int> twice_size = host.editor_size();
    report(twice_size == std::make_pair(2 * editor_w, 2 * editor_h), "scaled-size-2x", "size " + size_text(twice_size));
    // The host window follows the size the editor asked for before the editor is opened into it.
    host.resize_parent(twice_size.first, twice_size.second);
    report(host.open_editor(), "scaled-open-2x", "the editor refused to open at twice the size");
    page_drawn(host, "scaled-2x-0");
    host.pump(1500ms);
    const std::string twice = host.screenshot("scaled-2x", host.parent());
    std::filesystem::copy_file(twice, work + "/" + prefix + "-2x.png", std::filesystem::copy_options::overwrite_existing);
    const ScaleCheck at_two = scale_check(reference, twice);
    report(at_two.ok(), "scaled-2x-fills", at_two.text());

    // The user drags the host's window: proposals made 3:2 by the plug-in.
    const struct {
        std::pair<int, int> proposed, expected;
    } drags[] = {{{1350, 900}, {1350, 900}}, {{1000, 700}, {999, 666}}, {{300, 200}, {450, 300}}};
    for (const auto& drag : drags) {
        const std::pair<int, int> size = host.resize_editor(drag.proposed.first, drag.proposed.second);
        const std::string name = "scaled-resized-" + size_text(drag.proposed);
        report(size == drag.expected, name + "-adjusted", "got " + size_text(size) + ", expected " + size_text(drag.expected));
        // A refused resize (0 x 0) leaves the window alone and skips the fill check.
        if (size.first <= 0) continue;
        host.resize_parent(size.first, size.second);
        host.pump(1500ms);
        const ScaleCheck resized = scale_check(reference, host.screenshot(name, host.parent()));
        report(resized.ok(), name + "-fills", resized.text());
    }

    // Closed and opened again: the size the host set last.
    host.resize_editor(1350, 900);
    host.close_editor();
    host.pump(300ms);
    // Asked while closed, so the plug-in must have kept the size across the close.
    const std::pair<int, int> kept = host.editor_size();
    report(kept == std::make_pair(1350, 900), "scaled-size-kept", "size after reopening " + size_text(kept));
    host.resize_parent(kept.first, kept.second);
    host.open_editor();
    page_drawn(host, "scaled-kept-0");
    host.pump(1500ms);
    const ScaleCheck reopened = scale_check(reference, host.screenshot("scaled-kept", host.parent()));
    report(reopened.ok(), "scaled-kept-fills", reopened.text());
}

// The page is told when its window cannot be seen (host window unmapped,
// or covered by another window) and when it can again; the page's own test
// shows that it then draws nothing.
void scenario_hidden(EditorHost& host, const std::string& log_path) {
    host.open_editor();
    page_drawn(host, "hidden-0");
    host.pump(500ms);
    // Log lines are counted cumulatively, so the second hiding needs two "page hidden" lines in
    // all.
    const auto lines = [&](const char* what) { return count_of(read_file(log_path), what); };
    const auto wait_lines = [&](const char* what, std::size_t n) {
        return host.wait_for([&] { return lines(what) >= n; }, 5000ms);
    };
    // Checked before any change, so a page wrongly told it is hidden at opening fails here.
    report(lines("page hidden") == 0, "hidden-shown-at-start", "the page was told it is hidden while shown");
    host.show_top(false);
    report(wait_lines("page hidden", 1), "hidden-unmapped", "no \"page hidden\" after the host window was unmapped");
    host.show_top(true);
    report(wait_lines("page shown", 1), "hidden-mapped-again", "no \"page shown\" after the host window was mapped");
    host.cover_top(true);
    report(wait_lines("page hidden", 2), "hidden-covered", "no \"page hidden\" while another window covers it");
    host.cover_top(false);
    report(wait_lines("page shown", 2), "hidden-uncovered", "no \"page shown\" after the covering window went");
    report(page_drawn(host, "hidden-after"), "hidden-drawn-after", "the page is not drawn after showing again");
}

void scenario_cycles(EditorHost& host, const std::string& log_path) {
    // Taken before the first open, so any descriptor left over from any cycle shows in the final
    // count.
    const int fds_start = open_fd_count();
    bool all_open = true;
    for (int cycle = 0; cycle < 30; ++cycle) {
        // One failed open fails the whole check, while all 30 cycles still run.
        all_open = host.open_editor() && all_open;
        // Cycles 0, 5, 10, 15, 20 and 25 stay open 1200 ms, long enough for the page to show; the
        // rest close after 150 ms, while the editor is still starting.
        host.pump(cycle % 5 == 0 ? 1200ms : 150ms);
        host.close_editor();
        host.pump(20ms);
    }
    host.pump(500ms);
    report(all_open, "cycles-open", "an open failed");
    // No helper process may outlive the closed editors.
    report(live_children().empty(), "cycles-no-helper",
           std::to_string(live_children().size()) + " child processes left");
    const std::string log = read_file(log_path);
    report(log.find("X error") == std::string::npos, "cycles-no-x-error", "X error in the log");
    report(open_fd_count() == fds_start, "cycles-no-fd-leak",
           std::to_string(fds_start) + " descriptors before, " + std::to_string(open_fd_count()) + " after");
    report(host.watched() == 0, "cycles-nothing-watched",
           std::to_string(host.watched()) + " descriptors or timers still registered");
    // Exactly 30 shown lines: every open must reach the shown state once, including the short
    // ones.
    report(count_of(log, "WebView editor shown by") == 30, "cycles-shown",
           std::to_string(count_of(log, "WebView editor shown by")) + " of 30 opens shown");
}

void scenario_parent_destroyed(EditorHost& host, const std::string& log_path) {
    host.open_editor();
    page_drawn(host, "parent-0");
    // The parent goes away under the open editor, without the host closing it first.
    host.destroy_parent();
    const bool ended = host.wait_for([] { return live_children().empty(); }, 5000ms);
    report(ended, "parent-destroyed-helper-ends", "helper still running");
    // The host still closes the editor normally afterwards, which must not fail on the vanished
    // window.
    host.close_editor();
    host.pump(200ms);
    report(host.watched() == 0, "parent-destroyed-nothing-watched",
           std::to_string(host.watched()) + " descriptors or timers still registered");
    // Still here, and the helper's end was seen and logged.
    report(read_file(log_path).find("WebView editor closed") != std::string::npos, "parent-destroyed-host-survives",
           "no close line after the parent went away");
}

// Without a display or without the helper: a window-less editor that still
// opens, with the usual log lines and no process.
void scenario_fallback(EditorHost& host, const std::string& log_path) {
    // This scenario may run without a display; the window id is then the one that exists nowhere.
    report(host.open_editor(), "fallback-open", "the host's open call was refused");
    host.pump(500ms);
    report(live_children().empty(), "fallback-no-helper-process", "a helper was started");
    const std::string log = read_file(log_path);
    report(log.find("WebView editor spawn: 900x600") != std::string::npos &&
               log.find("WebView editor not yet implemented for this platform") != std::string::npos,
           "fallback-log-lines", "missing the window-less editor's log lines");
    host.close_editor();
    report(read_file(log_path).find("WebView editor closed") != std::string::npos, "fallback-close-log",
           "no close line");
    report(host.watched() == 0, "fallback-nothing-watched",
           std::to_string(host.watched()) + " descriptors or timers still registered");
}

} // namespace

int main(int argc, char** argv) {
    // Too few arguments exit with 2, apart from the 1 of failed checks.
    if (argc < 5) {
        std::fprintf(stderr, "usage: editor-test-host <library> <clap|vst3> <scenario> <work dir>\n");
        return 2;
    }
    const std::string library = argv[1];
    const std::string format = argv[2];
    const std::string scenario = argv[3];
    const std::string work = argv[4];
    // Set before any report so every result line carries the format.
    prefix = format;
    const std::string log_path = work + "/host.log";
    // The plug-in's log (and the helper's) for the checks below.
    const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(log_fd, STDERR_FILENO);
    ::close(log_fd);
    // Unbuffered, so each log line is in the file at once for the checks that read it while the
    // editor runs; the descriptor made by dup2 does not keep close-on-exec, so child processes
    // write to the same log.
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    std::unique_ptr<EditorHost> host;
    if (format == "clap") {
        host = std::make_unique<ClapHost>(library, work);
    } else if (format == "vst3") {
        host = std::make_unique<Vst3Host>(library, work);
    } else {
        report(false, scenario, "unknown format " + format);
        return 1;
    }
    // Every scenario except fallback needs the X display.
    if (!host->ok() || (!host->has_display() && scenario != "fallback")) {
        report(false, scenario, "cannot load the plug-in or open the display");
        return 1;
    }
    // Audio runs through every scenario, as in a host playing, unless the
    // host plays one whose engine is stopped.
    if (std::getenv("EDITOR_TEST_NO_AUDIO") == nullptr) {
        host->start_audio();
    }
    if (scenario == "screenshot") {
        scenario_screenshot(*host, work, log_path);
    } else if (scenario == "drag") {
        scenario_drag(*host, log_path);
    } else if (scenario == "host-change") {
        scenario_host_change(*host);
    } else if (scenario == "save-preset") {
        scenario_save_preset(*host, log_path);
    } else if (scenario == "scaled") {
        scenario_scaled(*host, work);
    } else if (scenario == "hidden") {
        scenario_hidden(*host, log_path);
    } else if (scenario == "cycles") {
        scenario_cycles(*host, log_path);
    } else if (scenario == "parent-destroyed") {
        scenario_parent_destroyed(*host, log_path);
    } else if (scenario == "fallback") {
        scenario_fallback(*host, log_path);
    } else if (scenario == "hold") {
        // Manual inspection: the editor stays open for HOLD_SECONDS.
        host->open_editor();
        std::printf("parent %lu top %lu\n", host->parent(), host->top());
        std::fflush(stdout);
        // Without a positive HOLD_SECONDS the editor stays 10 seconds.
        host->pump(std::chrono::seconds(env_int("HOLD_SECONDS") > 0 ? env_int("HOLD_SECONDS") : 10));
    } else {
        report(false, scenario, "unknown scenario");
    }
    // Destroying the host here stops audio and closes the editor before the exit status is
    // returned, with their log lines written first.
    host.reset();
    return failures == 0 ? 0 : 1;
}
