/*
 * Makes one object serve as a VST3 component, audio processor and edit controller at once. Seven
 * faces, each a table pointer plus a back pointer, lead host calls to the same Vst3Instance, and
 * one reference count covers them all. The constructor builds the plug-in and its parameter set,
 * plus a list of hashed ids paired with map indices, sorted by hash. lock_ guards activation and
 * state loading: set_active prepares the plug-in with config_, and after the first activation
 * every state load prepares and resets it again. Editor gestures reach the host's component
 * handler through perform_gesture.
 */
#include "plugin_kit/vst3/vst3_instance.hpp"

#include "plugin_kit/params/host_info.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/state/state.hpp"
#include "plugin_kit/vst3/state_stream.hpp"
#include "plugin_kit/text/utf.hpp"
#include "plugin_kit/vst3/vst3_instance_object.hpp"
#include "plugin_kit/vst3/vst3_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace plugin_kit {

namespace vst3_detail {

namespace {

// The longest text a host may hand to getParamValueByString that we read.
constexpr size_t max_typed_text_units = 4096;

// --- the instance's interface tables ----------------------------------------------
// Every face of an instance leads to the same object; the FUnknown entries
// are shared.

#define PLUGIN_KIT_INSTANCE_FUNKNOWN                                                               \
    forward<&Vst3Instance::query_interface, kInvalidArgument>, forward<&Vst3Instance::add_ref, 0u>, \
        forward<&Vst3Instance::release, 0u>

// IComponent
tresult comp_get_controller_class_id(void*, TUID) noexcept {
    // Processor and controller are one object: there is no separate class.
    return kNotImplemented;
}
// Any I/O mode is accepted and ignored.
tresult comp_set_io_mode(void*, IoMode) noexcept { return kResultOk; }
tresult comp_get_routing_info(void*, RoutingInfo*, RoutingInfo*) noexcept { return kNotImplemented; }

// The host calls by position, so entries must follow IComponentVtbl's order. initialize and
// terminate are the same members the controller table uses.
const IComponentVtbl component_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    forward<&Vst3Instance::initialize, kInvalidArgument>,
    forward<&Vst3Instance::terminate, kInvalidArgument>,
    comp_get_controller_class_id,
    comp_set_io_mode,
    forward<&Vst3Instance::get_bus_count, 0>,
    forward<&Vst3Instance::get_bus_info, kInvalidArgument>,
    comp_get_routing_info,
    forward<&Vst3Instance::activate_bus, kInvalidArgument>,
    forward<&Vst3Instance::set_active, kInvalidArgument>,
    forward<&Vst3Instance::load_state, kInvalidArgument>,
    forward<&Vst3Instance::save_state, kInvalidArgument>,
};

// IAudioProcessor
tresult proc_can_process_sample_size(void*, int32 size) noexcept { return size == kSample32 ? kResultTrue : kResultFalse; }
// Reports no latency, so hosts compensate no delay for this plug-in.
uint32 proc_get_latency_samples(void*) noexcept { return 0; }

// Entries must follow IAudioProcessorVtbl's order.
const IAudioProcessorVtbl processor_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    forward<&Vst3Instance::set_bus_arrangements, kInvalidArgument>,
    forward<&Vst3Instance::get_bus_arrangement, kInvalidArgument>,
    proc_can_process_sample_size,
    proc_get_latency_samples,
    forward<&Vst3Instance::setup_processing, kInvalidArgument>,
    forward<&Vst3Instance::set_processing, kInvalidArgument>,
    forward<&Vst3Instance::process, kInvalidArgument>,
    forward<&Vst3Instance::tail_samples, 0u>,
};

// IEditController. In one component the controller's state is the
// component's state: the controller reads and writes the same text, and
// loading it is the same load.
const IEditControllerVtbl controller_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    forward<&Vst3Instance::initialize, kInvalidArgument>,
    forward<&Vst3Instance::terminate, kInvalidArgument>,
    forward<&Vst3Instance::load_state, kInvalidArgument>,
    forward<&Vst3Instance::load_state, kInvalidArgument>,
    forward<&Vst3Instance::save_state, kInvalidArgument>,
    forward<&Vst3Instance::get_parameter_count, 0>,
    forward<&Vst3Instance::get_parameter_info, kInvalidArgument>,
    forward<&Vst3Instance::get_param_string_by_value, kInvalidArgument>,
    forward<&Vst3Instance::get_param_value_by_string, kInvalidArgument>,
    forward<&Vst3Instance::normalized_param_to_plain, 0.0>,
    forward<&Vst3Instance::plain_param_to_normalized, 0.0>,
    forward<&Vst3Instance::get_param_normalized, 0.0>,
    forward<&Vst3Instance::set_param_normalized, kInvalidArgument>,
    forward<&Vst3Instance::set_component_handler, kInvalidArgument>,
    forward<&Vst3Instance::create_view, nullptr>,
};

// IMidiMapping: no MIDI input, so no controller is assigned to anything.
tresult midi_get_midi_controller_assignment(void*, int32, int16, CtrlNumber, ParamID* id) noexcept {
    // A non-null id gets kResultFalse, meaning no controller is assigned; a null id is rejected.
    return id == nullptr ? kInvalidArgument : kResultFalse;
}

const IMidiMappingVtbl midi_mapping_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    midi_get_midi_controller_assignment,
};

// INoteExpressionController: no note input, so no note expressions.
int32 note_get_count(void*, int32, int16) noexcept { return 0; }
tresult note_get_info(void*, int32, int16, int32, NoteExpressionTypeInfo*) noexcept { return kInvalidArgument; }
tresult note_string_by_value(void*, int32, int16, NoteExpressionTypeID, NoteExpressionValue, String128) noexcept {
    return kInvalidArgument;
}
tresult note_value_by_string(void*, int32, int16, NoteExpressionTypeID, const TChar*, NoteExpressionValue*) noexcept {
    return kInvalidArgument;
}

const INoteExpressionControllerVtbl note_expression_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN, note_get_count, note_get_info, note_string_by_value, note_value_by_string,
};

// IUnitInfo: every parameter sits in the root unit; there are no program lists.
int32 unit_get_unit_count(void*) noexcept { return 1; }
// Only index 0 exists, matching unit_get_unit_count. The root unit has no parent and no program
// list.
tresult unit_get_unit_info(void*, int32 index, UnitInfo* info) noexcept {
    if (index != 0 || info == nullptr) {
        return kInvalidArgument;
    }
    info->id = kRootUnitId;
    info->parent_unit_id = kNoParentUnitId;
    text::copy_to_field("Root", info->name);
    info->program_list_id = kNoProgramListId;
    return kResultOk;
}
int32 unit_get_program_list_count(void*) noexcept { return 0; }
tresult unit_get_program_list_info(void*, int32, ProgramListInfo*) noexcept { return kInvalidArgument; }
tresult unit_get_program_name(void*, ProgramListID, int32, String128) noexcept { return kInvalidArgument; }
tresult unit_get_program_info(void*, ProgramListID, int32, const char8*, String128) noexcept { return kInvalidArgument; }
tresult unit_has_program_pitch_names(void*, ProgramListID, int32) noexcept { return kResultFalse; }
tresult unit_get_program_pitch_name(void*, ProgramListID, int32, int16, String128) noexcept { return kInvalidArgument; }
UnitID unit_get_selected_unit(void*) noexcept { return kRootUnitId; }
// Only the root unit can be selected.
tresult unit_select_unit(void*, UnitID id) noexcept { return id == kRootUnitId ? kResultOk : kInvalidArgument; }
tresult unit_get_unit_by_bus(void*, MediaType, BusDirection, int32, int32, UnitID*) noexcept { return kResultFalse; }
tresult unit_set_unit_program_data(void*, int32, int32, IBStream*) noexcept { return kNotImplemented; }

const IUnitInfoVtbl unit_info_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    unit_get_unit_count,
    unit_get_unit_info,
    unit_get_program_list_count,
    unit_get_program_list_info,
    unit_get_program_name,
    unit_get_program_info,
    unit_has_program_pitch_names,
    unit_get_program_pitch_name,
    unit_get_selected_unit,
    unit_select_unit,
    unit_get_unit_by_bus,
    unit_set_unit_program_data,
};

// IProcessContextRequirements: the plug-in reads the tempo and the playing flag.
uint32 ctx_get_process_context_requirements(void*) noexcept { return kNeedTempo | kNeedTransportState; }

const IProcessContextRequirementsVtbl context_requirements_vtbl = {
    PLUGIN_KIT_INSTANCE_FUNKNOWN,
    ctx_get_process_context_requirements,
};

#undef PLUGIN_KIT_INSTANCE_FUNKNOWN

} // namespace

// --- Vst3Instance --------------------------------------------------------------

Vst3Instance::Vst3Instance(const Vst3Descriptor& descriptor)
    : descriptor_(descriptor),
      component_{&component_vtbl, this},
      processor_{&processor_vtbl, this},
      controller_{&controller_vtbl, this},
      midi_mapping_{&midi_mapping_vtbl, this},
      note_expression_{&note_expression_vtbl, this},
      unit_info_{&unit_info_vtbl, this},
      context_requirements_{&context_requirements_vtbl, this} {
    // Construction failures throw, so no half-built instance is returned. The factory turns these
    // exceptions into result codes.
    if (descriptor.create_plugin == nullptr) {
        throw std::invalid_argument("no plug-in constructor");
    }
    plugin_ = descriptor.create_plugin();
    if (!plugin_) {
        throw std::runtime_error("plug-in constructor returned nothing");
    }
    params_ = plugin_->params();
    if (!params_) {
        throw std::runtime_error("plug-in has no parameter set");
    }
    // Hosts index parameters by map_ slot. Slots with a null param stay so indices line up, but
    // they get no entry in by_id_.
    map_ = params_->param_map();
    by_id_.reserve(map_.size());
    for (size_t i = 0; i < map_.size(); ++i) {
        if (map_[i].param != nullptr) {
            by_id_.emplace_back(param_id_hash(map_[i].id), i);
        }
    }
    // Pairs sort by hash first, so equal hashes end up adjacent, ordered by map index.
    std::sort(by_id_.begin(), by_id_.end());
    // Sized to match map_ slot for slot, empty slots included.
    cursors_.resize(map_.size());
    editor_ = plugin_->editor();
}

// Deactivates under the lock, then drops the handler reference, and the editor last. terminate
// clears handler_, so whichever of the two runs first, the handler is released once.
Vst3Instance::~Vst3Instance() {
    {
        std::lock_guard guard(lock_);
        deactivate_locked();
    }
    if (handler_ != nullptr) {
        handler_->vtbl->release(handler_);
    }
    editor_.reset();
}

// FUnknown, IPluginBase and IComponent all resolve to component_. Every face leads back to this
// object, so a reference taken through one face may be released through any other.
tresult Vst3Instance::query_interface(const char* iid, void** obj) noexcept {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    *obj = nullptr;
    if (iid == nullptr) {
        return kInvalidArgument;
    }
    Face<Vst3Instance>* face = nullptr;
    if (uid_equals(iid, FUnknown_iid) || uid_equals(iid, IPluginBase_iid) || uid_equals(iid, IComponent_iid)) {
        face = &component_;
    } else if (uid_equals(iid, IAudioProcessor_iid)) {
        face = &processor_;
    } else if (uid_equals(iid, IEditController_iid)) {
        face = &controller_;
    } else if (uid_equals(iid, IMidiMapping_iid)) {
        face = &midi_mapping_;
    } else if (uid_equals(iid, INoteExpressionController_iid)) {
        face = &note_expression_;
    } else if (uid_equals(iid, IUnitInfo_iid)) {
        face = &unit_info_;
    } else if (uid_equals(iid, IProcessContextRequirements_iid)) {
        face = &context_requirements_;
    } else {
        return kNoInterface;
    }
    add_ref();
    *obj = face;
    return kResultOk;
}

// As in the factory, the count left comes from the fetch result because the object may be gone.
// The last release through any face deletes it.
uint32 Vst3Instance::release() noexcept {
    const uint32 left = ref_count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Always succeeds, so the host's second call through the other face is harmless.
tresult Vst3Instance::initialize(void* context) noexcept {
    // The host context offers nothing the plug-in needs. In one component the
    // host may initialise through both the component and the controller.
    (void)context;
    return kResultOk;
}

// Leaves the object inactive and without a handler. A later set_component_handler can attach one
// again.
tresult Vst3Instance::terminate() noexcept {
    std::lock_guard guard(lock_);
    deactivate_locked();
    if (handler_ != nullptr) {
        handler_->vtbl->release(handler_);
        handler_ = nullptr;
    }
    return kResultOk;
}

int32 Vst3Instance::get_bus_count(MediaType type, BusDirection dir) const noexcept {
    // One audio bus in each direction, and no event buses.
    return (type == kAudio && (dir == kInput || dir == kOutput)) ? 1 : 0;
}

tresult Vst3Instance::get_bus_info(MediaType type, BusDirection dir, int32 index, BusInfo* bus) const noexcept {
    // Only index 0 of an audio input or output exists. Each is a stereo main bus, active by
    // default.
    if (bus == nullptr || type != kAudio || (dir != kInput && dir != kOutput) || index != 0) {
        return kInvalidArgument;
    }
    bus->media_type = kAudio;
    bus->direction = dir;
    bus->channel_count = 2;
    text::copy_to_field(dir == kInput ? "Input" : "Output", bus->name);
    bus->bus_type = kMain;
    bus->flags = kDefaultActive;
    return kResultOk;
}

tresult Vst3Instance::activate_bus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept {
    (void)state;
    // Both buses are always in use; a host switching one off sends null
    // buffers, which processing tolerates.
    if (type != kAudio || (dir != kInput && dir != kOutput) || index != 0) {
        return kInvalidArgument;
    }
    return kResultOk;
}

// Must run with lock_ held. active_ is cleared before the plug-in's deactivate, so a throwing
// deactivate still leaves the instance inactive and a repeat call does nothing.
void Vst3Instance::deactivate_locked() noexcept {
    if (!active_) {
        return;
    }
    active_ = false;
    try {
        plugin_->deactivate();
    } catch (...) {
    }
}

tresult Vst3Instance::set_active(TBool state) noexcept {
    std::lock_guard guard(lock_);
    // Any nonzero state counts as on, and activating an active instance is a no-op.
    if (state == 0) {
        deactivate_locked();
        return kResultOk;
    }
    if (active_) {
        return kResultOk;
    }
    try {
        // A plug-in that refuses the configuration yields kResultFalse and stays inactive; an
        // exception yields kInternalError.
        if (!plugin_->initialize(AudioIOLayout{}, config_)) {
            return kResultFalse;
        }
    } catch (...) {
        return kInternalError;
    }
    active_ = true;
    // From here on, every state load prepares and resets the plug-in again.
    sample_rate_known_ = true;
    return kResultOk;
}

tresult Vst3Instance::load_state(IBStream* stream) noexcept {
    if (stream == nullptr) {
        return kInvalidArgument;
    }
    try {
        // Reading and parsing run outside the lock, and only applying the values holds it. A
        // malformed stream fails with kResultFalse before any parameter changes.
        const std::optional<std::string> text = read_vst3_state(stream);
        if (!text) {
            return kResultFalse;
        }
        const StateParseResult parsed = parse_state_json(*text);
        if (!parsed.state) {
            return kResultFalse;
        }
        {
            std::lock_guard guard(lock_);
            apply_state(*params_, *parsed.state);
            if (sample_rate_known_) {
                // New values may change what the engine holds (buffer sizes,
                // oscillator banks), so it is prepared and cleared again.
                plugin_->initialize(AudioIOLayout{}, config_);
                ScopedFlushDenormals ftz;
                plugin_->reset();
            }
        }
        // The editor is told after the lock is released.
        if (editor_) {
            editor_->param_values_changed();
        }
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3Instance::save_state(IBStream* stream) const noexcept {
    if (stream == nullptr) {
        return kInvalidArgument;
    }
    try {
        // The saved text carries the descriptor's version along with the parameter values. A
        // failed write gives kResultFalse; an exception gives kInternalError.
        const std::string text = write_state_json(*params_, descriptor_.version);
        return write_vst3_state(stream, text) ? kResultOk : kResultFalse;
    } catch (...) {
        return kInternalError;
    }
}


tresult Vst3Instance::get_parameter_info(int32 index, ParameterInfo* info) const noexcept {
    // The bounds test runs before map_[index] is read. Negative, too-large and empty slots are all
    // rejected.
    if (info == nullptr || index < 0 || static_cast<size_t>(index) >= map_.size() || map_[index].param == nullptr) {
        return kInvalidArgument;
    }
    const Vst3ParamFacts facts = vst3_param_facts(map_[static_cast<size_t>(index)]);
    info->id = facts.id;
    text::copy_to_field(facts.title, info->title);
    text::copy_to_field(facts.short_title, info->short_title);
    text::copy_to_field(facts.units, info->units);
    info->step_count = facts.step_count;
    info->default_normalized_value = facts.default_normalized;
    info->unit_id = facts.unit_id;
    // Every parameter is marked automatable.
    info->flags = kCanAutomate;
    return kResultOk;
}

tresult Vst3Instance::get_param_string_by_value(ParamID id, ParamValue value, TChar* string) const noexcept {
    const ParamMapEntry* entry = find(id);
    // Non-finite values are rejected before any formatting.
    if (entry == nullptr || string == nullptr || !std::isfinite(value)) {
        return kInvalidArgument;
    }
    try {
        // 128 is the length of the host's String128 buffer, so the text is cut to fit it.
        text::copy_to_field(vst3_value_to_text(*entry->param, value), string, 128);
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

tresult Vst3Instance::get_param_value_by_string(ParamID id, const TChar* string, ParamValue* value) const noexcept {
    const ParamMapEntry* entry = find(id);
    if (entry == nullptr || string == nullptr || value == nullptr) {
        return kInvalidArgument;
    }
    try {
        // Reads at most max_typed_text_units code units of host text. Text the parameter cannot
        // parse gives kResultFalse and leaves *value untouched.
        const std::optional<double> n =
            vst3_text_to_normalized(*entry->param, text::to_utf8(string, max_typed_text_units));
        if (!n) {
            return kResultFalse;
        }
        *value = *n;
        return kResultOk;
    } catch (...) {
        return kInternalError;
    }
}

ParamValue Vst3Instance::normalized_param_to_plain(ParamID id, ParamValue value) const noexcept {
    const ParamMapEntry* entry = find(id);
    if (entry == nullptr) {
        // An unknown id returns the input unchanged, since this entry returns a value rather than
        // a result code.
        return value;
    }
    // NaN becomes 0 and everything else is clamped to [0, 1]. For example, 1.5 gives the plain
    // value at 1.0, and -0.2 the value at 0.0.
    const float n = std::isnan(value) ? 0.0f : static_cast<float>(std::clamp(value, 0.0, 1.0));
    return entry->param->plain_of_normalized(n);
}

ParamValue Vst3Instance::plain_param_to_normalized(ParamID id, ParamValue plain) const noexcept {
    const ParamMapEntry* entry = find(id);
    if (entry == nullptr) {
        return plain;
    }
    // NaN maps to 0; other values go to the parameter's own conversion without clamping here.
    if (std::isnan(plain)) {
        return 0.0;
    }
    return static_cast<double>(entry->param->normalized_of_plain(plain));
}

ParamValue Vst3Instance::get_param_normalized(ParamID id) const noexcept {
    const ParamMapEntry* entry = find(id);
    // Unknown ids read as 0.
    return entry == nullptr ? 0.0 : static_cast<double>(entry->param->normalized_value());
}

tresult Vst3Instance::set_param_normalized(ParamID id, ParamValue value) noexcept {
    const ParamMapEntry* entry = find(id);
    if (entry == nullptr || !std::isfinite(value)) {
        return kInvalidArgument;
    }
    // The editor is then given the parameter's stored normalized value, read back after applying,
    // not the host's number.
    apply_host_value(id, value);
    if (editor_) {
        // Editor exceptions are swallowed because the host's value has already been applied and
        // this method is noexcept.
        try {
            editor_->param_value_changed(entry->id, entry->param->normalized_value());
        } catch (...) {
        }
    }
    return kResultOk;
}

tresult Vst3Instance::set_component_handler(IComponentHandler* handler) noexcept {
    // Setting the same handler again leaves its count untouched. Otherwise the new handler is
    // referenced before the old one is released, and null simply clears it.
    if (handler == handler_) {
        return kResultOk;
    }
    if (handler != nullptr) {
        handler->vtbl->add_ref(handler);
    }
    if (handler_ != nullptr) {
        handler_->vtbl->release(handler_);
    }
    handler_ = handler;
    return kResultOk;
}

void Vst3Instance::perform_gesture(const Vst3Gesture& gesture) noexcept {
    // Gestures name parameters by string id. The host id is the hash of the matched entry's id,
    // the same hash by_id_ is built from.
    const ParamMapEntry* entry = find_param_entry(map_, gesture.id);
    if (entry == nullptr || entry->param == nullptr) {
        return;
    }
    const ParamID id = param_id_hash(entry->id);
    switch (gesture.kind) {
    case Vst3Gesture::Kind::Begin:
        // Without a handler, Begin and End do nothing; only Perform still changes the value.
        if (handler_ != nullptr) {
            handler_->vtbl->begin_edit(handler_, id);
        }
        break;
    case Vst3Gesture::Kind::Perform: {
        // The handler receives the value read back after applying, not the gesture's raw number.
        apply_host_value(id, gesture.normalized);
        if (handler_ != nullptr) {
            handler_->vtbl->perform_edit(handler_, id, static_cast<ParamValue>(entry->param->normalized_value()));
        }
        break;
    }
    case Vst3Gesture::Kind::End:
        if (handler_ != nullptr) {
            handler_->vtbl->end_edit(handler_, id);
        }
        break;
    }
}

void Vst3Instance::share_edit(const Vst3Gesture& gesture) noexcept {
    // Only Perform gestures are echoed, and only while two or more views are attached and an
    // editor exists.
    if (gesture.kind != Vst3Gesture::Kind::Perform || attached_views_ < 2 || !editor_) {
        return;
    }
    const ParamMapEntry* entry = find_param_entry(map_, gesture.id);
    if (entry == nullptr || entry->param == nullptr) {
        return;
    }
    try {
        editor_->param_value_changed(entry->id, entry->param->normalized_value());
    } catch (...) {
    }
}

IPlugView* Vst3Instance::create_view(FIDString name) noexcept {
    // A view is made only for the kEditorViewType name and only when the plug-in has an editor;
    // anything else gets null.
    if (!editor_ || name == nullptr || std::strcmp(name, kEditorViewType) != 0) {
        return nullptr;
    }
    // The view keeps references to this instance and its editor. A failed allocation returns null.
    auto* view = new (std::nothrow) Vst3View(*this, *editor_);
    return view == nullptr ? nullptr : view->as_view();
}

} // namespace vst3_detail

// Plain new, so bad_alloc and the constructor's exceptions reach the caller; the factory's
// create_instance maps them to kOutOfMemory or kInternalError.
vst3_abi::FUnknown* create_vst3_instance(const Vst3Descriptor& descriptor) {
    auto* instance = new vst3_detail::Vst3Instance(descriptor);
    return instance->funknown();
}

} // namespace plugin_kit
