// The CLAP audio path: process, split at parameter events.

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

clap_process_status ClapPluginInstance::process(const clap_plugin* plugin, const clap_process* process) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr || process == nullptr) {
        return CLAP_PROCESS_ERROR;
    }
    if (!self->active_ || !self->processing_) {
        self->note_misuse(Misuse::ProcessWhileNotProcessing); // outside start/stop_processing
        return CLAP_PROCESS_ERROR;
    }
    std::unique_lock lock(self->instance_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // A state load is running on the main thread: this block passes
        // through dry, but the host's changes in it still reach the
        // parameters (atomic cells, no lock needed).
        self->copy_input_to_output(*process);
        const clap_input_events* in = process->in_events;
        if (in != nullptr && in->size != nullptr && in->get != nullptr) {
            const uint32_t count = in->size(in);
            for (uint32_t i = 0; i < count; ++i) {
                if (const clap_event_header* event = in->get(in, i)) {
                    self->apply_param_event(*event);
                }
            }
        }
        self->emit_gestures(process->out_events);
        self->request_editor_notification();
        return CLAP_PROCESS_CONTINUE;
    }
    self->emit_gestures(process->out_events);
    self->process_locked(*process);
    self->check_tail();
    self->request_editor_notification();
    return CLAP_PROCESS_CONTINUE;
}

void ClapPluginInstance::copy_input_to_output(const clap_process& process) noexcept {
    out_channels_ = 0;
    if (process.audio_outputs_count == 0 || process.audio_outputs == nullptr) {
        return;
    }
    const clap_audio_buffer& out = process.audio_outputs[0];
    if (out.data32 == nullptr) {
        return;
    }
    const uint32_t n_out = std::min(out.channel_count, channel_count);
    for (uint32_t c = 0; c < n_out; ++c) {
        if (out.data32[c] == nullptr) {
            return;
        }
        out_[c] = out.data32[c];
    }
    out_channels_ = n_out;

    const clap_audio_buffer* in = (process.audio_inputs_count > 0 && process.audio_inputs != nullptr &&
                                   process.audio_inputs[0].data32 != nullptr)
                                      ? &process.audio_inputs[0]
                                      : nullptr;
    const uint32_t frames = process.frames_count;
    for (uint32_t c = 0; c < n_out; ++c) {
        const float* src = (in != nullptr && c < in->channel_count) ? in->data32[c] : nullptr;
        if (src == nullptr) {
            std::fill(out_[c], out_[c] + frames, 0.0f); // no input for this channel: silence
        } else if (src != out_[c]) {
            std::memmove(out_[c], src, sizeof(float) * frames);
        }
    }
}

void ClapPluginInstance::run_piece(uint32_t begin, uint32_t end) noexcept {
    for (uint32_t c = 0; c < out_channels_; ++c) {
        piece_[c] = out_[c] + begin;
    }
    AudioBuffer buffer{std::span<float* const>(piece_.data(), out_channels_), end - begin};
    plugin_->process(buffer, transport_);
}

void ClapPluginInstance::apply_param_event(const clap_event_header& event) noexcept {
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID) {
        return;
    }
    // Marks for the editor are set after the parameter changed, so the
    // main thread that sees a mark reads the new value.
    if (event.type == CLAP_EVENT_PARAM_VALUE && event.size >= sizeof(clap_event_param_value)) {
        const auto& e = reinterpret_cast<const clap_event_param_value&>(event);
        const std::optional<size_t> index = find_param_index(e.param_id);
        // A non-finite value is no value: the parameter keeps the one it has.
        if (index && std::isfinite(e.value)) {
            Param& param = *param_map_[*index].param;
            param.set_normalized_value(normalized_from_clap_value(param, e.value));
            pending_[*index].fetch_or(pending_value);
            pending_marked_.store(true);
        }
    } else if (event.type == CLAP_EVENT_PARAM_MOD && event.size >= sizeof(clap_event_param_mod)) {
        const auto& e = reinterpret_cast<const clap_event_param_mod&>(event);
        const std::optional<size_t> index = find_param_index(e.param_id);
        if (index && std::isfinite(e.amount)) {
            Param& param = *param_map_[*index].param;
            // The amount travels in CLAP units (normalised x maximum).
            param.set_modulation_offset(static_cast<float>(e.amount / clap_max_value(param)));
            pending_[*index].fetch_or(pending_modulation);
            pending_marked_.store(true);
        }
    }
}

void ClapPluginInstance::process_locked(const clap_process& process) noexcept {
    const ScopedFlushDenormals ftz;
    copy_input_to_output(process);

    transport_ = Transport{};
    if (process.transport != nullptr) {
        const uint32_t flags = process.transport->flags;
        transport_.playing = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
        if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) {
            transport_.tempo = process.transport->tempo;
        }
    }

    const uint32_t frames = process.frames_count;
    uint32_t piece_begin = 0;
    bool ran = false;
    const clap_input_events* in = process.in_events;
    const uint32_t event_count = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0;
    for (uint32_t i = 0; i < event_count; ++i) {
        const clap_event_header* event = in->get(in, i);
        if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID) {
            continue;
        }
        const bool is_param = event->type == CLAP_EVENT_PARAM_VALUE || event->type == CLAP_EVENT_PARAM_MOD;
        const bool is_transport =
            event->type == CLAP_EVENT_TRANSPORT && event->size >= sizeof(clap_event_transport);
        if (!is_param && !is_transport) {
            continue; // notes, MIDI, gestures: nothing to split for
        }
        // Events at or past the end take effect after the last frame; events
        // out of order take effect where the current piece starts.
        const uint32_t at = std::clamp(event->time, piece_begin, frames);
        if (at > piece_begin) {
            run_piece(piece_begin, at);
            ran = true;
            piece_begin = at;
        }
        if (is_param) {
            apply_param_event(*event);
        } else {
            const auto& t = reinterpret_cast<const clap_event_transport&>(*event);
            transport_.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
            transport_.tempo.reset();
            if ((t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0) {
                transport_.tempo = t.tempo;
            }
        }
    }
    // The last piece; a block of zero frames still makes one (empty) call.
    if (piece_begin < frames || !ran) {
        run_piece(piece_begin, frames);
    }
}


} // namespace plugin_kit
