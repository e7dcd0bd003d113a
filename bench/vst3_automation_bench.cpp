/*
 * Times one 512-frame block at 48 kHz through the plug-in's VST3 entry point in three ways: with
 * no parameter changes, with every parameter ramping one point per frame in a single process call,
 * and with the same ramps split into 512 one-frame calls. PointQueue and PointChanges are minimal
 * host-side parameter-change objects that keep their vtable pointer first, so their addresses can
 * be handed over as interface pointers. All point data is built before timing. Vst3Rig creates and
 * starts the instance and owns the in-place stereo bus and the ProcessData that every call reuses.
 * Results go out as us_per_block for print_vst3_automation_summary.
 */
#include "bench/vst3_automation_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/params/tessellgrove_params.hpp"
#include "plugin/vst3/vst3_entry.hpp"
#include "plugin_kit/abi/vst3/vst.hpp"
#include "plugin_kit/params/param_id.hpp"

namespace tessellgrove::bench {

namespace {

using namespace plugin_kit::vst3_abi;

constexpr double automation_rate = 48000.0;
constexpr int32 automation_block = 512;

// --- the host's side of a block's parameter changes ----------------------------
// Read-only queues over points the benchmark builds before timing; no work
// beyond an index lookup, so the figures are the plug-in's.

struct PointQueue {
    // The table pointer must stay the first member: the plug-in calls through the object's address
    // as an interface pointer, and each static function receives that address back as `s`.
    const IParamValueQueueVtbl* vtbl = &table;
    ParamID id = 0;
    std::vector<std::pair<int32, ParamValue>> points; // sorted by offset

    static PointQueue* self(void* s) { return static_cast<PointQueue*>(s); }
    static tresult query_interface(void*, const TUID, void** obj) {
        *obj = nullptr;
        return kNoInterface;
    }
    // Used for both add-ref and release. Lifetime is held by the owning unique_ptr, so no count is
    // kept.
    static uint32 ref(void*) { return 1; }
    static ParamID get_parameter_id(void* s) { return self(s)->id; }
    static int32 get_point_count(void* s) { return static_cast<int32>(self(s)->points.size()); }
    // Indices outside the point list are refused with kInvalidArgument, and the outputs are left
    // untouched.
    static tresult get_point(void* s, int32 index, int32* offset, ParamValue* value) {
        const PointQueue* q = self(s);
        if (index < 0 || static_cast<size_t>(index) >= q->points.size()) {
            return kInvalidArgument;
        }
        *offset = q->points[static_cast<size_t>(index)].first;
        *value = q->points[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    // The queue is read-only to the plug-in.
    static tresult add_point(void*, int32, ParamValue, int32*) { return kResultFalse; }
    // Entries follow the vtable's field order: query, add-ref, release, then the queue methods.
    static constexpr IParamValueQueueVtbl table = {query_interface, ref,       ref,      get_parameter_id,
                                                   get_point_count, get_point, add_point};
};

struct PointChanges {
    const IParameterChangesVtbl* vtbl = &table;
    // Each queue sits behind a unique_ptr, so its address stays fixed while the vector grows or
    // the PointChanges is moved. get_parameter_data hands those addresses out as raw interface
    // pointers.
    std::vector<std::unique_ptr<PointQueue>> queues;

    // Valid only because vtbl is the first member, as in PointQueue.
    IParameterChanges* changes() { return reinterpret_cast<IParameterChanges*>(this); }

    static PointChanges* self(void* s) { return static_cast<PointChanges*>(s); }
    static tresult query_interface(void*, const TUID, void** obj) {
        *obj = nullptr;
        return kNoInterface;
    }
    static uint32 ref(void*) { return 1; }
    static int32 get_parameter_count(void* s) { return static_cast<int32>(self(s)->queues.size()); }
    static IParamValueQueue* get_parameter_data(void* s, int32 index) {
        PointChanges* c = self(s);
        if (index < 0 || static_cast<size_t>(index) >= c->queues.size()) {
            return nullptr;
        }
        return reinterpret_cast<IParamValueQueue*>(c->queues[static_cast<size_t>(index)].get());
    }
    // The plug-in cannot add queues.
    static IParamValueQueue* add_parameter_data(void*, const ParamID*, int32*) { return nullptr; }
    static constexpr IParameterChangesVtbl table = {query_interface, ref, ref, get_parameter_count,
                                                    get_parameter_data, add_parameter_data};
};

// Every parameter ramps from 0.1 below to 0.1 above its default across the
// block, one point per frame at offsets `first` to `first + frames - 1`.
PointChanges dense_ramps(int32 first, int32 frames, int32 block_frames) {
    TessellgroveParams defaults;
    PointChanges changes;
    for (const plugin_kit::ParamMapEntry& entry : defaults.param_map()) {
        auto queue = std::make_unique<PointQueue>();
        // The queue carries the hashed numeric id of the entry's string id.
        queue->id = plugin_kit::param_id_hash(entry.id);
        const double d = static_cast<double>(entry.param->default_normalized_value());
        for (int32 k = first; k < first + frames; ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(block_frames - 1);
            queue->points.emplace_back(k - first, std::clamp(d - 0.1 + 0.2 * t, 0.0, 1.0));
        }
        changes.queues.push_back(std::move(queue));
    }
    return changes;
}

// One VST3 instance of the plug-in, created through its own factory and
// started at 48 kHz, with the host's stereo buffers for one block.
class Vst3Rig {
public:
    Vst3Rig() {
        factory_ = GetPluginFactory();
        void* obj = nullptr;
        const Uid& cid = tessellgrove::vst3_descriptor().class_id;
        // Return codes are not checked, so setup assumes both creation and the query succeed.
        factory_->vtbl->create_instance(factory_, reinterpret_cast<const char*>(cid.data()),
                                        reinterpret_cast<const char*>(IComponent_iid.data()), &obj);
        component_ = static_cast<FUnknown*>(obj);
        void* proc = nullptr;
        component_->vtbl->query_interface(component_, reinterpret_cast<const char*>(IAudioProcessor_iid.data()),
                                          &proc);
        processor_ = proc;
        // Fields in order: process mode, sample size, maximum samples per call, and rate.
        ProcessSetup setup{kRealtime, kSample32, automation_block, automation_rate};
        // Standard VST3 order: set up processing before activating, then start processing.
        processor().setup_processing(processor_, &setup);
        component().set_active(component_, 1);
        processor().set_processing(processor_, 1);

        left_.resize(automation_block);
        right_.resize(automation_block);
        channels_[0] = left_.data();
        channels_[1] = right_.data();
        bus_.num_channels = 2;
        // channels_ is rewritten by process() for each call, and the bus keeps pointing at that
        // array.
        bus_.channel_buffers32 = channels_;
        context_.state = kPlaying | kTempoValid;
        context_.tempo = 120.0;
        context_.sample_rate = automation_rate;
        data_.process_mode = kRealtime;
        data_.symbolic_sample_size = kSample32;
        data_.num_inputs = 1;
        data_.num_outputs = 1;
        // Input and output share one bus, so processing overwrites the input in place.
        data_.inputs = &bus_; // in place
        data_.outputs = &bus_;
        data_.process_context = &context_;
    }
    // Teardown runs in reverse order. The processor pointer gained its own reference from
    // query_interface, so it is released separately from the component.
    ~Vst3Rig() {
        processor().set_processing(processor_, 0);
        component().set_active(component_, 0);
        static_cast<FUnknown*>(processor_)->vtbl->release(processor_);
        component_->vtbl->release(component_);
        factory_->vtbl->release(factory_);
    }
    // Copies are forbidden because a copy would release the same interfaces a second time.
    Vst3Rig(const Vst3Rig&) = delete;
    Vst3Rig& operator=(const Vst3Rig&) = delete;

    // A fresh input of a -12 dBFS sine pair.
    void fill_input() {
        for (int32 i = 0; i < automation_block; ++i) {
            const float t = static_cast<float>(i);
            left_[static_cast<size_t>(i)] = 0.25f * std::sin(0.031f * t);
            right_[static_cast<size_t>(i)] = 0.25f * std::sin(0.017f * t);
        }
    }

    // Processes `frames` frames from `first`, with `changes` (may be null).
    void process(int32 first, int32 frames, IParameterChanges* changes) {
        // A call covers left_[first] to left_[first + frames - 1]. For k = 300, the single frame
        // is left_[300].
        channels_[0] = left_.data() + first;
        channels_[1] = right_.data() + first;
        data_.num_samples = frames;
        data_.input_parameter_changes = changes;
        processor().process(processor_, &data_);
    }

    const float* left() const { return left_.data(); }
    const float* right() const { return right_.data(); }

private:
    // Each accessor reads the vtable pointer stored at the start of the object.
    const IComponentVtbl& component() const { return **reinterpret_cast<const IComponentVtbl* const*>(component_); }
    const IAudioProcessorVtbl& processor() const {
        return **static_cast<const IAudioProcessorVtbl* const*>(processor_);
    }

    IPluginFactory3* factory_ = nullptr;
    FUnknown* component_ = nullptr;
    void* processor_ = nullptr;
    std::vector<float> left_, right_;
    float* channels_[2]{};
    AudioBusBuffers bus_{};
    ProcessContext context_{};
    ProcessData data_{};
};

enum class Delivery { NoChanges, DenseRamps, OneFrameCalls };

void bm_vst3_automation(benchmark::State& state, Delivery delivery) {
    Vst3Rig rig;
    PointChanges block_changes = dense_ramps(0, automation_block, automation_block);
    std::vector<PointChanges> frame_changes;
    if (delivery == Delivery::OneFrameCalls) {
        // Untimed: 512 change sets, each with one single-point queue per parameter, one set for
        // each frame.
        for (int32 k = 0; k < automation_block; ++k) {
            frame_changes.push_back(dense_ramps(k, 1, automation_block));
        }
    }
    const auto run_block = [&] {
        // Restores the input that the previous in-place block overwrote.
        rig.fill_input();
        switch (delivery) {
        case Delivery::NoChanges:
            rig.process(0, automation_block, nullptr);
            break;
        case Delivery::DenseRamps:
            rig.process(0, automation_block, block_changes.changes());
            break;
        case Delivery::OneFrameCalls:
            // Call k takes its own change set, whose only point is at offset 0.
            for (int32 k = 0; k < automation_block; ++k) {
                rig.process(k, 1, frame_changes[static_cast<size_t>(k)].changes());
            }
            break;
        }
    };
    // Untimed first block.
    run_block(); // warm-up: the first block may rebuild the swarm banks
    for (auto _ : state) {
        run_block();
        benchmark::DoNotOptimize(rig.left());
        benchmark::DoNotOptimize(rig.right());
        benchmark::ClobberMemory();
    }
    // Inverting the iteration rate of 1e-6 per iteration gives microseconds per block. For
    // example, 1 ms spent over 4 iterations gives 250.
    state.counters["us_per_block"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// These names are the keys print_vst3_automation_summary looks up.
constexpr std::pair<const char*, Delivery> cases[] = {
    {"vst3_automation/no_changes", Delivery::NoChanges},
    {"vst3_automation/dense_ramps", Delivery::DenseRamps},
    {"vst3_automation/one_frame_calls", Delivery::OneFrameCalls},
};

} // namespace

void register_vst3_automation_benchmarks() {
    for (const auto& [name, delivery] : cases) {
        benchmark::RegisterBenchmark(name, bm_vst3_automation, delivery)->Unit(benchmark::kMicrosecond);
    }
}

void print_vst3_automation_summary(const std::map<std::string, double>& us_per_block) {
    const auto find = [&](const char* name) {
        const auto it = us_per_block.find(name);
        // -1 marks a case that did not run.
        return it == us_per_block.end() ? -1.0 : it->second;
    };
    const double plain = find("vst3_automation/no_changes");
    const double dense = find("vst3_automation/dense_ramps");
    const double frames = find("vst3_automation/one_frame_calls");
    // Nothing is printed when none of the three cases ran.
    if (plain < 0.0 && dense < 0.0 && frames < 0.0) {
        return;
    }
    std::printf("\nVST3 block of %d frames, 29 parameters ramping with a point on every frame (us per block)\n",
                automation_block);
    std::printf("%-34s %12.1f\n", "no changes", plain);
    std::printf("%-34s %12.1f\n", "dense ramps in one block", dense);
    std::printf("%-34s %12.1f\n", "the same as one-frame calls", frames);
    // The difference is printed only when both timings exist.
    if (dense >= 0.0 && frames > 0.0) {
        std::printf("%-34s %12.1f\n", "splitting cost (dense - one-frame)", dense - frames);
    }
}

} // namespace tessellgrove::bench
