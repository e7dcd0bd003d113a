/*
 * Lets tests drive a CLAP plug-in through a minimal host of their own. TestHost supplies the
 * clap_host record, and each of its callbacks records into public fields that tests then inspect.
 * EventList presents a vector of event unions as clap_input_events, and the two Piece streams
 * split state writes and reads into pieces no larger than a chosen size. StereoBlock and
 * run_process together build one single-port stereo process call. Every C callback finds its
 * object through a ctx or host_data pointer set in a constructor, so each object must stay at one
 * address while the plug-in can call back.
 */
#pragma once
// A small CLAP host for tests, written against our ABI declarations: a host
// record, input event lists, byte streams that move at most N bytes per call,
// and a stereo process call.

#include "plugin_kit/abi/clap/core.hpp"
#include "plugin_kit/abi/clap/extensions.hpp"
#include "plugin_kit/abi/clap/process.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace clap_test {

using namespace plugin_kit::clap_abi;

// A host that offers no extensions, or, when built with `offer_extensions`,
// clap.log, clap.params and clap.tail, recording every call it receives.
struct TestHost {
    // The record handed to the plug-in; host_data points back at this object, and that is how
    // every static callback below finds its TestHost.
    clap_host host{};
    int callback_requests = 0; // request_callback calls not yet answered by run_main_thread_callbacks

    // What the plug-in told the extensions.
    struct LogLine {
        clap_log_severity severity;
        std::string text;
        // The defaulted comparison lets a test compare the whole log vector against a vector of
        // expected lines.
        bool operator==(const LogLine&) const = default;
    };
    std::vector<LogLine> log;
    std::vector<std::pair<uint32_t, std::thread::id>> rescans; // flags, calling thread
    // These count clap.tail changed calls and clap.params request_flush calls; nothing here resets
    // them.
    int tail_changes = 0;
    int flush_requests = 0;

    // With offer_extensions false, get_extension returns nullptr for every id, so a test can check
    // how the plug-in copes with a bare host.
    explicit TestHost(bool offer_extensions = false) : offer_(offer_extensions) {
        host.clap_version = CLAP_VERSION_1_2_2;
        host.host_data = this;
        host.name = "test host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1.0";
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            auto* self = static_cast<TestHost*>(h->host_data);
            // The null id is rejected before a string_view is built from it, because that
            // constructor needs a non-null pointer.
            if (!self->offer_ || id == nullptr) {
                return nullptr;
            }
            const std::string_view name(id);
            if (name == CLAP_EXT_LOG) return &self->log_ext_;
            if (name == CLAP_EXT_PARAMS) return &self->params_ext_;
            if (name == CLAP_EXT_TAIL) return &self->tail_ext_;
            return nullptr;
        };
        // Restart and process requests are accepted and ignored.
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host* h) { ++static_cast<TestHost*>(h->host_data)->callback_requests; };
    }
    // Copying is deleted because host_data holds this; a copy would leave the plug-in calling back
    // into the original object.
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

private:
    static TestHost& of(const clap_host* h) { return *static_cast<TestHost*>(h->host_data); }

    bool offer_;
    // A null message is stored as "(null)", because a std::string cannot be built from a null
    // pointer.
    clap_host_log log_ext_{[](const clap_host* h, clap_log_severity severity, const char* msg) {
        of(h).log.push_back({severity, msg != nullptr ? msg : "(null)"});
    }};
    // The initialisers are in struct order: rescan records its flags and the calling thread, clear
    // is ignored, and request_flush is counted.
    clap_host_params params_ext_{
        [](const clap_host* h, uint32_t flags) { of(h).rescans.emplace_back(flags, std::this_thread::get_id()); },
        [](const clap_host*, clap_id, uint32_t) {},
        [](const clap_host* h) { ++of(h).flush_requests; }};
    clap_host_tail tail_ext_{[](const clap_host* h) { ++of(h).tail_changes; }};
};

// Input events, kept in the order added (tests add them sorted by time).
class EventList {
public:
    // Binds the clap_input_events callbacks to this object; size and get read events_ directly, so
    // events added later are visible without rebuilding the list.
    EventList() {
        list_.ctx = this;
        list_.size = [](const clap_input_events* l) {
            return static_cast<uint32_t>(static_cast<const EventList*>(l->ctx)->events_.size());
        };
        list_.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto* self = static_cast<const EventList*>(l->ctx);
            // An index past the end returns nullptr instead of reading outside the vector.
            return i < self->events_.size() ? &self->events_[i].header : nullptr;
        };
    }
    // Delegating to the default constructor makes the copy's list_ point at the copy, not at
    // other; only the events are copied.
    EventList(const EventList& other) : EventList() { events_ = other.events_; }
    // Only the events are assigned; list_ keeps its ctx pointing at this object.
    EventList& operator=(const EventList& other) {
        events_ = other.events_;
        return *this;
    }

    void param_value(uint32_t time, clap_id id, double value) {
        Event e{};
        // The four -1 fields are note id, port, channel and key, each meaning "any" in CLAP, so
        // the change applies to the whole parameter.
        e.value = clap_event_param_value{header(time, CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value)),
                                         id, nullptr, -1, -1, -1, -1, value};
        events_.push_back(e);
    }
    void param_mod(uint32_t time, clap_id id, double amount) {
        Event e{};
        e.mod = clap_event_param_mod{header(time, CLAP_EVENT_PARAM_MOD, sizeof(clap_event_param_mod)), id,
                                     nullptr, -1, -1, -1, -1, amount};
        events_.push_back(e);
    }
    void transport(uint32_t time, bool playing, double tempo) {
        Event e{};
        e.transport = clap_event_transport{};
        e.transport.header = header(time, CLAP_EVENT_TRANSPORT, sizeof(clap_event_transport));
        // Tempo is always flagged as present; the playing flag is added only when playing, so
        // transport(0, false, 120.0) yields HAS_TEMPO alone.
        e.transport.flags = CLAP_TRANSPORT_HAS_TEMPO | (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
        e.transport.tempo = tempo;
        events_.push_back(e);
    }
    void note_on(uint32_t time) {
        Event e{};
        // Only the header is written; the rest of the union stays zeroed from Event e{}.
        e.value.header = header(time, CLAP_EVENT_NOTE_ON, 32);
        events_.push_back(e);
    }

    // The pointer stays valid for this EventList's lifetime, and it reflects later additions.
    const clap_input_events* list() const { return &list_; }
    bool empty() const { return events_.empty(); }

    // The events of [begin, end), re-timed to start at `begin`.
    EventList slice(uint32_t begin, uint32_t end, bool last) const {
        EventList out;
        for (const Event& e : events_) {
            if (e.header.time >= begin && (e.header.time < end || last)) {
                Event copy = e;
                copy.header.time -= begin;
                out.events_.push_back(copy);
            }
        }
        return out;
    }

private:
    // Every member begins with a clap_event_header, so header is the part that get hands out, and
    // a vector of unions stores each event in a slot of fixed size.
    union Event {
        clap_event_header header;
        clap_event_param_value value;
        clap_event_param_mod mod;
        clap_event_transport transport;
    };

    static clap_event_header header(uint32_t time, uint16_t type, uint32_t size) {
        // The fields are size, time, event space, type and flags, and flags is always 0.
        return clap_event_header{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    }

    std::vector<Event> events_;
    clap_input_events list_{};
};

// An output stream that takes at most `piece` bytes per call.
struct PieceOutStream {
    clap_ostream stream{};
    uint64_t piece;
    std::string bytes;

    explicit PieceOutStream(uint64_t piece_size) : piece(piece_size) {
        stream.ctx = this;
        stream.write = [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<PieceOutStream*>(s->ctx);
            // Accepts at most piece bytes and reports how many it took, so the plug-in must loop:
            // with piece 3, a write of 8 bytes returns 3.
            const uint64_t n = std::min(size, self->piece);
            self->bytes.append(static_cast<const char*>(data), n);
            return static_cast<int64_t>(n);
        };
    }
};

// An input stream that hands out at most `piece` bytes per call.
struct PieceInStream {
    clap_istream stream{};
    std::string bytes;
    uint64_t piece;
    // This is the offset in bytes of the next byte to hand out.
    size_t pos = 0;

    PieceInStream(std::string content, uint64_t piece_size) : bytes(std::move(content)), piece(piece_size) {
        stream.ctx = this;
        stream.read = [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
            auto* self = static_cast<PieceInStream*>(s->ctx);
            // n is capped by the request, by piece and by the bytes left. With 10 bytes and piece
            // 4, successive reads return 4, 4, 2 and then 0 at the end.
            const uint64_t n = std::min<uint64_t>({size, self->piece, self->bytes.size() - self->pos});
            std::memcpy(data, self->bytes.data() + self->pos, n);
            self->pos += n;
            return static_cast<int64_t>(n);
        };
    }
};

// Stereo buffers for one process call: separate input and output, or in place.
struct StereoBlock {
    // The output vectors start filled with -99 so a test can tell which samples the plug-in never
    // wrote.
    std::vector<float> in_l, in_r, out_l, out_r;
    float* in_ptrs[2];
    float* out_ptrs[2];
    clap_audio_buffer input{};
    clap_audio_buffer output{};

    StereoBlock(const std::vector<float>& left, const std::vector<float>& right, bool in_place)
        : in_l(left), in_r(right), out_l(left.size(), -99.0f), out_r(right.size(), -99.0f) {
        in_ptrs[0] = in_l.data();
        in_ptrs[1] = in_r.data();
        // In place, the outputs alias the input copies, so the plug-in overwrites in_l and in_r,
        // and out_l and out_r are left untouched.
        out_ptrs[0] = in_place ? in_l.data() : out_l.data();
        out_ptrs[1] = in_place ? in_r.data() : out_r.data();
        // The fields are 32-bit channel pointers, no 64-bit data, 2 channels, latency 0 and
        // constant mask 0.
        input = clap_audio_buffer{in_ptrs, nullptr, 2, 0, 0};
        output = clap_audio_buffer{out_ptrs, nullptr, 2, 0, 0};
    }
    // These read through out_ptrs, so they follow the in-place choice made at construction.
    const float* left() const { return out_ptrs[0]; }
    const float* right() const { return out_ptrs[1]; }
};

// Runs one process call over `block` with `events` and an optional transport.
inline clap_process_status run_process(const clap_plugin* plugin, StereoBlock& block, uint32_t frames,
                                       const EventList& events, const clap_event_transport* transport = nullptr) {
    // One shared sink accepts every output event and discards it; its ctx is null because the
    // callback never reads it.
    static const clap_output_events no_output{
        nullptr, [](const clap_output_events*, const clap_event_header*) { return true; }};
    clap_process p{};
    // A steady_time of -1 tells the plug-in that no steady sample clock is available.
    p.steady_time = -1;
    p.frames_count = frames;
    p.transport = transport;
    p.audio_inputs = &block.input;
    p.audio_outputs = &block.output;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = events.list();
    p.out_events = &no_output;
    return plugin->process(plugin, &p);
}

} // namespace clap_test
