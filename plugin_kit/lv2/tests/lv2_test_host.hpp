/*
 * Holds the host pieces the adapter tests hand to a plug-in. UridMap gives each URI a stable
 * non-zero id, and it exposes itself as the one feature in a null-terminated list. Sequence
 * borrows that map to write a sequence header and 8-byte-aligned object events, with float
 * properties, into its own word buffer. StateStore is passed as the handle to its static store and
 * retrieve callbacks. It keeps copies of the bytes by key, so a test can seed state before a
 * restore or read it back after a save.
 */
#pragma once
// A minimal LV2 host for tests: a URID map, atom sequences carrying
// time:Position, and a state store that keeps what the plug-in saves.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lv2_test {

class UridMap {
public:
    // map_.handle and features_ point into this object, which is why copying is deleted.
    UridMap() {
        map_.handle = this;
        map_.map = &UridMap::map_uri;
        feature_.URI = LV2_URID__map;
        feature_.data = &map_;
        features_[0] = &feature_;
    }
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    // Ids are the 1-based position in uris_: the first new URI gets 1, the next gets 2, and a
    // repeated URI gets its old id. Id 0 is never returned. The lookup is a linear search.
    LV2_URID id(const std::string& uri) {
        for (std::size_t i = 0; i < uris_.size(); ++i) {
            if (uris_[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        uris_.push_back(uri);
        return static_cast<LV2_URID>(uris_.size());
    }
    // This is a null-terminated list holding only the map feature.
    const LV2_Feature* const* features() const { return features_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri) {
        return static_cast<UridMap*>(handle)->id(uri);
    }
    std::vector<std::string> uris_;
    LV2_URID_Map map_{};
    LV2_Feature feature_{};
    const LV2_Feature* features_[2] = {nullptr, nullptr};
};

// An atom sequence buffer the host fills before each run.
class Sequence {
public:
    // 512 words of 8 bytes give a 4096-byte buffer whose start is aligned as atoms require.
    explicit Sequence(UridMap& urids) : urids_(urids), words_(512, 0) { clear(); }

    void clear() {
        // Zeroing first leaves every padding byte and unused field at 0.
        std::fill(words_.begin(), words_.end(), 0);
        auto* seq = sequence();
        seq->atom.type = urids_.id(LV2_ATOM__Sequence);
        // The sequence atom's size counts the 8-byte body (unit and pad) plus the events, so an
        // empty sequence reports 8 and used_ starts at 16.
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        used_ = sizeof(LV2_Atom_Sequence);
    }
    // A time:Position at `frame` with whichever of tempo and speed is given.
    void add_position(int64_t frame, std::optional<float> bpm, std::optional<float> speed) {
        // A property goes in only when its value is given, so with neither value the event is an
        // object with no properties.
        std::vector<std::pair<LV2_URID, float>> props;
        if (bpm) {
            props.emplace_back(urids_.id(LV2_TIME__beatsPerMinute), *bpm);
        }
        if (speed) {
            props.emplace_back(urids_.id(LV2_TIME__speed), *speed);
        }
        add_object(frame, urids_.id(LV2_TIME__Position), props);
    }
    // Any object event with float properties.
    void add_object(int64_t frame, LV2_URID otype, const std::vector<std::pair<LV2_URID, float>>& props) {
        auto* bytes = reinterpret_cast<uint8_t*>(words_.data());
        auto* event = reinterpret_cast<LV2_Atom_Event*>(bytes + used_);
        event->time.frames = frame;
        event->body.type = urids_.id(LV2_ATOM__Object);
        auto* object = reinterpret_cast<LV2_Atom_Object_Body*>(&event->body + 1);
        object->id = 0;
        object->otype = otype;
        // Each property takes a 16-byte header (key, context and value atom) plus the float padded
        // to 8, which is 24 bytes. With tempo and speed, size is 8 + 2 * 24 = 56.
        uint32_t size = sizeof(LV2_Atom_Object_Body);
        for (const auto& [key, value] : props) {
            auto* prop = reinterpret_cast<LV2_Atom_Property_Body*>(reinterpret_cast<uint8_t*>(object) + size);
            prop->key = key;
            prop->context = 0;
            prop->value.size = sizeof(float);
            prop->value.type = urids_.id(LV2_ATOM__Float);
            std::memcpy(&prop->value + 1, &value, sizeof value);
            size += static_cast<uint32_t>(sizeof(LV2_Atom_Property_Body) + 8); // float padded to 8
        }
        event->body.size = size;
        const uint32_t event_size = static_cast<uint32_t>(sizeof(LV2_Atom_Event)) + size;
        // The 16-byte event header plus 56 is 72, already a multiple of 8, so used_ goes from 16
        // to 88 and the sequence size becomes 80.
        used_ += (event_size + 7u) & ~7u;
        sequence()->atom.size = static_cast<uint32_t>(used_ - sizeof(LV2_Atom));
    }
    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(words_.data()); }

private:
    UridMap& urids_;
    std::vector<uint64_t> words_;
    std::size_t used_ = 0;
};

// Property store for LV2_State_Interface save and restore.
struct StateStore {
    struct Value {
        std::string bytes;
        uint32_t type = 0;
        uint32_t flags = 0;
    };
    std::map<uint32_t, Value> values;

    static LV2_State_Status store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                                  uint32_t type, uint32_t flags) {
        auto* self = static_cast<StateStore*>(handle);
        // Writing the same key again replaces the earlier value.
        self->values[key] = Value{std::string(static_cast<const char*>(value), size), type, flags};
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                                uint32_t* flags) {
        auto* self = static_cast<StateStore*>(handle);
        const auto it = self->values.find(key);
        if (it == self->values.end()) {
            // A missing key returns null and leaves size, type and flags unwritten.
            return nullptr;
        }
        *size = it->second.bytes.size();
        *type = it->second.type;
        *flags = it->second.flags;
        // The pointer refers to the stored string, so it stays usable until that key is
        // overwritten or the store is destroyed.
        return it->second.bytes.data();
    }
    // The stored value as text, without its terminating zero.
    std::string text(uint32_t key) const {
        const auto it = values.find(key);
        if (it == values.end()) {
            return {};
        }
        std::string s = it->second.bytes;
        // Only one trailing NUL is removed, so a value that lacks one comes back whole.
        if (!s.empty() && s.back() == '\0') {
            s.pop_back();
        }
        return s;
    }
};

} // namespace lv2_test
