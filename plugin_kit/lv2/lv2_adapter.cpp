/*
 * Wraps plugin_kit plug-ins as LV2 plug-ins. make_descriptor keeps each descriptor in a
 * process-wide record; instantiate finds the record by the descriptor's address, maps the URIDs it
 * needs and builds an Lv2Instance with the record's factory. Each run copies inputs to outputs,
 * applies changed control ports, and processes the block in pieces split at time:Position events,
 * which update a Transport kept across runs. State save and restore carry the whole parameter set
 * as one JSON string, and last_port_values_ records which port values count as applied so restored
 * state and ports do not override each other.
 */
#include "plugin_kit/lv2/lv2_adapter.hpp"

#include "plugin_kit/params/params.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/state/state.hpp"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace plugin_kit::lv2 {
namespace {

// The URIDs the instance needs, mapped once at instantiation.
struct Urids {
    // Zero is never a mapped URID, so a field left at 0 matches no atom; an instance made without
    // urid:map keeps every field at 0, which disables transport reading and state.
    LV2_URID atom_object = 0;
    LV2_URID atom_blank = 0;
    LV2_URID atom_float = 0;
    LV2_URID atom_double = 0;
    LV2_URID atom_int = 0;
    LV2_URID atom_long = 0;
    LV2_URID atom_string = 0;
    LV2_URID atom_chunk = 0;
    LV2_URID time_position = 0;
    LV2_URID time_bpm = 0;
    LV2_URID time_speed = 0;
    LV2_URID state_key = 0;
};

// How a control port's float reaches its parameter.
struct PortTarget {
    // The constructor sets exactly one pointer per port, chosen from the parameter's kind;
    // apply_port_value tests them in this order.
    PlainParam<float>* float_param = nullptr;  // Float
    PlainParam<int32_t>* int_param = nullptr;  // Int and Enum
    PlainParam<bool>* bool_param = nullptr;    // Bool
};

// A port value as a plain value of the parameter's kind. NaN and infinite
// values are ignored (set_plain_value drops non-finite floats itself).
void apply_port_value(const PortTarget& target, float value) noexcept {
    if (target.float_param != nullptr) {
        target.float_param->set_plain_value(value);
    } else if (target.int_param != nullptr) {
        if (!std::isfinite(value)) {
            return;
        }
        // The widest floats that still convert into int32_t.
        constexpr float lowest = -2147483648.0f;
        // 2147483520 is the largest float below 2^31, and 2^31 itself would overflow int32_t; so
        // 3e9 becomes 2147483520, and 2.6 rounds to 3.
        constexpr float highest = 2147483520.0f;
        target.int_param->set_plain_value(static_cast<int32_t>(std::round(std::clamp(value, lowest, highest))));
    } else if (target.bool_param != nullptr) {
        if (!std::isnan(value)) {
            // The switch is on only above 0: 0.5 turns it on, 0 and -1 turn it off.
            target.bool_param->set_plain_value(value > 0.0f);
        }
    }
}

// The value of a time:Position property as a double, when it is a number.
std::optional<double> atom_number(const LV2_Atom& atom, const Urids& u) noexcept {
    // The atom's body directly follows its header; memcpy reads the value without relying on the
    // body's alignment.
    const void* body = &atom + 1;
    double out = 0.0;
    // Each branch checks the atom's size first, so a body shorter than its type is never read
    // past.
    if (atom.type == u.atom_float && atom.size >= sizeof(float)) {
        float f = 0.0f;
        std::memcpy(&f, body, sizeof f);
        out = static_cast<double>(f);
    } else if (atom.type == u.atom_double && atom.size >= sizeof(double)) {
        std::memcpy(&out, body, sizeof out);
    } else if (atom.type == u.atom_int && atom.size >= sizeof(int32_t)) {
        int32_t i = 0;
        std::memcpy(&i, body, sizeof i);
        out = static_cast<double>(i);
    } else if (atom.type == u.atom_long && atom.size >= sizeof(int64_t)) {
        int64_t l = 0;
        std::memcpy(&l, body, sizeof l);
        out = static_cast<double>(l);
    } else {
        return std::nullopt;
    }
    // An infinite or NaN double, or a float that widened to one, counts as no number.
    if (!std::isfinite(out)) {
        return std::nullopt;
    }
    return out;
}

// Rounds up to the next multiple of 8, the padding between atoms: 13 becomes 16, 16 stays 16.
constexpr uint32_t pad8(uint32_t size) noexcept { return (size + 7u) & ~7u; }

class Lv2Instance {
public:
    Lv2Instance(std::unique_ptr<Plugin> plugin, double sample_rate, const Urids& urids, std::string version)
        : plugin_(std::move(plugin)), params_(plugin_->params()), urids_(urids), version_(std::move(version)),
          sample_rate_(static_cast<float>(sample_rate)) {
        // The exception leaves the constructor; instantiate catches it and returns nullptr.
        if (!params_) {
            throw std::runtime_error("plug-in has no parameter set");
        }
        // Asked once, right after construction, as the other adapters do;
        // a plug-in whose editor fails still runs without one.
        try {
            editor_ = plugin_->editor();
        } catch (...) {
            editor_.reset();
        }
        map_ = params_->param_map();
        targets_.resize(map_.size());
        controls_.assign(map_.size(), nullptr);
        // The cells are atomic because state_save reads them while run may be writing them.
        last_port_values_ = std::make_unique<std::atomic<float>[]>(map_.size());
        for (std::size_t i = 0; i < map_.size(); ++i) {
            Param* p = map_[i].param;
            // Each cast assumes the parameter's concrete type matches what kind() reports.
            switch (p->kind()) {
            case ParamKind::Float: targets_[i].float_param = static_cast<PlainParam<float>*>(p); break;
            case ParamKind::Int:
            case ParamKind::Enum: targets_[i].int_param = static_cast<PlainParam<int32_t>*>(p); break;
            case ParamKind::Bool: targets_[i].bool_param = static_cast<PlainParam<bool>*>(p); break;
            }
            // NaN never equals a port value, so the first run applies every port.
            last_port_values_[i].store(std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
        }
    }

    // --- LV2_Descriptor ---
    static LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char* bundle_path,
                                  const LV2_Feature* const* features) noexcept;
    static void connect_port(LV2_Handle handle, uint32_t port, void* data) noexcept;
    static void activate(LV2_Handle handle) noexcept;
    static void run(LV2_Handle handle, uint32_t sample_count) noexcept;
    static void deactivate(LV2_Handle handle) noexcept;
    static void cleanup(LV2_Handle handle) noexcept;
    static const void* extension_data(const char* uri) noexcept;

    // --- LV2_State_Interface ---
    static LV2_State_Status state_save(LV2_Handle handle, LV2_State_Store_Function store,
                                       LV2_State_Handle state_handle, uint32_t flags,
                                       const LV2_Feature* const* features) noexcept;
    static LV2_State_Status state_restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                          LV2_State_Handle state_handle, uint32_t flags,
                                          const LV2_Feature* const* features) noexcept;

private:
    static Lv2Instance* from(LV2_Handle handle) noexcept { return static_cast<Lv2Instance*>(handle); }

    void apply_changed_ports() noexcept;
    void run_block(uint32_t frames) noexcept;
    void run_piece(uint32_t begin, uint32_t end) noexcept;
    // A time:Position object updates the transport with what it carries.
    void read_position(const LV2_Atom_Object_Body& object, uint32_t body_size) noexcept;

    friend Editor* plugin_kit::lv2::instance_editor(void* instance) noexcept;
    friend std::shared_ptr<Params> plugin_kit::lv2::instance_params(void* instance) noexcept;

    std::unique_ptr<Plugin> plugin_;
    std::shared_ptr<Params> params_;
    std::unique_ptr<Editor> editor_; // null when the plug-in offers none
    std::vector<ParamMapEntry> map_;
    std::vector<PortTarget> targets_;
    Urids urids_;
    std::string version_;
    float sample_rate_;
    bool activated_once_ = false; // a state restore then prepares the instance again

    // Host buffers, set by connect_port.
    const float* audio_in_[2] = {nullptr, nullptr};
    float* audio_out_[2] = {nullptr, nullptr};
    const LV2_Atom_Sequence* control_atom_ = nullptr;
    std::vector<const float*> controls_;

    // The port value each parameter last took from its port; written by run,
    // read by state save (which may run beside it).
    std::unique_ptr<std::atomic<float>[]> last_port_values_;
    // Set by a restore that found ports unconnected: the next run takes the
    // ports' values as already applied.
    bool adopt_ports_ = false;

    Transport transport_; // what the host last told of its transport; kept across runs
};

// One descriptor made by make_descriptor, with what its instances need.
struct DescriptorRecord {
    LV2_Descriptor descriptor{};
    // Holds the URI string the descriptor's URI pointer points into, so it must live as long as
    // the descriptor.
    Lv2PluginInfo info;
    PluginFactory factory = nullptr;
};

// Records live until the process ends: hosts keep descriptor pointers.
std::mutex records_mutex;
// A deque keeps existing elements in place when new ones are added, so descriptor and URI pointers
// already handed to hosts stay valid.
std::deque<DescriptorRecord>& records() {
    static std::deque<DescriptorRecord> list;
    return list;
}

// Matches by address, so only descriptors made by make_descriptor are accepted.
const DescriptorRecord* find_record(const LV2_Descriptor* descriptor) noexcept {
    std::lock_guard lock(records_mutex);
    for (const DescriptorRecord& r : records()) {
        if (&r.descriptor == descriptor) {
            return &r;
        }
    }
    return nullptr;
}

const LV2_URID_Map* find_map(const LV2_Feature* const* features) noexcept {
    // The feature list is null-terminated; a null list means no features at all.
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, LV2_URID__map) == 0 && (*f)->data != nullptr) {
            return static_cast<const LV2_URID_Map*>((*f)->data);
        }
    }
    return nullptr;
}

// ============================================================================
// LV2_Descriptor
// ============================================================================

LV2_Handle Lv2Instance::instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char* bundle_path,
                                    const LV2_Feature* const* features) noexcept {
    (void)bundle_path; // everything the plug-in needs is inside the library
    const DescriptorRecord* record = find_record(descriptor);
    const LV2_URID_Map* map = find_map(features);
    // A descriptor not made here, or a sample rate that is zero, negative or not finite, is
    // refused before the plug-in is built.
    if (record == nullptr || !std::isfinite(sample_rate) || sample_rate <= 0.0) {
        return nullptr;
    }
    try {
        Urids u;
        // Without urid:map (a plain file processor) the instance runs on its
        // ports alone: no transport and no state, which both need URIDs.
        if (map == nullptr || map->map == nullptr) {
            // The Urids stay all zero in this case.
            std::unique_ptr<Plugin> plugin = record->factory();
            return plugin ? new Lv2Instance(std::move(plugin), sample_rate, u, record->info.version) : nullptr;
        }
        // The state key is the plug-in URI with "#state" appended, mapped like the other URIs.
        const std::string key = state_key_uri(record->info.uri);
        auto m = [map](const char* uri) { return map->map(map->handle, uri); };
        u.atom_object = m(LV2_ATOM__Object);
        u.atom_blank = m(LV2_ATOM__Blank);
        u.atom_float = m(LV2_ATOM__Float);
        u.atom_double = m(LV2_ATOM__Double);
        u.atom_int = m(LV2_ATOM__Int);
        u.atom_long = m(LV2_ATOM__Long);
        u.atom_string = m(LV2_ATOM__String);
        u.atom_chunk = m(LV2_ATOM__Chunk);
        u.time_position = m(LV2_TIME__Position);
        u.time_bpm = m(LV2_TIME__beatsPerMinute);
        u.time_speed = m(LV2_TIME__speed);
        u.state_key = m(key.c_str());
        std::unique_ptr<Plugin> plugin = record->factory();
        if (!plugin) {
            return nullptr;
        }
        return new Lv2Instance(std::move(plugin), sample_rate, u, record->info.version);
    } catch (...) {
        return nullptr;
    }
}

// Only ports inside the fixed layout or the parameter range are stored; any other index is
// ignored.
void Lv2Instance::connect_port(LV2_Handle handle, uint32_t port, void* data) noexcept {
    Lv2Instance* self = from(handle);
    if (self == nullptr) {
        return;
    }
    switch (port) {
    case port_audio_in_left: self->audio_in_[0] = static_cast<const float*>(data); return;
    case port_audio_in_right: self->audio_in_[1] = static_cast<const float*>(data); return;
    case port_audio_out_left: self->audio_out_[0] = static_cast<float*>(data); return;
    case port_audio_out_right: self->audio_out_[1] = static_cast<float*>(data); return;
    case port_control_atom: self->control_atom_ = static_cast<const LV2_Atom_Sequence*>(data); return;
    default: break;
    }
    // The >= test comes first so the subtraction cannot wrap around.
    if (port >= first_param_port && port - first_param_port < self->controls_.size()) {
        self->controls_[port - first_param_port] = static_cast<const float*>(data);
    }
}

void Lv2Instance::activate(LV2_Handle handle) noexcept {
    Lv2Instance* self = from(handle);
    if (self == nullptr) {
        return;
    }
    try {
        BufferConfig config;
        config.sample_rate = self->sample_rate_;
        // activated_once_ is set only after initialize returns, so a restore reinitializes only an
        // instance that was initialized here.
        self->plugin_->initialize(AudioIOLayout{2, 2}, config);
        self->activated_once_ = true;
        const ScopedFlushDenormals ftz;
        // reset runs with denormals flushed, as processing does.
        self->plugin_->reset();
    } catch (...) {
    }
}

void Lv2Instance::deactivate(LV2_Handle handle) noexcept {
    Lv2Instance* self = from(handle);
    if (self == nullptr) {
        return;
    }
    try {
        // Exceptions from the plug-in are swallowed because the LV2 entry points are noexcept.
        self->plugin_->deactivate();
    } catch (...) {
    }
}

void Lv2Instance::cleanup(LV2_Handle handle) noexcept {
    try {
        // Deleting a null handle does nothing.
        delete from(handle);
    } catch (...) {
    }
}

void Lv2Instance::run(LV2_Handle handle, uint32_t sample_count) noexcept {
    Lv2Instance* self = from(handle);
    if (self != nullptr) {
        self->run_block(sample_count);
    }
}

void Lv2Instance::apply_changed_ports() noexcept {
    // After a restore that met unconnected ports, this run records the connected ports' current
    // values as applied without setting any parameter, then clears the flag.
    if (adopt_ports_) {
        adopt_ports_ = false;
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            if (controls_[i] != nullptr) {
                last_port_values_[i].store(*controls_[i], std::memory_order_relaxed);
            }
        }
        return;
    }
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i] == nullptr) {
            continue;
        }
        const float value = *controls_[i];
        const float last = last_port_values_[i].load(std::memory_order_relaxed);
        // A port holding NaN never compares equal, so it is passed on every run; apply_port_value
        // skips NaN for int and bool targets.
        if (value == last) {
            continue;
        }
        last_port_values_[i].store(value, std::memory_order_relaxed);
        apply_port_value(targets_[i], value);
    }
}

void Lv2Instance::read_position(const LV2_Atom_Object_Body& object, uint32_t body_size) noexcept {
    const auto* base = reinterpret_cast<const uint8_t*>(&object);
    uint32_t offset = sizeof(LV2_Atom_Object_Body);
    std::optional<double> bpm;
    std::optional<double> speed;
    // body_size counts the object header plus its properties; the loop stops once too few bytes
    // remain for another property header.
    while (offset + sizeof(LV2_Atom_Property_Body) <= body_size) {
        const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*>(base + offset);
        const uint32_t prop_size = static_cast<uint32_t>(sizeof(LV2_Atom_Property_Body)) + prop->value.size;
        // The first test catches the uint32_t sum wrapping when a property claims a huge size.
        if (prop_size < prop->value.size || offset + prop_size > body_size) {
            break; // a property running past the object: ignore the rest
        }
        if (prop->key == urids_.time_bpm) {
            bpm = atom_number(prop->value, urids_);
        } else if (prop->key == urids_.time_speed) {
            speed = atom_number(prop->value, urids_);
        }
        offset += pad8(prop_size);
    }
    // A tempo of zero or below leaves the previous tempo in place.
    if (bpm && *bpm > 0.0) {
        transport_.tempo = *bpm;
    }
    if (speed) {
        // Any nonzero speed means playing, so 0.5 plays and 0 stops.
        transport_.playing = *speed != 0.0;
    }
}

void Lv2Instance::run_piece(uint32_t begin, uint32_t end) noexcept {
    // The plug-in processes the outputs in place, starting at frame begin; the caller keeps begin
    // at or below end.
    float* channels[2] = {audio_out_[0] + begin, audio_out_[1] + begin};
    AudioBuffer buffer{std::span<float* const>(channels, 2), end - begin};
    plugin_->process(buffer, transport_);
}

void Lv2Instance::run_block(uint32_t frames) noexcept {
    // If any audio port is unconnected the run does nothing and leaves the outputs as they are.
    if (audio_in_[0] == nullptr || audio_in_[1] == nullptr || audio_out_[0] == nullptr ||
        audio_out_[1] == nullptr) {
        return;
    }
    const ScopedFlushDenormals ftz;
    apply_changed_ports();
    // The engine works in place on the outputs; hosts may hand the same buffer
    // for an input and its output.
    for (int ch = 0; ch < 2; ++ch) {
        if (audio_out_[ch] != audio_in_[ch]) {
            // memmove copies the input into the output even when the two buffers overlap.
            std::memmove(audio_out_[ch], audio_in_[ch], sizeof(float) * frames);
        }
    }
    // Pieces split at the frames where the transport changes.
    uint32_t piece_begin = 0;
    // ran records whether a piece has run yet, so the plug-in still gets one call when no event
    // split the block.
    bool ran = false;
    // Events are read only when a sequence is connected, urid:map was given, and the sequence
    // holds at least its header.
    if (control_atom_ != nullptr && urids_.time_position != 0 &&
        control_atom_->atom.size >= sizeof(LV2_Atom_Sequence_Body)) {
        const auto* body = reinterpret_cast<const uint8_t*>(&control_atom_->body);
        const uint32_t body_size = control_atom_->atom.size;
        uint32_t offset = sizeof(LV2_Atom_Sequence_Body);
        while (offset + sizeof(LV2_Atom_Event) <= body_size) {
            const auto* event = reinterpret_cast<const LV2_Atom_Event*>(body + offset);
            const uint32_t event_size = static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + event->body.size;
            if (event_size < event->body.size || offset + event_size > body_size) {
                break;
            }
            // The offset advances before the type checks, so skipped events still move the loop
            // forward.
            offset += pad8(event_size);
            const bool is_object = event->body.type == urids_.atom_object || event->body.type == urids_.atom_blank;
            if (!is_object || event->body.size < sizeof(LV2_Atom_Object_Body)) {
                continue;
            }
            const auto* object = reinterpret_cast<const LV2_Atom_Object_Body*>(&event->body + 1);
            if (object->otype != urids_.time_position) {
                continue;
            }
            // Events out of order take effect where the current piece starts;
            // events at or past the end after the last frame.
            const int64_t when = event->time.frames;
            // With frames 256 and piece_begin 64, an event at 10 takes effect at 64, one at 100 at
            // 100, and one at 300 at 256.
            const uint32_t at = when <= static_cast<int64_t>(piece_begin) ? piece_begin
                                : when >= static_cast<int64_t>(frames) ? frames
                                                                        : static_cast<uint32_t>(when);
            if (at > piece_begin) {
                run_piece(piece_begin, at);
                ran = true;
                piece_begin = at;
            }
            // The position is read after the piece before it has run, so a new tempo or speed
            // applies from frame at onward and carries into later blocks.
            read_position(*object, event->body.size);
        }
    }
    // For frames 256 and one event at 64, the pieces are 0–64 and then 64–256; an event at 256 or
    // later has already run 0–256, so nothing more runs.
    if (piece_begin < frames || !ran) {
        run_piece(piece_begin, frames);
    }
}

const void* Lv2Instance::extension_data(const char* uri) noexcept {
    // One static interface serves every instance, because each function receives its instance's
    // handle.
    static const LV2_State_Interface state{&Lv2Instance::state_save, &Lv2Instance::state_restore};
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0) {
        return &state;
    }
    return nullptr;
}

// ============================================================================
// state
// ============================================================================

LV2_State_Status Lv2Instance::state_save(LV2_Handle handle, LV2_State_Store_Function store,
                                         LV2_State_Handle state_handle, uint32_t flags,
                                         const LV2_Feature* const* features) noexcept {
    (void)flags;
    (void)features;
    Lv2Instance* self = from(handle);
    if (self == nullptr || store == nullptr) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    // state_key is 0 only when the instance was made without urid:map.
    if (self->urids_.state_key == 0) {
        return LV2_STATE_ERR_NO_FEATURE; // instantiated without urid:map
    }
    try {
        // A port the host changed since the last run (an edit right before
        // saving) is part of what the host saves, so it is taken now; run
        // sets the same value again.
        for (std::size_t i = 0; i < self->controls_.size(); ++i) {
            if (self->controls_[i] == nullptr) {
                continue;
            }
            const float value = *self->controls_[i];
            if (value != self->last_port_values_[i].load(std::memory_order_relaxed)) {
                apply_port_value(self->targets_[i], value);
            }
        }
        // The parameter set is written with the version string from the descriptor's info.
        const std::string text = write_state_json(*self->params_, self->version_);
        // atom:String: the text with its terminating zero.
        return store(state_handle, self->urids_.state_key, text.c_str(), text.size() + 1, self->urids_.atom_string,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Lv2Instance::state_restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                            LV2_State_Handle state_handle, uint32_t flags,
                                            const LV2_Feature* const* features) noexcept {
    (void)flags;
    (void)features;
    Lv2Instance* self = from(handle);
    if (self == nullptr || retrieve == nullptr) {
        return LV2_STATE_ERR_UNKNOWN;
    }
    if (self->urids_.state_key == 0) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    try {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t value_flags = 0;
        // The retrieved data is owned by the host.
        const void* data = retrieve(state_handle, self->urids_.state_key, &size, &type, &value_flags);
        if (data == nullptr) {
            return LV2_STATE_ERR_NO_PROPERTY;
        }
        // Both atom:String and atom:Chunk are taken as the JSON text.
        if (type != self->urids_.atom_string && type != self->urids_.atom_chunk) {
            return LV2_STATE_ERR_BAD_TYPE;
        }
        std::string_view text(static_cast<const char*>(data), size);
        // The text ends at the first zero byte, so a stored terminating zero, or anything after
        // one, is not parsed.
        if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) {
            text = text.substr(0, zero);
        }
        const StateParseResult parsed = parse_state_json(text);
        if (!parsed.state) {
            return LV2_STATE_ERR_UNKNOWN; // nothing applied
        }
        apply_state(*self->params_, *parsed.state);
        // An instance never activated is left alone here; its first activate initializes it.
        if (self->activated_once_) {
            BufferConfig config;
            config.sample_rate = self->sample_rate_;
            self->plugin_->initialize(AudioIOLayout{2, 2}, config);
            const ScopedFlushDenormals ftz;
            self->plugin_->reset();
        }
        // An open page refreshes every control (restore runs on the main thread).
        if (self->editor_) {
            // An editor failure cannot undo the restore, so its exception is swallowed.
            try {
                self->editor_->param_values_changed();
            } catch (...) {
            }
        }
        // The values now in the ports count as applied: only a later change
        // of a port overrides what the state restored.
        for (std::size_t i = 0; i < self->controls_.size(); ++i) {
            // One unconnected port makes the next run record every connected port's value,
            // including the ones stored here.
            if (self->controls_[i] == nullptr) {
                self->adopt_ports_ = true;
            } else {
                self->last_port_values_[i].store(*self->controls_[i], std::memory_order_relaxed);
            }
        }
        return LV2_STATE_SUCCESS;
    } catch (...) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

} // namespace

// A plug-in URI U gives the key U#state.
std::string state_key_uri(const std::string& plugin_uri) { return plugin_uri + "#state"; }

Editor* instance_editor(void* instance) noexcept {
    // instance must be a handle made by these descriptors, since it is cast to Lv2Instance
    // unchecked.
    return instance != nullptr ? static_cast<Lv2Instance*>(instance)->editor_.get() : nullptr;
}

std::shared_ptr<Params> instance_params(void* instance) noexcept {
    // The caller gets a shared owner of the instance's parameter set.
    return instance != nullptr ? static_cast<Lv2Instance*>(instance)->params_ : nullptr;
}

const LV2_Descriptor* make_descriptor(Lv2PluginInfo info, PluginFactory factory) {
    std::lock_guard lock(records_mutex);
    DescriptorRecord& r = records().emplace_back();
    r.info = std::move(info);
    r.factory = factory;
    // The URI pointer points into the record's own copy of the string, which is never modified
    // afterwards.
    r.descriptor.URI = r.info.uri.c_str();
    r.descriptor.instantiate = &Lv2Instance::instantiate;
    r.descriptor.connect_port = &Lv2Instance::connect_port;
    r.descriptor.activate = &Lv2Instance::activate;
    r.descriptor.run = &Lv2Instance::run;
    r.descriptor.deactivate = &Lv2Instance::deactivate;
    r.descriptor.cleanup = &Lv2Instance::cleanup;
    r.descriptor.extension_data = &Lv2Instance::extension_data;
    return &r.descriptor;
}

} // namespace plugin_kit::lv2
