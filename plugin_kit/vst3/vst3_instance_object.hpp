#pragma once
// The VST3 instance object behind create_vst3_instance: one component that
// is processor and controller at once. Shared by the adapter's sources
// (instance, processing, view); not part of plugin_kit's interface.

#include "plugin_kit/abi/vst3/base.hpp"
#include "plugin_kit/abi/vst3/gui.hpp"
#include "plugin_kit/abi/vst3/vst.hpp"
#include "plugin_kit/params/params.hpp"
#include "plugin_kit/plugin/plugin.hpp"
#include "plugin_kit/vst3/face.hpp"
#include "plugin_kit/vst3/vst3.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plugin_kit::vst3_detail {

using namespace vst3_abi;

// One editor gesture on its way to the component handler.
struct Vst3Gesture {
    enum class Kind { Begin, Perform, End };
    Kind kind = Kind::Begin;
    std::string id;           // parameter text id
    double normalized = 0.0;  // Perform only
};

// ---------------------------------------------------------------------------
// The instance

class Vst3Instance {
public:
    explicit Vst3Instance(const Vst3Descriptor& descriptor);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    FUnknown* funknown() noexcept { return reinterpret_cast<FUnknown*>(&component_); }

    // FUnknown
    tresult query_interface(const char* iid, void** obj) noexcept;
    uint32 add_ref() noexcept { return ref_count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32 release() noexcept;

    // IPluginBase
    tresult initialize(void* context) noexcept;
    tresult terminate() noexcept;

    // IComponent
    int32 get_bus_count(MediaType type, BusDirection dir) const noexcept;
    tresult get_bus_info(MediaType type, BusDirection dir, int32 index, BusInfo* bus) const noexcept;
    tresult activate_bus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept;
    tresult set_active(TBool state) noexcept;
    tresult load_state(IBStream* stream) noexcept;
    tresult save_state(IBStream* stream) const noexcept;

    // IAudioProcessor
    tresult set_bus_arrangements(const SpeakerArrangement* inputs, int32 num_ins,
                                 const SpeakerArrangement* outputs, int32 num_outs) const noexcept;
    tresult get_bus_arrangement(BusDirection dir, int32 index, SpeakerArrangement* arr) const noexcept;
    tresult setup_processing(const ProcessSetup* setup) noexcept;
    tresult set_processing(TBool state) noexcept;
    tresult process(ProcessData* data) noexcept;
    // The plug-in's tail for its settings now, at the rate of the last
    // setupProcessing. VST3 has no notification for a changed tail: hosts
    // ask again when they need it, so the answer is always current. Any thread.
    uint32 tail_samples() const noexcept;

    // IEditController
    int32 get_parameter_count() const noexcept { return static_cast<int32>(map_.size()); }
    tresult get_parameter_info(int32 index, ParameterInfo* info) const noexcept;
    tresult get_param_string_by_value(ParamID id, ParamValue value, TChar* string) const noexcept;
    tresult get_param_value_by_string(ParamID id, const TChar* string, ParamValue* value) const noexcept;
    ParamValue normalized_param_to_plain(ParamID id, ParamValue value) const noexcept;
    ParamValue plain_param_to_normalized(ParamID id, ParamValue plain) const noexcept;
    ParamValue get_param_normalized(ParamID id) const noexcept;
    tresult set_param_normalized(ParamID id, ParamValue value) noexcept;
    tresult set_component_handler(IComponentHandler* handler) noexcept;
    IPlugView* create_view(FIDString name) noexcept;

    // An editor gesture as the host expects it: beginEdit, performEdit (the
    // value applied to the parameter first) or endEdit on the component
    // handler. The host's UI thread, or the editor's thread without a run loop.
    void perform_gesture(const Vst3Gesture& gesture) noexcept;
    // Views attached right now; every one shows the one editor. UI thread.
    void view_attached() noexcept { ++attached_views_; }
    void view_removed() noexcept { --attached_views_; }
    // UI thread, after `gesture` was performed: a new value from one view is
    // told to the editor when other views are open too, so they show it (the
    // host does not echo a plug-in's own edits back through
    // setParamNormalized). With one view the page already shows its value.
    void share_edit(const Vst3Gesture& gesture) noexcept;

private:
    // The map entry of a host parameter id, or nullptr.
    const ParamMapEntry* find(ParamID id) const noexcept;
    // A host's normalised value for one parameter; non-finite values and
    // unknown ids are ignored. Any thread.
    void apply_host_value(ParamID id, ParamValue value) noexcept;
    // Applies every point whose sample offset lies in (lo, hi].
    void apply_changes(IParameterChanges* changes, int64 lo, int64 hi) noexcept;
    // The smallest point offset in (start, end), or `end`.
    static int32 next_change(IParameterChanges* changes, int32 start, int32 end) noexcept;

    // A block's changes walked once, in offset order: one cursor per host
    // queue at the queue's next point not yet applied. Used when every
    // queue's offsets never decrease (as the standard asks) and there are
    // no more queues than cursors; otherwise the block is split by
    // rescanning the queues with apply_changes / next_change. Both orders
    // are the same: at each split point the queues' points in queue order.
    struct QueueCursor {
        IParamValueQueue* queue = nullptr;
        ParamID id = 0;
        int32 count = 0;        // points in the queue
        int32 index = 0;        // next point to read
        int32 offset = 0;       // pending point, when `pending`
        ParamValue value = 0.0;
        bool pending = false;   // false: every point read
    };
    // Sets the cursors up for `changes`; false when the block needs the
    // rescanning path. Reads every point once to check the order.
    bool begin_changes(IParameterChanges* changes) noexcept;
    // Applies every pending point at or before `hi`, queue by queue.
    void apply_pending(int64 hi) noexcept;
    // The smallest pending offset, or `end` when that is smaller.
    int32 next_pending(int32 end) const noexcept;
    // Moves a cursor to its next readable point.
    static void advance(QueueCursor& cursor) noexcept;
    // Deactivates the plug-in if active; caller holds `lock_`.
    void deactivate_locked() noexcept;

    const Vst3Descriptor& descriptor_;
    std::atomic<uint32> ref_count_{1};

    // The interfaces the host may hold; `component_` doubles as FUnknown and
    // IPluginBase.
    Face<Vst3Instance> component_;
    Face<Vst3Instance> processor_;
    Face<Vst3Instance> controller_;
    Face<Vst3Instance> midi_mapping_;
    Face<Vst3Instance> note_expression_;
    Face<Vst3Instance> unit_info_;
    Face<Vst3Instance> context_requirements_;

    std::unique_ptr<Plugin> plugin_;
    std::shared_ptr<Params> params_;
    std::vector<ParamMapEntry> map_;                    // host order
    std::vector<std::pair<ParamID, size_t>> by_id_;     // (host id, map index), sorted by id
    std::unique_ptr<Editor> editor_;                    // null: no view; released before plugin_
    IComponentHandler* handler_ = nullptr;              // referenced while held
    int attached_views_ = 0;                            // UI thread

    // Serialises activation, processing and state loads. The audio thread
    // only ever tries it; the main thread waits for at most one block.
    mutable std::mutex lock_;
    BufferConfig config_;          // as given by setupProcessing
    std::atomic<float> tail_rate_{44100.0f}; // config_.sample_rate, for getTailSamples from any thread
    bool active_ = false;          // between setActive(true) and setActive(false)
    bool sample_rate_known_ = false; // activated at least once
    // Stand-in channels for zero-frame blocks whose host pointers are null.
    std::array<float, 1> empty_block_{};
    std::array<float*, 2> empty_channels_{};
    // One cursor per parameter, sized at construction: hosts send at most
    // one queue per parameter. Audio thread, under `lock_`.
    std::vector<QueueCursor> cursors_;
    size_t cursor_count_ = 0; // cursors in use for the current block
};

} // namespace plugin_kit::vst3_detail
