#include "plugin/presets/preset_worker.hpp"

#include "plugin/presets/factory_presets.hpp"
#include "webview/state/web_view_state.hpp"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tessellgrove {
namespace {

void answer(webview::WebViewState& state, std::string_view action, std::string payload) {
    state.push_custom(std::string(action), std::move(payload));
}

void handle(const PresetCommand::List&, webview::WebViewState& state) {
    answer(state, "presets_list", presets_list_payload(list_all_presets(), PresetListKeys::Include));
}

// The user entries a Load or Delete means: the one file with `key`, or,
// without a key, every file listed under `name`. Names are unique among user
// files except where ill-formed UTF-8 in file names became U+FFFD; then only
// the key tells the files apart.
std::vector<PresetEntry> matching_user_entries(const std::string& name, const std::string& key) {
    std::vector<PresetEntry> out;
    for (PresetEntry& entry : list_all_presets()) {
        if (!entry.is_factory() && (key.empty() ? entry.name == name : entry.key == key)) {
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::string ambiguous_name_text(const std::string& name, std::size_t count) {
    return "Preset '" + name + "' is ambiguous: " + std::to_string(count) +
           " files are listed under this name";
}

void handle(const PresetCommand::Load& load, webview::WebViewState& state) {
    std::optional<TessellgrovePreset> record;
    if (load.is_factory) {
        if (const TessellgrovePreset* found = FACTORY_PRESETS.find(load.name)) {
            record = *found;
        }
    } else {
        const std::vector<PresetEntry> matches = matching_user_entries(load.name, load.key);
        if (matches.size() > 1) {
            // Loading "the first" would pick a file the user may not mean.
            answer(state, "preset_error", ambiguous_name_text(load.name, matches.size()));
            return;
        }
        // An unreadable or broken file is reported as not found.
        if (matches.size() == 1) {
            if (auto loaded = load_preset(matches.front().path)) {
                record = std::move(loaded).value();
            }
        }
    }
    if (!record) {
        answer(state, "preset_error", "Preset '" + load.name + "' not found");
        return;
    }
    answer(state, "preset_values", preset_values_payload(record->to_param_values()));
    state.set_current_preset_name(load.name);
    answer(state, "preset_loaded", load.name);
}

void handle(const PresetCommand::Save& save, webview::WebViewState& state) {
    const auto saved = save_preset(save.preset, save.overwrite ? SaveMode::Replace : SaveMode::NoReplace);
    if (saved) {
        answer(state, "preset_saved", save.name);
    } else if (saved.error().kind() == PresetError::Kind::AlreadyExists) {
        // Nothing written; the page asks the user and may send the save
        // again with `overwrite`.
        answer(state, "preset_exists", saved.error().message());
    } else {
        answer(state, "preset_error", saved.error().to_string());
    }
}

void handle(const PresetCommand::Delete& del, webview::WebViewState& state) {
    const std::vector<PresetEntry> matches = matching_user_entries(del.name, del.key);
    if (matches.empty()) {
        answer(state, "preset_error", "Preset '" + del.name + "' not found or is a factory preset");
        return;
    }
    if (matches.size() > 1) {
        answer(state, "preset_error", ambiguous_name_text(del.name, matches.size()));
        return;
    }
    if (const auto error = remove_preset_file(matches.front().path)) {
        answer(state, "preset_error", error->to_string());
        return;
    }
    answer(state, "preset_deleted", del.name);
}

// Work a closing instance can do without: nobody reads the answers of a
// list, a load or a delete any more. A save is still written: it holds
// values the user asked to keep, and saves come one per confirmed dialog,
// so they cannot pile up the way page-driven loads and lists can.
bool skippable_when_closing(const PresetCommand& command) noexcept {
    return !std::holds_alternative<PresetCommand::Save>(command.request);
}

} // namespace

std::string presets_list_payload(const std::vector<PresetEntry>& entries, PresetListKeys keys) {
    std::string out = "[";
    for (const PresetEntry& entry : entries) {
        if (out.size() > 1) {
            out += ',';
        }
        out += "{\"name\":";
        out += quote_json_string(entry.name);
        out += ",\"is_factory\":";
        out += entry.is_factory() ? "true" : "false";
        if (keys == PresetListKeys::Include && !entry.is_factory()) {
            out += ",\"key\":";
            out += quote_json_string(entry.key);
        }
        out += '}';
    }
    out += ']';
    return out;
}

std::string preset_values_payload(const PresetParamValues& values) {
    // Numbers as in preset files (format_preset_float), so written by hand.
    std::string out = "[";
    for (const auto& [id, value] : values) {
        if (out.size() > 1) {
            out += ',';
        }
        out += '[';
        out += quote_json_string(id);
        out += ',';
        out += format_preset_float(value);
        out += ']';
    }
    out += ']';
    return out;
}

void handle_preset_command(PresetCommand command, webview::WebViewState& state) noexcept {
    try {
        std::visit([&](const auto& request) { handle(request, state); }, command.request);
    } catch (const std::exception& ex) {
        // Out of memory or similar: answer and keep serving.
        try {
            answer(state, "preset_error", ex.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

PresetWorkerCounts preset_worker(PresetCommandReceiver receiver,
                                 std::shared_ptr<webview::WebViewState> state) noexcept {
    PresetWorkerCounts counts;
    for (;;) {
        std::optional<PresetCommand> command;
        try {
            command = receiver.recv();
        } catch (...) {
            command.reset();
        }
        if (!command) {
            break;
        }
        if (receiver.closing() && skippable_when_closing(*command)) {
            ++counts.skipped;
            continue;
        }
        if (state) {
            handle_preset_command(std::move(*command), *state);
            ++counts.handled;
        }
    }
    return counts;
}

std::thread spawn_preset_worker(PresetCommandReceiver receiver, std::shared_ptr<webview::WebViewState> state) {
    std::thread thread([receiver = std::move(receiver), state = std::move(state)]() mutable {
        static_cast<void>(preset_worker(std::move(receiver), std::move(state)));
    });
    // Named from here so the name is in place when this returns. Linux keeps
    // at most 15 bytes of a thread name; a refused name is harmless.
    const std::string name(preset_worker_thread_name.substr(0, 15));
    ::pthread_setname_np(thread.native_handle(), name.c_str());
    return thread;
}

} // namespace tessellgrove
