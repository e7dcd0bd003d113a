// The CLAP params and state extensions.

#include "plugin_kit/clap/clap_adapter.hpp"
#include "plugin_kit/clap/clap_internal.hpp"

#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/host_info.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/state/framing.hpp"
#include "plugin_kit/state/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plugin_kit {

using namespace clap_abi;
using clap_detail::copy_text;
using clap_detail::equals;

// ============================================================================
// params
// ============================================================================

uint32_t ClapPluginInstance::params_count(const clap_plugin* plugin) noexcept {
    const ClapPluginInstance* self = from(plugin);
    // The count equals the number of `param_map_` entries, and host indices below it map straight
    // onto those entries.
    return self == nullptr ? 0 : static_cast<uint32_t>(self->param_map_.size());
}

bool ClapPluginInstance::params_get_info(const clap_plugin* plugin, uint32_t param_index,
                                         clap_param_info* param_info) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || param_info == nullptr || param_index >= self->param_map_.size()) {
        return false;
    }
    const ClapParamFacts facts = clap_param_facts(self->param_map_[param_index]);
    *param_info = clap_param_info{};
    param_info->id = facts.id;
    // Every parameter is announced as automatable and modulatable. The stepped flag is added only
    // when the parameter's facts say so.
    param_info->flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_MODULATABLE |
                        (facts.stepped ? CLAP_PARAM_IS_STEPPED : 0u);
    param_info->cookie = nullptr;
    // `copy_text` cuts a name that is too long before a character that would not fit whole, and it
    // always zero-terminates.
    copy_text(param_info->name, sizeof param_info->name, facts.name);
    copy_text(param_info->module, sizeof param_info->module, facts.module);
    param_info->min_value = facts.min_value;
    param_info->max_value = facts.max_value;
    param_info->default_value = facts.default_value;
    return true;
}

bool ClapPluginInstance::params_get_value(const clap_plugin* plugin, clap_id param_id, double* out_value) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || out_value == nullptr) {
        return false;
    }
    // The lookup is by the CLAP id, not the index. An id this instance does not have gives false.
    const Param* param = self->find_param(param_id);
    if (param == nullptr) {
        return false;
    }
    // The value the host set; its own modulation is not part of it.
    *out_value = clap_value_from_normalized(*param, param->unmodulated_normalized_value());
    return true;
}

bool ClapPluginInstance::params_value_to_text(const clap_plugin* plugin, clap_id param_id, double value,
                                              char* out_buffer, uint32_t out_buffer_capacity) noexcept {
    const ClapPluginInstance* self = from(plugin);
    // A capacity of 0 leaves no room even for the terminating zero, and infinite or NaN values are
    // not formatted.
    if (self == nullptr || out_buffer == nullptr || out_buffer_capacity == 0 || !std::isfinite(value)) {
        return false;
    }
    const Param* param = self->find_param(param_id);
    if (param == nullptr) {
        return false;
    }
    // Formatting may throw, for example when allocating. The host sees such a throw as a plain
    // false.
    try {
        copy_text(out_buffer, out_buffer_capacity, clap_value_to_text(*param, value));
        return true;
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::params_text_to_value(const clap_plugin* plugin, clap_id param_id,
                                              const char* param_value_text, double* out_value) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || param_value_text == nullptr || out_value == nullptr) {
        return false;
    }
    const Param* param = self->find_param(param_id);
    if (param == nullptr) {
        return false;
    }
    try {
        // An empty optional means the text could not be read as a value for this parameter.
        const std::optional<double> value = clap_text_to_value(*param, param_value_text);
        if (!value) {
            return false;
        }
        *out_value = *value;
        return true;
    } catch (...) {
        return false;
    }
}

void ClapPluginInstance::params_flush(const clap_plugin* plugin, const clap_input_events* in,
                                      const clap_output_events* out) noexcept {
    ClapPluginInstance* self = from(plugin);
    // Before initialization, nothing is emitted and no incoming change is applied.
    if (self == nullptr || !self->initialized_) {
        return;
    }
    // Editor gestures go out first. If some remain while no block is being processed, a
    // main-thread callback is requested; during processing, the next block reports them instead.
    if (self->emit_gestures(out) && !self->processing_now_.load()) {
        self->request_gesture_flush(); // the rest with the host's next flush
    }
    // A host may flush with no usable input list. The outgoing gestures have already been handled
    // by this point.
    if (in == nullptr || in->size == nullptr || in->get == nullptr) {
        return;
    }
    // Without audio there is nothing to split: every change applies at once.
    const uint32_t count = in->size(in);
    for (uint32_t i = 0; i < count; ++i) {
        if (const clap_event_header* event = in->get(in, i)) {
            // Events are applied in list order, so a later change to the same parameter wins.
            self->apply_param_event(*event);
        }
    }
    // `check_tail` runs only while active, because only then is flush called on the audio thread.
    if (self->active_) {
        self->check_tail(); // flush runs on the audio thread while active
    }
    // The editor is told after every incoming change has been applied, so it sees the final
    // values.
    self->request_editor_notification();
}

// ============================================================================
// state
// ============================================================================

bool ClapPluginInstance::state_save(const clap_plugin* plugin, const clap_ostream* stream) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->params_ || stream == nullptr || stream->write == nullptr) {
        return false;
    }
    try {
        // The parameters are serialized as JSON together with the plug-in version, then framed and
        // written through the host's stream.
        const std::string text = write_state_json(*self->params_, self->info_.version);
        // The lambda adapts the host's C write function to the shape `write_framed` expects. The
        // result of `write_framed` becomes the answer to the host.
        auto write = [stream](const void* data, uint64_t size) { return stream->write(stream, data, size); };
        return write_framed(write, text);
    } catch (...) {
        return false;
    }
}

bool ClapPluginInstance::state_load(const clap_plugin* plugin, const clap_istream* stream) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || !self->params_ || stream == nullptr || stream->read == nullptr) {
        return false;
    }
    try {
        auto read = [stream](void* data, uint64_t size) { return stream->read(stream, data, size); };
        // When `read_framed` yields nothing, the load ends with false before any parameter is
        // touched.
        const std::optional<std::string> text = read_framed(read);
        if (!text) {
            return false;
        }
        // Text that does not parse also leaves every parameter as it was.
        const StateParseResult parsed = parse_state_json(*text);
        if (!parsed.state) {
            return false;
        }
        {
            // Applying the state and preparing the instance again happen under `instance_mutex_`
            // as one step.
            std::lock_guard lock(self->instance_mutex_);
            apply_state(*self->params_, *parsed.state);
            self->reinitialize_after_load();
        }
        // Main thread, and after the lock: the editor may format and queue
        // texts for every parameter.
        if (self->editor_) {
            try {
                self->editor_->param_values_changed();
            } catch (...) {
            }
        }
        // The host's displays and automation baselines follow the loaded
        // values (state.load and rescan are both main-thread calls).
        if (self->host_params_ != nullptr && self->host_params_->rescan != nullptr) {
            // `CLAP_PARAM_RESCAN_VALUES` asks the host to re-read the values only, not the
            // parameter list.
            self->host_params_->rescan(self->host_, CLAP_PARAM_RESCAN_VALUES);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Without a sample rate, which is set once the instance has been activated, there is nothing to
// prepare, and the loaded values simply wait for activation.
void ClapPluginInstance::reinitialize_after_load() {
    // Once a sample rate is known (activated at least once, even if
    // deactivated since) the instance is prepared again for the new values.
    if (!sample_rate_) {
        return;
    }
    // The layout uses `channel_count` for both input and output.
    const AudioIOLayout layout{channel_count, channel_count};
    plugin_->initialize(layout, buffer_config());
    // Denormal flushing is on while `reset` runs and ends when `ftz` goes out of scope.
    const ScopedFlushDenormals ftz;
    plugin_->reset();
}


} // namespace plugin_kit
