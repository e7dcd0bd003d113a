#pragma once
// The preset worker: one thread per plug-in instance that takes preset
// commands off the queue one at a time, does the disk and list work and
// answers the page through WebViewState::push_custom.
//
// Answers (action, payload): "presets_list" (list JSON), "preset_values"
// (normalised values JSON), "preset_loaded", "preset_saved",
// "preset_deleted" (the name as requested), "preset_exists" (a save without
// `overwrite` found its file taken: the listed name of that preset; nothing
// was written) and "preset_error" (a message).
//
// Once the instance marks the queue closing, the commands still queued are
// passed over without an answer, except saves, which are still written.

#include "plugin/presets/preset_command_queue.hpp"
#include "plugin/presets/preset_library.hpp"
#include "plugin/presets/tessellgrove_preset.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace webview {
class WebViewState;
}

namespace tessellgrove {

// Name of the worker thread (the system keeps its first 15 bytes).
inline constexpr std::string_view preset_worker_thread_name = "tessellgrove-presets";

// What a worker did over its life.
struct PresetWorkerCounts {
    std::size_t handled = 0; // commands served and answered
    std::size_t skipped = 0; // commands passed over because the queue was closing
};

// Body of the worker thread: serves commands in order until every sender is
// gone and the queue is drained, then releases both arguments. Commands
// taken after a sender marked the queue closing are skipped unless they are
// saves. Never throws.
PresetWorkerCounts preset_worker(PresetCommandReceiver receiver,
                                 std::shared_ptr<webview::WebViewState> state) noexcept;

// Handles one command completely, answering through `state`.
void handle_preset_command(PresetCommand command, webview::WebViewState& state) noexcept;

// Starts `preset_worker` on a new thread named after
// preset_worker_thread_name. Throws std::system_error when the system
// refuses the thread.
std::thread spawn_preset_worker(PresetCommandReceiver receiver, std::shared_ptr<webview::WebViewState> state);

// Whether a preset list in JSON gives user entries their "key".
enum class PresetListKeys { Omit, Include };

// Preset list JSON: [{"name":...,"is_factory":...},...] in list order. With
// PresetListKeys::Include (the worker's "presets_list" payload) user entries
// carry a third member "key" (PresetEntry::key), which load and delete
// requests may name instead of the name, which several files may share.
std::string presets_list_payload(const std::vector<PresetEntry>& entries,
                                 PresetListKeys keys = PresetListKeys::Omit);

// "preset_values" payload: [["input_gain",0.5],...] in record order.
std::string preset_values_payload(const PresetParamValues& values);

} // namespace tessellgrove
