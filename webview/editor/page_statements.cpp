// The statements the link sends the page about parameters and presets, and
// the fan-out that gives every open page each statement of the shared queue.

#include "webview/editor/page_link.hpp"

#include "plugin_kit/params/param.hpp"
#include "plugin_kit/params/params.hpp"
#include "webview/state/web_view_state.hpp"

#include <nlohmann/json.hpp>

#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace webview {

// Builds the array text by hand, one object per parameter that has one; entries with a null
// parameter are skipped, and `first` puts a comma only between written objects, so a skipped first
// entry leaves no leading comma and a map with none gives "[]".
std::string set_all_params_statement(plugin_kit::Params& params) {
    std::string list = "[";
    bool first = true;
    for (const plugin_kit::ParamMapEntry& entry : params.param_map()) {
        if (entry.param == nullptr) {
            continue;
        }
        const float value = entry.param->unmodulated_normalized_value();
        if (!first) {
            list.push_back(',');
        }
        first = false;
        // The id goes through a JSON string dump so quotes, backslashes and control characters in
        // it are escaped.
        list.append("{\"name\":").append(nlohmann::json(std::string(entry.id)).dump());
        list.append(",\"value\":").append(format_script_number(value));
        list.append(",\"default\":").append(format_script_number(entry.param->default_normalized_value()));
        list.append(",\"min\":0,\"max\":1,\"display\":");
        // Compact dump with ASCII-only output; the replace handler swaps invalid UTF-8 in the
        // display text for a replacement character instead of throwing.
        list.append(nlohmann::json(entry.param->normalized_value_to_string(value, true))
                        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        list.push_back('}');
    }
    list.push_back(']');
    // The guard makes the statement do nothing on a page that has not defined the function.
    return "if (window._setAllParams) window._setAllParams(" + list + ");";
}

std::string set_current_preset_name_statement(std::string_view name) {
    return "if (window._setCurrentPresetName) window._setCurrentPresetName('" + escape_script_string(name) + "');";
}
// An inbox sees only statements drained after it joined; what earlier drains handed out goes to
// the inboxes present then.
std::shared_ptr<ScriptFanout::Inbox> ScriptFanout::join() {
    auto inbox = std::make_shared<Inbox>();
    const std::lock_guard guard(lock_);
    inboxes_.push_back(inbox);
    return inbox;
}

// Matched by address; an inbox that never joined or already left changes nothing.
void ScriptFanout::leave(const Inbox* inbox) noexcept {
    const std::lock_guard guard(lock_);
    std::erase_if(inboxes_, [inbox](const std::shared_ptr<Inbox>& entry) { return entry.get() == inbox; });
}

std::vector<std::string> ScriptFanout::take(Inbox& inbox) {
    const std::lock_guard guard(lock_);
    // The whole queue is drained under the lock, so two links taking at once never split
    // statements between their inboxes; every statement is copied to every inbox, and an inbox
    // already holding 256 loses it while the others still get it.
    while (std::optional<std::string> statement = state_->try_recv_script()) {
        for (const std::shared_ptr<Inbox>& each : inboxes_) {
            if (each->statements.size() < inbox_capacity) {
                each->statements.push_back(*statement);
            }
        }
    }
    std::vector<std::string> out(std::make_move_iterator(inbox.statements.begin()),
                                 std::make_move_iterator(inbox.statements.end()));
    inbox.statements.clear();
    return out;
}

} // namespace webview
