// The VST3 instance's audio side: bus arrangements, processing setup and
// the process call, with the host's parameter changes split into sub-blocks.

#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/vst3/vst3_instance_object.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace plugin_kit::vst3_detail {

namespace {

ProcessMode process_mode_from(int32 mode) noexcept {
    switch (mode) {
    case kPrefetch:
        return ProcessMode::Buffered;
    case kOffline:
        return ProcessMode::Offline;
    default:
        return ProcessMode::Realtime;
    }
}

// The host transport of one call: the playing flag, and the tempo when the
// host marks it valid and it is a finite number.
Transport transport_from(const ProcessContext* context) noexcept {
    Transport transport;
    if (context == nullptr) {
        return transport;
    }
    transport.playing = (context->state & kPlaying) != 0;
    if ((context->state & kTempoValid) != 0 && std::isfinite(context->tempo)) {
        transport.tempo = context->tempo;
    }
    return transport;
}

// The two channel pointers of a bus, when it has at least two non-null ones.
bool stereo_channels(int32 bus_count, const AudioBusBuffers* buses, std::array<float*, 2>& out) noexcept {
    if (bus_count < 1 || buses == nullptr || buses[0].num_channels < 2 || buses[0].channel_buffers32 == nullptr) {
        return false;
    }
    out = {buses[0].channel_buffers32[0], buses[0].channel_buffers32[1]};
    return out[0] != nullptr && out[1] != nullptr;
}

// Copies the input bus to the output bus where they are separate buffers, or
// silences the output when there is no usable input: the state every block
// starts from, and what a block that cannot be processed leaves behind.
void pass_through(const ProcessData& data) noexcept {
    std::array<float*, 2> out{};
    if (data.num_samples <= 0 || !stereo_channels(data.num_outputs, data.outputs, out)) {
        return;
    }
    const auto bytes = static_cast<size_t>(data.num_samples) * sizeof(float);
    std::array<float*, 2> in{};
    if (stereo_channels(data.num_inputs, data.inputs, in)) {
        for (size_t c = 0; c < 2; ++c) {
            if (in[c] != out[c]) {
                std::memmove(out[c], in[c], bytes);
            }
        }
    } else {
        std::memset(out[0], 0, bytes);
        std::memset(out[1], 0, bytes);
    }
}

// Sets the main output's silence flags from what its channels hold now: the
// bit of a channel whose every sample is exactly zero is set, every other
// bit is cleared, so hosts may skip work downstream of a silent bus. Reads
// the samples only; the audio is never changed by it.
void mark_silence(const ProcessData& data) noexcept {
    if (data.num_outputs < 1 || data.outputs == nullptr) {
        return;
    }
    AudioBusBuffers& bus = data.outputs[0];
    uint64 flags = 0;
    if (bus.channel_buffers32 != nullptr && data.num_samples > 0) {
        const auto frames = static_cast<size_t>(data.num_samples);
        const int32 channels = std::min<int32>(bus.num_channels, 64);
        for (int32 c = 0; c < channels; ++c) {
            const float* samples = bus.channel_buffers32[c];
            if (samples != nullptr &&
                std::all_of(samples, samples + frames, [](float x) { return x == 0.0f; })) {
                flags |= uint64{1} << static_cast<unsigned>(c);
            }
        }
    }
    bus.silence_flags = flags;
}

} // namespace

tresult Vst3Instance::set_bus_arrangements(const SpeakerArrangement* inputs, int32 num_ins,
                                           const SpeakerArrangement* outputs, int32 num_outs) const noexcept {
    // One stereo input and one stereo output, nothing else: anything different
    // is refused and the stereo arrangement stays.
    if (num_ins != 1 || num_outs != 1 || inputs == nullptr || outputs == nullptr) {
        return kResultFalse;
    }
    return (inputs[0] == kSpeakerArrStereo && outputs[0] == kSpeakerArrStereo) ? kResultTrue : kResultFalse;
}

tresult Vst3Instance::get_bus_arrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) const noexcept {
    if (arr == nullptr || (dir != kInput && dir != kOutput) || index != 0) {
        return kInvalidArgument;
    }
    *arr = kSpeakerArrStereo;
    return kResultOk;
}

tresult Vst3Instance::setup_processing(const ProcessSetup* setup) noexcept {
    if (setup == nullptr) {
        return kInvalidArgument;
    }
    if (setup->symbolic_sample_size != kSample32) {
        return kResultFalse;
    }
    const auto rate = static_cast<float>(setup->sample_rate);
    if (!std::isfinite(rate) || rate <= 0.0f || setup->max_samples_per_block < 0) {
        return kInvalidArgument;
    }
    std::lock_guard guard(lock_);
    if (active_) {
        // The setup belongs to the inactive state; an active instance keeps its own.
        return kResultFalse;
    }
    config_.sample_rate = rate;
    tail_rate_.store(rate);
    config_.max_buffer_size = static_cast<uint32_t>(setup->max_samples_per_block);
    config_.min_buffer_size = std::min<uint32_t>(1, config_.max_buffer_size);
    config_.process_mode = process_mode_from(setup->process_mode);
    return kResultOk;
}

tresult Vst3Instance::set_processing(TBool state) noexcept {
    std::lock_guard guard(lock_);
    // Stopping needs nothing; processing itself only requires activation,
    // since some hosts process without announcing it.
    if (state == 0) {
        return kResultOk;
    }
    if (!active_) {
        return kNotInitialized;
    }
    try {
        ScopedFlushDenormals ftz;
        plugin_->reset();
    } catch (...) {
        return kInternalError;
    }
    return kResultOk;
}

uint32 Vst3Instance::tail_samples() const noexcept {
    return plugin_->tail_samples(tail_rate_.load());
}

const ParamMapEntry* Vst3Instance::find(ParamID id) const noexcept {
    const auto it = std::lower_bound(by_id_.begin(), by_id_.end(), id,
                                     [](const std::pair<ParamID, size_t>& e, ParamID key) { return e.first < key; });
    if (it == by_id_.end() || it->first != id) {
        return nullptr;
    }
    return &map_[it->second];
}

void Vst3Instance::apply_host_value(ParamID id, ParamValue value) noexcept {
    // A non-finite value would otherwise be clamped into a real setting
    // (+inf to the top of the range) or poison the parameter.
    if (!std::isfinite(value)) {
        return;
    }
    const ParamMapEntry* entry = find(id);
    if (entry == nullptr) {
        return;
    }
    entry->param->set_normalized_value(static_cast<float>(std::clamp(value, 0.0, 1.0)));
}

void Vst3Instance::apply_changes(IParameterChanges* changes, int64 lo, int64 hi) noexcept {
    if (changes == nullptr) {
        return;
    }
    const int32 queues = changes->vtbl->get_parameter_count(changes);
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->vtbl->get_parameter_data(changes, q);
        if (queue == nullptr) {
            continue;
        }
        const ParamID id = queue->vtbl->get_parameter_id(queue);
        const int32 points = queue->vtbl->get_point_count(queue);
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->vtbl->get_point(queue, p, &offset, &value) != kResultOk) {
                continue;
            }
            if (offset > lo && offset <= hi) {
                apply_host_value(id, value);
            }
        }
    }
}

int32 Vst3Instance::next_change(IParameterChanges* changes, int32 start, int32 end) noexcept {
    if (changes == nullptr) {
        return end;
    }
    int32 next = end;
    const int32 queues = changes->vtbl->get_parameter_count(changes);
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->vtbl->get_parameter_data(changes, q);
        if (queue == nullptr) {
            continue;
        }
        const int32 points = queue->vtbl->get_point_count(queue);
        for (int32 p = 0; p < points; ++p) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->vtbl->get_point(queue, p, &offset, &value) == kResultOk && offset > start && offset < next) {
                next = offset;
            }
        }
    }
    return next;
}

bool Vst3Instance::begin_changes(IParameterChanges* changes) noexcept {
    cursor_count_ = 0;
    if (changes == nullptr) {
        return true;
    }
    const int32 queues = changes->vtbl->get_parameter_count(changes);
    if (queues < 0 || static_cast<size_t>(queues) > cursors_.size()) {
        return false;
    }
    for (int32 q = 0; q < queues; ++q) {
        QueueCursor& cursor = cursors_[static_cast<size_t>(q)];
        cursor = QueueCursor{};
        IParamValueQueue* queue = changes->vtbl->get_parameter_data(changes, q);
        if (queue != nullptr) {
            cursor.queue = queue;
            cursor.id = queue->vtbl->get_parameter_id(queue);
            cursor.count = std::max(queue->vtbl->get_point_count(queue), 0);
            advance(cursor);
        }
    }
    cursor_count_ = static_cast<size_t>(queues);
    // A queue whose offsets go back somewhere needs the rescanning path.
    for (size_t q = 0; q < cursor_count_; ++q) {
        QueueCursor probe = cursors_[q];
        int32 last = probe.offset;
        while (probe.pending) {
            if (probe.offset < last) {
                cursor_count_ = 0;
                return false;
            }
            last = probe.offset;
            advance(probe);
        }
    }
    return true;
}

void Vst3Instance::advance(QueueCursor& cursor) noexcept {
    cursor.pending = false;
    while (cursor.index < cursor.count) {
        int32 offset = 0;
        ParamValue value = 0.0;
        const int32 index = cursor.index++;
        if (cursor.queue->vtbl->get_point(cursor.queue, index, &offset, &value) == kResultOk) {
            cursor.offset = offset;
            cursor.value = value;
            cursor.pending = true;
            return;
        }
    }
}

void Vst3Instance::apply_pending(int64 hi) noexcept {
    for (size_t q = 0; q < cursor_count_; ++q) {
        QueueCursor& cursor = cursors_[q];
        while (cursor.pending && cursor.offset <= hi) {
            apply_host_value(cursor.id, cursor.value);
            advance(cursor);
        }
    }
}

int32 Vst3Instance::next_pending(int32 end) const noexcept {
    int32 next = end;
    for (size_t q = 0; q < cursor_count_; ++q) {
        const QueueCursor& cursor = cursors_[q];
        if (cursor.pending && cursor.offset < next) {
            next = cursor.offset;
        }
    }
    return next;
}

tresult Vst3Instance::process(ProcessData* data) noexcept {
    if (data == nullptr || data->num_samples < 0) {
        return kInvalidArgument;
    }
    constexpr int64 before_all = std::numeric_limits<int64>::min();
    constexpr int64 after_all = std::numeric_limits<int64>::max();
    IParameterChanges* changes = data->input_parameter_changes;

    // Never wait on the audio thread: while the main thread holds the lock
    // (a state load, an activation) this block only takes the host's values.
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) {
        apply_changes(changes, before_all, after_all);
        if (data->symbolic_sample_size == kSample32) {
            pass_through(*data);
            mark_silence(*data);
        }
        return kResultOk;
    }
    if (data->symbolic_sample_size != kSample32) {
        apply_changes(changes, before_all, after_all);
        return kInvalidArgument;
    }
    if (!active_) {
        apply_changes(changes, before_all, after_all);
        pass_through(*data);
        mark_silence(*data);
        return kNotInitialized;
    }

    ScopedFlushDenormals ftz;
    const Transport transport = transport_from(data->process_context);
    const int32 n = data->num_samples;
    std::array<float*, 2> out{};
    const bool stereo = stereo_channels(data->num_outputs, data->outputs, out);

    try {
        if (n == 0 || !stereo) {
            // A parameter flush or a call without usable buffers: the values
            // still land, and the plug-in still sees its (empty) block. A
            // zero-frame call on a stereo bus stays a stereo block even when
            // the host left the channel pointers null; nothing is read or
            // written through them.
            apply_changes(changes, before_all, after_all);
            const bool stereo_bus = data->num_outputs >= 1 && data->outputs != nullptr &&
                                    data->outputs[0].num_channels >= 2 &&
                                    data->outputs[0].channel_buffers32 != nullptr;
            std::span<float* const> channels;
            if (stereo) {
                channels = out;
            } else if (n == 0 && stereo_bus) {
                empty_channels_ = {empty_block_.data(), empty_block_.data()};
                channels = empty_channels_;
            }
            AudioBuffer buffer{channels, 0};
            plugin_->process(buffer, transport);
            return kResultOk;
        }

        // In place: start from the input when the host gave separate buffers.
        pass_through(*data);

        // Split at every change inside the block: the points at or before a
        // piece's first sample are applied before it runs, so a change at
        // offset k takes effect at sample k. Points beyond the block land last.
        // Sorted queues are walked once with cursors; anything else is
        // rescanned for every piece.
        const bool walk = begin_changes(changes);
        int64 applied_up_to = before_all;
        int32 start = 0;
        while (start < n) {
            if (walk) {
                apply_pending(start);
            } else {
                apply_changes(changes, applied_up_to, start);
            }
            applied_up_to = start;
            const int32 end = walk ? next_pending(n) : next_change(changes, start, n);
            const std::array<float*, 2> piece{out[0] + start, out[1] + start};
            AudioBuffer buffer{piece, static_cast<uint32_t>(end - start)};
            plugin_->process(buffer, transport);
            start = end;
        }
        if (walk) {
            apply_pending(after_all);
        } else {
            apply_changes(changes, applied_up_to, after_all);
        }
        mark_silence(*data);
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

} // namespace plugin_kit::vst3_detail
