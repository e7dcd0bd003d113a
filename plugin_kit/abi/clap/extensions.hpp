/*
 * Declares the CLAP extension tables as plain C structs of function pointers and fixed-size
 * records, along with the string ids used to look each table up. Every plug-in table takes a const
 * clap_plugin* first and every host table a const clap_host*, so each call carries the instance it
 * acts on. Records such as clap_param_info or clap_remote_controls_page are filled by the plug-in
 * into storage the host passes in. The static_asserts at the end pin offsets and table sizes for
 * x86-64 Linux, so a moved or retyped field stops the build instead of misreading the other side's
 * memory.
 */
#pragma once
// CLAP 1.2 plug-in extensions plugin_kit offers (audio-ports-config,
// audio-ports, gui, latency, params, posix-fd-support, remote-controls,
// render, state, tail, timer-support), the host sides it uses, and the ids
// of a few it deliberately does not. See core.hpp for how these declarations
// are written and checked.

#include "plugin_kit/abi/clap/core.hpp"
#include "plugin_kit/abi/clap/process.hpp"

#include <cstddef>
#include <cstdint>

namespace plugin_kit::clap_abi {

// Each id is the exact text of a CLAP id, version suffix included as in clap.remote-controls/2; an
// id differing in one character names a different extension.
inline constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_EXT_GUI[] = "clap.gui";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_REMOTE_CONTROLS[] = "clap.remote-controls/2";
inline constexpr char CLAP_EXT_RENDER[] = "clap.render";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";
// Host extensions the plug-in uses when the host offers them.
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
// Offered by the plug-in and used on the host side together (the editor's
// link served on the host's main loop).
inline constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";
// Like posix-fd-support, this one id names both the plug-in's on_timer table and the host's
// register and unregister table.
inline constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";
// Not offered; named for tests and for the host side of the test harness.
inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";
inline constexpr char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";
inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
// A factory id, not an extension id: it names a factory offered by the plug-in entry rather than a
// table of one plug-in instance.
inline constexpr char CLAP_PRESET_DISCOVERY_FACTORY_ID[] = "clap.preset-discovery-factory/2";

// The port_type fields hold a pointer, so pointing them at these static arrays keeps the text
// valid for the whole run.
inline constexpr char CLAP_PORT_MONO[] = "mono";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

// --- audio ports -------------------------------------------------------------
inline constexpr uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1u << 0;

// Filled by the plug-in's get for one port; name is a fixed buffer, and the asserts below put name
// at 4 and flags at 260, which makes CLAP_NAME_SIZE 256 bytes including the terminator.
struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    clap_id in_place_pair; // CLAP_INVALID_ID when none
};

// count and get are asked per direction: for a given is_input, get's index runs from 0 to
// count(plugin, is_input) minus 1.
struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info);
};

// --- audio ports config ------------------------------------------------------
struct clap_audio_ports_config {
    // The value the host passes back to select; it is not the index used by get.
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    // When false, the main_input fields below carry no meaning.
    bool has_main_input;
    uint32_t main_input_channel_count;
    // Offset 280: has_main_input at 268 is padded to 272 for the uint32 count, which ends at 276,
    // and the pointer is aligned up to 280.
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

struct clap_plugin_audio_ports_config {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, uint32_t index, clap_audio_ports_config* config);
    // select takes a config's id field, not its get index.
    bool (*select)(const clap_plugin* plugin, clap_id config_id);
};

// --- gui ---------------------------------------------------------------------
inline constexpr char CLAP_WINDOW_API_X11[] = "x11";
inline constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";
inline constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
inline constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";

// api says which union member holds the window: x11 an integer window id, cocoa and win32
// pointers. The 8-byte union after the 8-byte api pointer gives the 16 bytes asserted below.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// Twelve bytes: the three bools sit at bytes 0 to 2, one byte of padding follows, and the two
// uint32 fields sit at 4 and 8; the aspect ratio only matters when preserve_aspect_ratio is true.
struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// Fifteen entries, asserted below as 15 pointers; the order is the ABI, so an entry cannot be
// moved or inserted.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    // Rewrites width and height in place to the nearest size the plug-in accepts, which the host
    // then passes to set_size.
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

// --- latency, tail -----------------------------------------------------------
struct clap_plugin_latency {
    // Latency in samples.
    uint32_t (*get)(const clap_plugin* plugin);
};

struct clap_plugin_tail {
    // Tail length in samples.
    uint32_t (*get)(const clap_plugin* plugin);
};

// --- params ------------------------------------------------------------------
inline constexpr uint32_t CLAP_PARAM_IS_STEPPED = 1u << 0;
inline constexpr uint32_t CLAP_PARAM_IS_PERIODIC = 1u << 1;
inline constexpr uint32_t CLAP_PARAM_IS_HIDDEN = 1u << 2;
inline constexpr uint32_t CLAP_PARAM_IS_READONLY = 1u << 3;
inline constexpr uint32_t CLAP_PARAM_IS_BYPASS = 1u << 4;
inline constexpr uint32_t CLAP_PARAM_IS_AUTOMATABLE = 1u << 5;
// Bits 6 to 9 and 11 to 14 are left unnamed; each constant keeps its CLAP bit position, so the
// values must not be renumbered to close the gaps.
inline constexpr uint32_t CLAP_PARAM_IS_MODULATABLE = 1u << 10;
inline constexpr uint32_t CLAP_PARAM_REQUIRES_PROCESS = 1u << 15;
inline constexpr uint32_t CLAP_PARAM_IS_ENUM = 1u << 16;

// Layout traced by the asserts: cookie at 8, name at 16, module at 272 (16 + 256), min_value at
// 1296 (272 + 1024, so CLAP_PATH_SIZE is 1024), and the size 1320 is default_value's 1312 plus 8.
struct clap_param_info {
    clap_id id;
    uint32_t flags;
    // Opaque pointer the host hands back in the cookie field of parameter events for this id.
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* param_info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    // Writes into a caller-owned buffer of out_buffer_capacity bytes, so the text and its
    // terminator must fit inside it.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value,
                          char* out_buffer, uint32_t out_buffer_capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                          double* out_value);
    // Takes the same event list types as clap_process, so parameter changes reach the plug-in
    // while it is not processing audio.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out);
};

// Host side of "clap.params". rescan and clear: [main-thread];
// request_flush: [thread-safe, not audio-thread].
inline constexpr uint32_t CLAP_PARAM_RESCAN_VALUES = 1u << 0;
inline constexpr uint32_t CLAP_PARAM_RESCAN_TEXT = 1u << 1;
inline constexpr uint32_t CLAP_PARAM_RESCAN_INFO = 1u << 2;
// The rescan flags are separate bits and may be ORed, e.g. VALUES | TEXT = 3.
inline constexpr uint32_t CLAP_PARAM_RESCAN_ALL = 1u << 3;

struct clap_host_params {
    void (*rescan)(const clap_host* host, uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    // Asks the host to give the plug-in a chance to flush its parameter events soon.
    void (*request_flush)(const clap_host* host);
};

// --- tail (host side): changed is [audio-thread] -----------------------------
struct clap_host_tail {
    // Tells the host to read clap_plugin_tail get again.
    void (*changed)(const clap_host* host);
};

// --- log (host side): [thread-safe] -------------------------------------------
using clap_log_severity = int32_t;
inline constexpr clap_log_severity CLAP_LOG_DEBUG = 0;
inline constexpr clap_log_severity CLAP_LOG_INFO = 1;
inline constexpr clap_log_severity CLAP_LOG_WARNING = 2;
inline constexpr clap_log_severity CLAP_LOG_ERROR = 3;
inline constexpr clap_log_severity CLAP_LOG_FATAL = 4;
// Severities 5 and 6 mark a side that breaks the CLAP contract rather than a level of an ordinary
// message.
inline constexpr clap_log_severity CLAP_LOG_HOST_MISBEHAVING = 5;
inline constexpr clap_log_severity CLAP_LOG_PLUGIN_MISBEHAVING = 6;

struct clap_host_log {
    void (*log)(const clap_host* host, clap_log_severity severity, const char* msg);
};

// --- posix-fd-support: every call [main-thread] --------------------------------
inline constexpr uint32_t CLAP_POSIX_FD_READ = 1u << 0;
// Separate bits, so register_fd and modify_fd take any OR of them, e.g. READ | ERROR = 5.
inline constexpr uint32_t CLAP_POSIX_FD_WRITE = 1u << 1;
inline constexpr uint32_t CLAP_POSIX_FD_ERROR = 1u << 2;

struct clap_plugin_posix_fd_support {
    // flags reports which of the registered conditions are set for fd.
    void (*on_fd)(const clap_plugin* plugin, int fd, uint32_t flags);
};

struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host* host, int fd, uint32_t flags);
    bool (*modify_fd)(const clap_host* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
};

// --- timer-support: every call [main-thread] -----------------------------------
struct clap_plugin_timer_support {
    // timer_id is the id register_timer wrote out for this timer.
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};

struct clap_host_timer_support {
    // Writes the new id through timer_id; that id is what on_timer receives and what
    // unregister_timer takes.
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

// --- remote controls ---------------------------------------------------------
inline constexpr uint32_t CLAP_REMOTE_CONTROLS_COUNT = 8;

// Layout: 256-byte section_name, page_id at 256, page_name from 260 to 516, eight 4-byte ids from
// 516 to 548, then the bool at 548, padded to the asserted 552.
struct clap_remote_controls_page {
    char section_name[CLAP_NAME_SIZE];
    clap_id page_id;
    char page_name[CLAP_NAME_SIZE];
    // Exactly CLAP_REMOTE_CONTROLS_COUNT slots per page; CLAP marks unused slots with
    // CLAP_INVALID_ID.
    clap_id param_ids[CLAP_REMOTE_CONTROLS_COUNT];
    bool is_for_preset;
};

struct clap_plugin_remote_controls {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get)(const clap_plugin* plugin, uint32_t page_index, clap_remote_controls_page* page);
};

// --- render ------------------------------------------------------------------
using clap_plugin_render_mode = int32_t;
inline constexpr clap_plugin_render_mode CLAP_RENDER_REALTIME = 0;
inline constexpr clap_plugin_render_mode CLAP_RENDER_OFFLINE = 1;

struct clap_plugin_render {
    // When true, the plug-in cannot render offline and set should refuse CLAP_RENDER_OFFLINE.
    bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
    bool (*set)(const clap_plugin* plugin, clap_plugin_render_mode mode);
};

// --- state -------------------------------------------------------------------
struct clap_plugin_state {
    // Both directions go through host-owned streams: save writes the whole state, load reads it
    // back.
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// --- layout checks (x86-64 Linux) ---------------------------------------------
static_assert(offsetof(clap_audio_port_info, name) == 4);
static_assert(offsetof(clap_audio_port_info, flags) == 260);
static_assert(offsetof(clap_audio_port_info, port_type) == 272);
static_assert(offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_audio_port_info) == 288);
static_assert(sizeof(clap_plugin_audio_ports) == 16);
static_assert(offsetof(clap_audio_ports_config, input_port_count) == 260);
static_assert(offsetof(clap_audio_ports_config, has_main_input) == 268);
static_assert(offsetof(clap_audio_ports_config, main_input_port_type) == 280);
static_assert(offsetof(clap_audio_ports_config, main_output_port_type) == 296);
static_assert(sizeof(clap_audio_ports_config) == 304);
static_assert(sizeof(clap_plugin_audio_ports_config) == 24);
static_assert(sizeof(clap_window) == 16);
static_assert(sizeof(clap_gui_resize_hints) == 12);
static_assert(sizeof(clap_plugin_gui) == 15 * sizeof(void*));
static_assert(offsetof(clap_param_info, cookie) == 8);
static_assert(offsetof(clap_param_info, name) == 16);
static_assert(offsetof(clap_param_info, module) == 272);
static_assert(offsetof(clap_param_info, min_value) == 1296);
static_assert(offsetof(clap_param_info, default_value) == 1312);
static_assert(sizeof(clap_param_info) == 1320);
static_assert(sizeof(clap_plugin_params) == 6 * sizeof(void*));
static_assert(offsetof(clap_remote_controls_page, page_id) == 256);
static_assert(offsetof(clap_remote_controls_page, param_ids) == 516);
static_assert(sizeof(clap_remote_controls_page) == 552);
// Two function pointers each, 8 bytes apiece.
static_assert(sizeof(clap_plugin_render) == 16 && sizeof(clap_plugin_state) == 16);
static_assert(sizeof(clap_host_params) == 3 * sizeof(void*));
static_assert(sizeof(clap_host_tail) == sizeof(void*) && sizeof(clap_host_log) == sizeof(void*));
static_assert(sizeof(clap_plugin_posix_fd_support) == sizeof(void*));
static_assert(sizeof(clap_host_posix_fd_support) == 3 * sizeof(void*));
static_assert(offsetof(clap_host_posix_fd_support, unregister_fd) == 2 * sizeof(void*));
static_assert(sizeof(clap_plugin_timer_support) == sizeof(void*));
static_assert(sizeof(clap_host_timer_support) == 2 * sizeof(void*));
static_assert(offsetof(clap_host_timer_support, unregister_timer) == sizeof(void*));

} // namespace plugin_kit::clap_abi
