/*
 * Loads a CLAP library and drives one plug-in instance through the CLAP C interface.
 * ClapLibrary::open resolves clap_entry and calls its init, and its destructor calls deinit.
 * ClapHostedPlugin::create gets an instance from the factory, initialises it and caches its
 * audio-ports, params, state and tail extensions. The private Impl holds the host record and its
 * callbacks, the queue of pending parameter changes presented as input events, and per-port buffer
 * tables that activate builds and each process call fills. The expected order is create, activate
 * (which also starts processing), process once per block, then deactivate, which the destructor
 * also runs before destroy.
 */
#include "plugin_kit/host/clap_host.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace plugin_kit::host {

using namespace clap_abi;

namespace {

// Ports of one direction as the plug-in declares them: channel counts, main first.
std::vector<uint32_t> port_channels(const clap_plugin* plugin, const clap_plugin_audio_ports* ports, bool is_input) {
    if (ports == nullptr) {
        return {2}; // a plug-in without the extension gets one stereo port
    }
    std::vector<uint32_t> channels;
    const uint32_t count = ports->count(plugin, is_input);
    for (uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info info{};
        // A port whose get fails still takes a slot, with 0 channels, so indices in the result
        // match the plug-in's port indices.
        channels.push_back(ports->get(plugin, i, is_input, &info) ? info.channel_count : 0u);
    }
    return channels;
}

} // namespace

// ============================================================================
// Library
// ============================================================================

std::shared_ptr<ClapLibrary> ClapLibrary::open(const std::string& path, std::string& error) {
    auto library = SharedLibrary::open(path, error);
    // If the library fails to load, this returns nullptr without writing error itself.
    if (!library) {
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(library->symbol("clap_entry"));
    if (entry == nullptr) {
        error = path + " has no clap_entry: not a CLAP plug-in";
        return nullptr;
    }
    // All three functions are checked before any call, including deinit, because the destructor
    // calls it without a check.
    if (!clap_version_is_compatible(entry->clap_version) || entry->init == nullptr || entry->deinit == nullptr ||
        entry->get_factory == nullptr) {
        error = path + ": unsupported CLAP version or incomplete entry";
        return nullptr;
    }
    // When init refuses, no ClapLibrary is built, so deinit is never called; the SharedLibrary is
    // released when library goes out of scope.
    if (!entry->init(path.c_str())) {
        error = path + ": the plug-in's init refused to start";
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it and new is used directly.
    return std::shared_ptr<ClapLibrary>(new ClapLibrary(std::move(library), entry));
}

// The destructor body runs before library_ is destroyed, so the code is still loaded when deinit
// is called.
ClapLibrary::~ClapLibrary() { entry_->deinit(); }

const clap_plugin_factory* ClapLibrary::factory() const noexcept {
    // The factory is asked for again on every call rather than cached.
    return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

std::vector<const clap_plugin_descriptor*> ClapLibrary::descriptors() const {
    std::vector<const clap_plugin_descriptor*> out;
    const clap_plugin_factory* f = factory();
    if (f == nullptr) {
        return out;
    }
    const uint32_t count = f->get_plugin_count(f);
    for (uint32_t i = 0; i < count; ++i) {
        // Null descriptors are skipped, so a position in the result can differ from the factory's
        // index.
        if (const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, i)) {
            out.push_back(d);
        }
    }
    return out;
}

// ============================================================================
// Instance
// ============================================================================

struct ClapHostedPlugin::Impl {
    // Host record handed to the plug-in, with the extensions it offers.
    clap_host host{};
    ClapHostCalls calls;
    // request_callback sets this and run_main_thread_callback clears it, so several requests are
    // answered by a single on_main_thread call.
    bool callback_pending = false;
    // The host's log, parameter and tail extensions record what they hear.
    // A log line may come from any of the plug-in's threads.
    std::mutex log_lock;
    clap_host_log log_ext{[](const clap_host* h, clap_log_severity severity, const char* msg) {
        Impl& self = of(h);
        const std::lock_guard guard(self.log_lock);
        // A null message is stored as an empty string.
        self.calls.log.push_back({severity, msg != nullptr ? msg : ""});
    }};
    // The initialisers are in struct order: rescan, clear (ignored) and request_flush.
    clap_host_params params_ext{
        [](const clap_host* h, uint32_t flags) { of(h).calls.rescans.emplace_back(flags, std::this_thread::get_id()); },
        [](const clap_host*, clap_id, uint32_t) {},
        [](const clap_host* h) { ++of(h).calls.flush_requests; }};
    clap_host_tail tail_ext{[](const clap_host* h) { ++of(h).calls.tail_changes; }};

    static Impl& of(const clap_host* h) { return *static_cast<Impl*>(h->host_data); }

    // Parameter changes waiting for the next block (or the next flush).
    std::vector<clap_event_param_value> pending;
    // Presents pending to the plug-in, both for flush outside processing and for in_events during
    // process.
    clap_input_events in_events{};
    clap_output_events out_events{};

    // Each of these is nullptr when the plug-in lacks that extension, and every user checks for
    // that before calling.
    const clap_plugin_audio_ports* audio_ports = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_tail* tail = nullptr;

    bool active = false;
    // processing is set only while active is set; deactivate clears the two flags in the opposite
    // order to activate.
    bool processing = false;
    // Advances by frames on every process call and is never reset, not even by deactivate.
    int64_t steady_time = 0;

    // Channel layout and silent scratch buffers for every port but the main ones.
    std::vector<uint32_t> in_channels, out_channels;
    // Moving a vector keeps its heap buffer, so the pointers taken into scratch stay valid when
    // scratch grows during build.
    std::vector<std::vector<float>> scratch;
    std::vector<std::vector<float*>> in_pointers, out_pointers;
    std::vector<clap_audio_buffer> in_buffers, out_buffers;

    Impl() {
        host.clap_version = CLAP_VERSION_1_2_2;
        host.host_data = this;
        host.name = "plugin_kit host";
        host.vendor = "Corvalune";
        host.url = "";
        host.version = "0.1.0";
        host.get_extension = [](const clap_host* h, const char* id) -> const void* {
            if (id == nullptr) {
                return nullptr;
            }
            Impl& self = of(h);
            const std::string_view name(id);
            if (name == CLAP_EXT_LOG) return &self.log_ext;
            if (name == CLAP_EXT_PARAMS) return &self.params_ext;
            if (name == CLAP_EXT_TAIL) return &self.tail_ext;
            return nullptr;
        };
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        // Counts every request but keeps only one pending flag.
        host.request_callback = [](const clap_host* h) {
            ++of(h).calls.callback_requests;
            of(h).callback_pending = true;
        };

        in_events.ctx = this;
        in_events.size = [](const clap_input_events* list) {
            return static_cast<uint32_t>(static_cast<const Impl*>(list->ctx)->pending.size());
        };
        in_events.get = [](const clap_input_events* list, uint32_t index) -> const clap_event_header* {
            const auto* self = static_cast<const Impl*>(list->ctx);
            return index < self->pending.size() ? &self->pending[index].header : nullptr;
        };
        // Output events (meters, gestures) are accepted and dropped.
        out_events.ctx = this;
        // Output events are accepted and dropped.
        out_events.try_push = [](const clap_output_events*, const clap_event_header*) { return true; };
    }
};

ClapHostedPlugin::ClapHostedPlugin(std::shared_ptr<ClapLibrary> library)
    : library_(std::move(library)), impl_(std::make_unique<Impl>()) {}

std::unique_ptr<ClapHostedPlugin> ClapHostedPlugin::create(std::shared_ptr<ClapLibrary> library,
                                                           std::string_view plugin_id, std::string& error) {
    const clap_plugin_factory* factory = library->factory();
    if (factory == nullptr) {
        error = "the CLAP library offers no plug-in factory";
        return nullptr;
    }
    // An empty plugin_id selects the first descriptor's id.
    std::string id(plugin_id);
    if (id.empty()) {
        const auto descriptors = library->descriptors();
        if (descriptors.empty() || descriptors.front()->id == nullptr) {
            error = "the CLAP library lists no plug-in";
            return nullptr;
        }
        id = descriptors.front()->id;
    }
    // The host record lives in the heap-allocated Impl, so its address stays fixed for as long as
    // the plug-in may hold it.
    std::unique_ptr<ClapHostedPlugin> hosted(new ClapHostedPlugin(std::move(library)));
    hosted->plugin_ = factory->create_plugin(factory, &hosted->impl_->host, id.c_str());
    if (hosted->plugin_ == nullptr) {
        error = "the CLAP factory did not create '" + id + "'";
        return nullptr;
    }
    if (!hosted->plugin_->init(hosted->plugin_)) {
        error = "the CLAP plug-in '" + id + "' failed to initialise";
        // deactivate does nothing here because neither active nor processing has been set yet.
        return nullptr; // the destructor destroys the plug-in
    }
    Impl& impl = *hosted->impl_;
    // Extensions are queried once, after a successful init, and cached for the life of the
    // instance.
    impl.audio_ports = static_cast<const clap_plugin_audio_ports*>(hosted->extension(CLAP_EXT_AUDIO_PORTS));
    impl.params = static_cast<const clap_plugin_params*>(hosted->extension(CLAP_EXT_PARAMS));
    impl.state = static_cast<const clap_plugin_state*>(hosted->extension(CLAP_EXT_STATE));
    impl.tail = static_cast<const clap_plugin_tail*>(hosted->extension(CLAP_EXT_TAIL));
    return hosted;
}

ClapHostedPlugin::~ClapHostedPlugin() {
    // plugin_ is null when create_plugin failed; then there is nothing to deactivate or destroy.
    if (plugin_ != nullptr) {
        deactivate();
        plugin_->destroy(plugin_);
    }
}

const void* ClapHostedPlugin::extension(const char* id) const noexcept {
    return plugin_->get_extension(plugin_, id);
}

std::vector<HostParamInfo> ClapHostedPlugin::params() const {
    std::vector<HostParamInfo> out;
    const clap_plugin_params* params = impl_->params;
    if (params == nullptr) {
        return out;
    }
    const uint32_t count = params->count(plugin_);
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info info{};
        if (!params->get_info(plugin_, i, &info)) {
            continue;
        }
        HostParamInfo p;
        p.id = info.id;
        // strnlen is bounded by the array size, so a name that fills the array without a
        // terminator is still read correctly.
        p.name = std::string(info.name, strnlen(info.name, sizeof info.name));
        p.module = std::string(info.module, strnlen(info.module, sizeof info.module));
        p.min = info.min_value;
        p.max = info.max_value;
        p.default_value = info.default_value;
        if ((info.flags & CLAP_PARAM_IS_STEPPED) != 0 && info.max_value > info.min_value) {
            // For a stepped range of 0 to 4, step_count becomes 4; a fractional span is truncated,
            // so 0 to 2.5 gives 2.
            p.step_count = static_cast<uint32_t>(info.max_value - info.min_value);
        }
        p.automatable = (info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0;
        p.read_only = (info.flags & CLAP_PARAM_IS_READONLY) != 0;
        p.hidden = (info.flags & CLAP_PARAM_IS_HIDDEN) != 0;
        p.is_bypass = (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
        out.push_back(std::move(p));
    }
    return out;
}

std::optional<double> ClapHostedPlugin::param_value(uint32_t id) const {
    double value = 0.0;
    if (impl_->params == nullptr || !impl_->params->get_value(plugin_, id, &value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> ClapHostedPlugin::value_to_text(uint32_t id, double value) const {
    // The zeroed buffer and the bounded strnlen keep the result within CLAP_NAME_SIZE bytes, even
    // if the plug-in writes no terminator.
    char text[CLAP_NAME_SIZE] = {};
    if (impl_->params == nullptr || !impl_->params->value_to_text(plugin_, id, value, text, sizeof text)) {
        return std::nullopt;
    }
    return std::string(text, strnlen(text, sizeof text));
}

std::optional<double> ClapHostedPlugin::text_to_value(uint32_t id, std::string_view text) const {
    // The view may not be terminated, so a std::string copy supplies the terminator the C call
    // needs.
    const std::string zero_terminated(text);
    double value = 0.0;
    if (impl_->params == nullptr || !impl_->params->text_to_value(plugin_, id, zero_terminated.c_str(), &value)) {
        return std::nullopt;
    }
    return value;
}

bool ClapHostedPlugin::set_param(uint32_t id, double value) {
    if (impl_->params == nullptr) {
        return false;
    }
    clap_event_param_value event{};
    // Time 0 places the change at the start of the block it is delivered in.
    event.header = clap_event_header{sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID,
                                     CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    event.cookie = nullptr;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    // Replace an earlier change of the same parameter still waiting.
    auto& pending = impl_->pending;
    // Any queued change to this id is dropped, whatever its time: after set_param(7, 0.2) and then
    // set_param(7, 0.5), only 0.5 remains.
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [id](const clap_event_param_value& e) { return e.param_id == id; }),
                  pending.end());
    pending.push_back(event);
    // The event stays in pending after the flush, so the next process call delivers it again
    // before pending is cleared.
    if (!impl_->processing) {
        // Not processing: the plug-in takes the change through flush now; the
        // copy kept for the next block changes nothing more.
        impl_->params->flush(plugin_, &impl_->in_events, &impl_->out_events);
    }
    return true;
}

bool ClapHostedPlugin::set_param_at(uint32_t id, double value, uint32_t offset) {
    if (!impl_->processing || impl_->params == nullptr) {
        // Outside processing the offset is ignored and the change goes through set_param; with no
        // params extension, that call returns false.
        return set_param(id, value);
    }
    clap_event_param_value event{};
    event.header = clap_event_header{sizeof(clap_event_param_value), offset, CLAP_CORE_EVENT_SPACE_ID,
                                     CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    // The input list must be sorted by time: insert after every event at or
    // before `offset`, replacing a change of the same parameter at the same time.
    auto& pending = impl_->pending;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const clap_event_param_value& e) {
                                     // Only a change to the same id at the same offset is
                                     // replaced; changes to this parameter at other offsets are
                                     // kept.
                                     return e.param_id == id && e.header.time == offset;
                                 }),
                  pending.end());
    // upper_bound needs pending sorted by time. With times 0, 32, 32 and 64, an event at offset 32
    // goes after both 32s and before the 64.
    const auto at = std::upper_bound(pending.begin(), pending.end(), offset,
                                     [](uint32_t t, const clap_event_param_value& e) { return t < e.header.time; });
    pending.insert(at, event);
    return true;
}

bool ClapHostedPlugin::activate(double sample_rate, uint32_t max_frames) {
    Impl& impl = *impl_;
    // A second activate while already active changes nothing and reports success.
    if (impl.active) {
        return true;
    }
    // Port layouts are read again on every activation, so changes made between activations are
    // picked up.
    impl.in_channels = port_channels(plugin_, impl.audio_ports, true);
    impl.out_channels = port_channels(plugin_, impl.audio_ports, false);
    impl.scratch.clear();
    const auto build = [&](const std::vector<uint32_t>& channels, std::vector<std::vector<float*>>& pointers,
                           std::vector<clap_audio_buffer>& buffers) {
        pointers.assign(channels.size(), {});
        buffers.assign(channels.size(), clap_audio_buffer{});
        for (size_t port = 0; port < channels.size(); ++port) {
            for (uint32_t c = 0; c < channels[port]; ++c) {
                // Channels 0 and 1 of port 0 are left null here; process fills them with the
                // caller's pointers for each block.
                if (port == 0 && c < 2) {
                    pointers[port].push_back(nullptr); // the caller's buffers, per block
                } else {
                    // Each other channel gets its own zeroed buffer of max_frames samples.
                    impl.scratch.emplace_back(max_frames, 0.0f);
                    pointers[port].push_back(impl.scratch.back().data());
                }
            }
        }
    };
    build(impl.in_channels, impl.in_pointers, impl.in_buffers);
    build(impl.out_channels, impl.out_pointers, impl.out_buffers);

    // The arguments are the sample rate, a minimum of 1 frame and max_frames as the maximum block
    // size.
    if (!plugin_->activate(plugin_, sample_rate, 1, max_frames)) {
        return false;
    }
    impl.active = true;
    if (!plugin_->start_processing(plugin_)) {
        // If start_processing refuses, the plug-in is deactivated again, so a failed activate
        // leaves both flags false.
        plugin_->deactivate(plugin_);
        impl.active = false;
        return false;
    }
    impl.processing = true;
    return true;
}

bool ClapHostedPlugin::process(std::span<float* const> inputs, std::span<float* const> outputs, uint32_t frames,
                               const HostTransport& transport) {
    Impl& impl = *impl_;
    // The caller must pass at least two pointers each way, and frames must not exceed the
    // max_frames given to activate, because scratch buffers are written for frames samples.
    if (!impl.processing || inputs.size() < 2 || outputs.size() < 2) {
        return false;
    }
    const auto fill = [&](std::vector<std::vector<float*>>& pointers, std::vector<clap_audio_buffer>& buffers,
                          std::span<float* const> main) {
        for (size_t port = 0; port < pointers.size(); ++port) {
            for (size_t c = 0; c < pointers[port].size(); ++c) {
                // Only the first two caller pointers are used; if the plug-in's main port has a
                // single channel, main[1] is not used.
                if (port == 0 && c < 2) {
                    pointers[port][c] = main[c];
                } else {
                    // Scratch is zeroed on every block, so side inputs are silent and side outputs
                    // start at zero before the plug-in writes.
                    std::fill_n(pointers[port][c], frames, 0.0f); // silent side inputs, scratch outputs
                }
            }
            // The buffer records are rebuilt on every block because the main pointers can change
            // between calls.
            buffers[port] = clap_audio_buffer{pointers[port].data(), nullptr,
                                              static_cast<uint32_t>(pointers[port].size()), 0, 0};
        }
    };
    fill(impl.in_pointers, impl.in_buffers, inputs);
    fill(impl.out_pointers, impl.out_buffers, outputs);

    clap_event_transport clap_transport{};
    clap_transport.header = clap_event_header{sizeof(clap_event_transport), 0, CLAP_CORE_EVENT_SPACE_ID,
                                              CLAP_EVENT_TRANSPORT, 0};
    // Only the playing state and an optional tempo are passed on; every other transport field
    // stays zero.
    clap_transport.flags = transport.playing ? CLAP_TRANSPORT_IS_PLAYING : 0u;
    if (transport.tempo) {
        clap_transport.flags |= CLAP_TRANSPORT_HAS_TEMPO;
        clap_transport.tempo = *transport.tempo;
    }

    clap_process p{};
    p.steady_time = impl.steady_time;
    p.frames_count = frames;
    p.transport = &clap_transport;
    p.audio_inputs = impl.in_buffers.data();
    p.audio_outputs = impl.out_buffers.data();
    p.audio_inputs_count = static_cast<uint32_t>(impl.in_buffers.size());
    p.audio_outputs_count = static_cast<uint32_t>(impl.out_buffers.size());
    p.in_events = &impl.in_events;
    p.out_events = &impl.out_events;
    const clap_process_status status = plugin_->process(plugin_, &p);
    // pending is cleared whatever the status, so each queued change is delivered in exactly one
    // block.
    impl.pending.clear();
    // steady_time advances even when process reports an error.
    impl.steady_time += frames;
    // Every status except CLAP_PROCESS_ERROR counts as success.
    return status != CLAP_PROCESS_ERROR;
}

std::optional<uint32_t> ClapHostedPlugin::tail_samples() const {
    // A tail extension whose get pointer is null is treated like a missing extension.
    if (impl_->tail == nullptr || impl_->tail->get == nullptr) {
        return std::nullopt;
    }
    return impl_->tail->get(plugin_);
}

const ClapHostCalls& ClapHostedPlugin::host_calls() const noexcept { return impl_->calls; }

void ClapHostedPlugin::run_main_thread_callback() {
    if (impl_->callback_pending) {
        // The flag is cleared before the call, so a request made inside on_main_thread is kept for
        // the next run.
        impl_->callback_pending = false;
        plugin_->on_main_thread(plugin_);
    }
}

void ClapHostedPlugin::deactivate() {
    Impl& impl = *impl_;
    // Stopping comes before deactivating, and each step is guarded by its flag, so a second call,
    // or a call before activate, does nothing.
    if (impl.processing) {
        plugin_->stop_processing(plugin_);
        impl.processing = false;
    }
    if (impl.active) {
        plugin_->deactivate(plugin_);
        impl.active = false;
    }
}

std::optional<std::string> ClapHostedPlugin::save_state(StreamPieces pieces) {
    if (impl_->state == nullptr) {
        return std::nullopt;
    }
    struct Sink {
        std::string bytes;
        uint64_t piece;
    } sink{{}, pieces.write};
    clap_ostream stream{&sink, [](const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                            auto* out = static_cast<Sink*>(s->ctx);
                            // With a piece of 0 a write of 10 bytes takes all 10; with a piece of
                            // 4 it takes 4, and the plug-in must call again.
                            const uint64_t n = out->piece == 0 ? size : std::min(size, out->piece);
                            out->bytes.append(static_cast<const char*>(data), static_cast<size_t>(n));
                            return static_cast<int64_t>(n);
                        }};
    if (!impl_->state->save(plugin_, &stream)) {
        return std::nullopt;
    }
    // Bytes written before a failed save are discarded and nullopt is returned.
    return std::move(sink.bytes);
}

bool ClapHostedPlugin::load_state(std::string_view bytes, StreamPieces pieces) {
    if (impl_->state == nullptr) {
        return false;
    }
    struct Source {
        std::string_view bytes;
        uint64_t piece;
        size_t pos;
    } source{bytes, pieces.read, 0};
    clap_istream stream{&source, [](const clap_istream* s, void* data, uint64_t size) -> int64_t {
                            auto* in = static_cast<Source*>(s->ctx);
                            // Once the bytes are used up a read returns 0; a nonzero piece caps
                            // each read further, so 10 bytes with piece 4 read as 4, 4, 2, then 0.
                            uint64_t n = std::min<uint64_t>(size, in->bytes.size() - in->pos);
                            if (in->piece != 0) {
                                n = std::min(n, in->piece);
                            }
                            std::memcpy(data, in->bytes.data() + in->pos, static_cast<size_t>(n));
                            in->pos += static_cast<size_t>(n);
                            return static_cast<int64_t>(n);
                        }};
    // The result of load is returned as the plug-in's own answer.
    return impl_->state->load(plugin_, &stream);
}

} // namespace plugin_kit::host
