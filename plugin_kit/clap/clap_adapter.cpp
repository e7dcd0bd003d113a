// The CLAP plug-in instance: lifecycle, extensions, ports, latency, tail and
// the log of host misuse.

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
// Instance
// ============================================================================

ClapPluginInstance::ClapPluginInstance(const clap_host* host, const clap_plugin_descriptor* descriptor,
                                       const ClapPluginInfo& info, std::unique_ptr<Plugin> plugin)
    : host_(host), info_(info), plugin_(std::move(plugin)) {
    // plugin_->params() may be null; then param_map_ stays empty and every later loop over it, and
    // every lookup, finds nothing.
    params_ = plugin_->params();
    if (params_) {
        param_map_ = params_->param_map();
    }
    // params_by_id_ holds one (hashed id, index) pair per entry that has a parameter; entries with
    // a null param get no pair, so find_param_index never returns their index.
    params_by_id_.reserve(param_map_.size());
    for (size_t i = 0; i < param_map_.size(); ++i) {
        if (param_map_[i].param != nullptr) {
            params_by_id_.emplace_back(param_id_hash(param_map_[i].id), i);
        }
    }
    // Sorting by hash is what lets find_param_index use a binary search; pairs with equal hashes
    // end up side by side.
    std::sort(params_by_id_.begin(), params_by_id_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // One atomic cell per param_map_ entry, null-param entries included, so the cell index always
    // equals the entry index that notify_editor walks.
    pending_ = std::make_unique<std::atomic<uint8_t>[]>(param_map_.size());
    // Asked once, after the parameter set; a throw fails the creation.
    editor_ = plugin_->editor();
    if (editor_) {
        gui_context_ = std::make_shared<GuiContextImpl>(*this);
    }

    // plugin_record_ is the object the host holds. plugin_data = this is what from() turns back
    // into the instance on every ABI call.
    plugin_record_.desc = descriptor;
    plugin_record_.plugin_data = this;
    plugin_record_.init = &ClapPluginInstance::init;
    plugin_record_.destroy = &ClapPluginInstance::destroy;
    plugin_record_.activate = &ClapPluginInstance::activate;
    plugin_record_.deactivate = &ClapPluginInstance::deactivate;
    plugin_record_.start_processing = &ClapPluginInstance::start_processing;
    plugin_record_.stop_processing = &ClapPluginInstance::stop_processing;
    plugin_record_.reset = &ClapPluginInstance::reset;
    plugin_record_.process = &ClapPluginInstance::process;
    plugin_record_.get_extension = &ClapPluginInstance::get_extension;
    plugin_record_.on_main_thread = &ClapPluginInstance::on_main_thread;
}

// Every trampoline begins here; a null plugin pointer yields null, and each caller returns its
// refusal value for it.
ClapPluginInstance* ClapPluginInstance::from(const clap_plugin* plugin) noexcept {
    return plugin == nullptr ? nullptr : static_cast<ClapPluginInstance*>(plugin->plugin_data);
}

std::optional<size_t> ClapPluginInstance::find_param_index(clap_id id) const noexcept {
    // Binary search on the sorted hashes. For example, with pairs (7,2),(19,0),(40,1), id 19 lands
    // on (19,0) and yields index 0, while id 20 lands on (40,1) and yields nothing. With equal
    // hashes the first pair in sorted order wins.
    const auto it = std::lower_bound(params_by_id_.begin(), params_by_id_.end(), id,
                                     [](const auto& entry, clap_id key) { return entry.first < key; });
    if (it != params_by_id_.end() && it->first == id) {
        return it->second;
    }
    return std::nullopt;
}

Param* ClapPluginInstance::find_param(clap_id id) const noexcept {
    const std::optional<size_t> index = find_param_index(id);
    // A found index always has a non-null param, because only such entries were put into
    // params_by_id_.
    return index ? param_map_[*index].param : nullptr;
}

BufferConfig ClapPluginInstance::buffer_config() const noexcept {
    BufferConfig config;
    // Before the first activation there is no rate, so 44100 is used. The double is narrowed to
    // float for BufferConfig.
    config.sample_rate = static_cast<float>(sample_rate_.value_or(44100.0));
    config.min_buffer_size = min_frames_;
    config.max_buffer_size = max_frames_;
    config.process_mode = process_mode_;
    return config;
}

// --- clap_plugin --------------------------------------------------------------

bool ClapPluginInstance::init(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return false;
    }
    // A second init is refused and logged directly, since init is a main-thread call.
    if (self->initialized_) {
        self->log_misuse(Misuse::InitTwice);
        return false;
    }
    self->initialized_ = true;
    // The host's own extensions, asked for once; each is optional.
    const clap_host* host = self->host_;
    // Each extension pointer may come back null, and the code that uses them checks for null each
    // time.
    if (host != nullptr && host->get_extension != nullptr) {
        self->host_params_ = static_cast<const clap_host_params*>(host->get_extension(host, CLAP_EXT_PARAMS));
        self->host_tail_ = static_cast<const clap_host_tail*>(host->get_extension(host, CLAP_EXT_TAIL));
        self->host_log_ = static_cast<const clap_host_log*>(host->get_extension(host, CLAP_EXT_LOG));
    }
    if (self->host_log_ != nullptr && self->host_log_->log != nullptr) {
        // From now until this instance goes, the process's log lines reach this host's log.
        const clap_host_log* host_log = self->host_log_;
        // The route captures host and host_log by value, so the lambda does not touch this
        // instance. It is removed again in destroy.
        self->log_route_ = add_log_route([host, host_log](LogSeverity severity, std::string_view line) {
            // The string copy gives the C call a zero-terminated text, which a string_view does
            // not promise.
            const std::string text(line);
            // The framework severity is cast straight to clap_log_severity, so the two numberings
            // must line up.
            host_log->log(host, static_cast<clap_log_severity>(severity), text.c_str());
        });
    }
    return true;
}

void ClapPluginInstance::destroy(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return;
    }
    // The log route goes first, so that no log line is sent through this host once the instance is
    // being torn down.
    remove_log_route(self->log_route_);
    // Destroying an active instance is host misuse; wind it down properly.
    try {
        if (self->active_) {
            // This takes the same mutex as activate and state load, so a main-thread call in
            // progress finishes before the plug-in is deactivated.
            std::lock_guard lock(self->instance_mutex_);
            self->processing_ = false;
            self->processing_now_.store(false);
            self->active_ = false;
            self->plugin_->deactivate();
        }
    } catch (...) {
    }
    // The host's clap_plugin pointer points into this object, so it dangles from here on.
    delete self;
}

bool ClapPluginInstance::activate(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count,
                                  uint32_t max_frames_count) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return false;
    }
    // Not initialised gives ActivateBeforeInit; initialised but already active gives
    // ActivateTwice. activate runs on the main thread, so log_misuse logs at once.
    if (!self->initialized_ || self->active_) {
        self->log_misuse(self->initialized_ ? Misuse::ActivateTwice : Misuse::ActivateBeforeInit);
        return false;
    }
    // For example, 48000 passes, while NaN, infinity, 0, -44100 and 2e7 are refused before
    // anything is stored.
    if (!std::isfinite(sample_rate) || sample_rate <= 0.0 || sample_rate > 1.0e7) {
        self->log_misuse(Misuse::BadSampleRate); // no rate a processor could run at
        return false;
    }
    try {
        std::lock_guard lock(self->instance_mutex_);
        self->sample_rate_ = sample_rate;
        self->min_frames_ = min_frames_count;
        // If a host sends min 512 and max 256, max_frames_ becomes 512, so max is never below min.
        self->max_frames_ = std::max(min_frames_count, max_frames_count);
        const AudioIOLayout layout{channel_count, channel_count};
        // The rate and frame counts are stored before initialize runs, so a failed initialize
        // still leaves them set, but active_ stays false.
        if (!self->plugin_->initialize(layout, self->buffer_config())) {
            return false;
        }
        self->active_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

void ClapPluginInstance::deactivate(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return;
    }
    if (!self->active_) {
        self->log_misuse(Misuse::DeactivateWhileInactive);
        return;
    }
    try {
        std::lock_guard lock(self->instance_mutex_);
        // Deactivating also ends processing, so a host that skips stop_processing leaves no
        // processing flags set.
        self->processing_ = false;
        self->processing_now_.store(false);
        self->active_ = false;
        self->plugin_->deactivate();
    } catch (...) {
    }
}

bool ClapPluginInstance::start_processing(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return false;
    }
    if (!self->active_ || self->processing_) {
        // start_processing is an audio-thread call, so the misuse is only noted here and logged
        // later on the main thread.
        self->note_misuse(self->active_ ? Misuse::StartTwice : Misuse::StartWhileInactive);
        return false;
    }
    // The flags are set before the lock attempt, so starting succeeds even when the reset below is
    // skipped.
    self->processing_ = true;
    self->processing_now_.store(true);
    // A state load holding the lock resets the instance itself when done.
    std::unique_lock lock(self->instance_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        // The denormal mode is scoped to the plug-in's own reset code and restored when ftz goes
        // out of scope.
        const ScopedFlushDenormals ftz;
        try {
            self->plugin_->reset();
        } catch (...) {
        }
    }
    return true;
}

void ClapPluginInstance::stop_processing(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return;
    }
    // StopWhileNotProcessing is noted, not logged, because this is an audio-thread call.
    if (!self->processing_) {
        self->note_misuse(Misuse::StopWhileNotProcessing);
        return;
    }
    self->processing_ = false;
    self->processing_now_.store(false);
    // Gestures the last blocks had no room for leave with a flush.
    if (self->gestures_.size_approx() > 0) {
        self->request_gesture_flush();
    }
}

void ClapPluginInstance::reset(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return;
    }
    if (!self->active_) {
        self->note_misuse(Misuse::ResetWhileInactive);
        return;
    }
    // Same try-lock as in start_processing: when the main thread holds the mutex the reset is
    // skipped, and the audio thread never blocks.
    std::unique_lock lock(self->instance_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        const ScopedFlushDenormals ftz;
        try {
            self->plugin_->reset();
        } catch (...) {
        }
    }
}

const void* ClapPluginInstance::get_extension(const clap_plugin* plugin, const char* id) noexcept {
    // The tables are static and shared by every instance; each function in them finds its instance
    // from the plugin argument it is given.
    static const clap_plugin_audio_ports_config audio_ports_config{
        &audio_ports_config_count, &audio_ports_config_get, &audio_ports_config_select};
    static const clap_plugin_audio_ports audio_ports{&audio_ports_count, &audio_ports_get};
    static const clap_plugin_gui gui{
        &gui_is_api_supported, &gui_get_preferred_api, &gui_create,      &gui_destroy,
        &gui_set_scale,        &gui_get_size,          &gui_can_resize,  &gui_get_resize_hints,
        &gui_adjust_size,      &gui_set_size,          &gui_set_parent,  &gui_set_transient,
        &gui_suggest_title,    &gui_show,              &gui_hide};
    static const clap_plugin_latency latency{&latency_get};
    static const clap_plugin_params params{&params_count,         &params_get_info,      &params_get_value,
                                           &params_value_to_text, &params_text_to_value, &params_flush};
    static const clap_plugin_remote_controls remote_controls{&remote_controls_count, &remote_controls_get};
    static const clap_plugin_render render{&render_has_hard_realtime_requirement, &render_set};
    static const clap_plugin_state state{&state_save, &state_load};
    static const clap_plugin_tail tail{&tail_get};

    const ClapPluginInstance* self = from(plugin);
    // Before init no extension is given out, and a null id also gives null.
    if (self == nullptr || !self->initialized_ || id == nullptr) {
        return nullptr;
    }
    const std::string_view name(id);
    if (name == CLAP_EXT_AUDIO_PORTS_CONFIG) return &audio_ports_config;
    if (name == CLAP_EXT_AUDIO_PORTS) return &audio_ports;
    // gui, posix-fd-support and timer-support exist only with an editor. Without one, the host
    // sees the plug-in as having no GUI.
    if (name == CLAP_EXT_GUI) return self->editor_ ? &gui : nullptr;
    // The editor's link to its helper runs on the host's main loop when
    // the host watches descriptors and runs timers for plug-ins.
    static const clap_plugin_posix_fd_support posix_fd{&posix_fd_on_fd};
    static const clap_plugin_timer_support timer{&timer_on_timer};
    if (name == CLAP_EXT_POSIX_FD_SUPPORT) return self->editor_ ? &posix_fd : nullptr;
    if (name == CLAP_EXT_TIMER_SUPPORT) return self->editor_ ? &timer : nullptr;
    if (name == CLAP_EXT_LATENCY) return &latency;
    if (name == CLAP_EXT_PARAMS) return &params;
    if (name == CLAP_EXT_REMOTE_CONTROLS) return &remote_controls;
    if (name == CLAP_EXT_RENDER) return &render;
    if (name == CLAP_EXT_STATE) return &state;
    if (name == CLAP_EXT_TAIL) return &tail;
    return nullptr;
}

void ClapPluginInstance::on_main_thread(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return;
    }
    // Misuse the audio thread noted is logged first, then marked parameters go to the editor, then
    // a wanted gesture flush is requested.
    self->log_noted_misuse();
    self->notify_editor();
    // The wish is used up even while processing; in that case the next process call emits the
    // queued gestures itself, so no flush request is sent.
    if (self->gesture_flush_wanted_.exchange(false) && !self->processing_now_.load() &&
        self->host_params_ != nullptr && self->host_params_->request_flush != nullptr) {
        self->host_params_->request_flush(self->host_);
    }
}

void ClapPluginInstance::request_editor_notification() noexcept {
    // Sequentially consistent throughout: a mark is either drained by a
    // callback that is already on its way or makes a new request; one that
    // was drained early may cost a callback with nothing to do, never a lost
    // notification.
    if (!editor_ || callback_requested_.load()) {
        return;
    }
    // Only the caller that takes the flag from true to false goes on to request a callback.
    if (!pending_marked_.exchange(false)) {
        return;
    }
    callback_requested_.store(true);
    // request_callback is callable from any thread and only queues the call.
    if (host_ != nullptr && host_->request_callback != nullptr) {
        host_->request_callback(host_);
    }
}

void ClapPluginInstance::notify_editor() noexcept {
    // Cleared first: marks made from here on ask for another callback.
    callback_requested_.store(false);
    // The flag is cleared before the cells are read, so a mark made during the loop sets it again
    // and the next request sees it.
    pending_marked_.store(false);
    if (!editor_) {
        return;
    }
    for (size_t i = 0; i < param_map_.size(); ++i) {
        // exchange(0) reads and clears the bits in one step; a mark set just after this is kept
        // for the next callback.
        const uint8_t marks = pending_[i].exchange(0);
        const ParamMapEntry& entry = param_map_[i];
        if (marks == 0 || entry.param == nullptr) {
            continue;
        }
        try {
            if ((marks & pending_value) != 0) {
                editor_->param_value_changed(entry.id, entry.param->unmodulated_normalized_value());
            }
            if ((marks & pending_modulation) != 0) {
                editor_->param_modulation_changed(entry.id, entry.param->modulation_offset());
            }
        } catch (...) {
            // An editor that fails to take a notification misses that one only.
        }
    }
}

// ============================================================================
// audio-ports, audio-ports-config
// ============================================================================

uint32_t ClapPluginInstance::audio_ports_count(const clap_plugin* plugin, bool /*is_input*/) noexcept {
    // One port in each direction; is_input does not change the count.
    return from(plugin) == nullptr ? 0 : 1;
}

bool ClapPluginInstance::audio_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input,
                                         clap_audio_port_info* info) noexcept {
    const ClapPluginInstance* self = from(plugin);
    // There is only port 0; any other index or a null info is refused.
    if (self == nullptr || info == nullptr || index != 0) {
        return false;
    }
    *info = clap_audio_port_info{};
    info->id = 0;
    copy_text(info->name, sizeof info->name, is_input ? self->info_.input_port_name : self->info_.output_port_name);
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = channel_count;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = 0; // input 0 and output 0 may share buffers
    return true;
}

uint32_t ClapPluginInstance::audio_ports_config_count(const clap_plugin* plugin) noexcept {
    // A single configuration, id 0, which matches the one layout audio_ports_get reports.
    return from(plugin) == nullptr ? 0 : 1;
}

bool ClapPluginInstance::audio_ports_config_get(const clap_plugin* plugin, uint32_t index,
                                                clap_audio_ports_config* config) noexcept {
    const ClapPluginInstance* self = from(plugin);
    if (self == nullptr || config == nullptr || index != 0) {
        return false;
    }
    *config = clap_audio_ports_config{};
    config->id = 0;
    copy_text(config->name, sizeof config->name, self->info_.layout_name);
    config->input_port_count = 1;
    config->output_port_count = 1;
    config->has_main_input = true;
    config->main_input_channel_count = channel_count;
    config->main_input_port_type = CLAP_PORT_STEREO;
    config->has_main_output = true;
    config->main_output_channel_count = channel_count;
    config->main_output_port_type = CLAP_PORT_STEREO;
    return true;
}

bool ClapPluginInstance::audio_ports_config_select(const clap_plugin* plugin, clap_id config_id) noexcept {
    // A null self yields false without its fields being read.
    const ClapPluginInstance* self = from(plugin);
    // Only while deactivated, and only the one configuration there is.
    return self != nullptr && !self->active_ && config_id == 0;
}

// ============================================================================
// latency, tail
// ============================================================================

uint32_t ClapPluginInstance::latency_get(const clap_plugin* /*plugin*/) noexcept { return 0; }
// What is returned here is stored as what the host last saw. check_tail compares against that
// value, so the host is told of a change only after it has asked at least once.
uint32_t ClapPluginInstance::tail_get(const clap_plugin* plugin) noexcept {
    ClapPluginInstance* self = from(plugin);
    if (self == nullptr) {
        return 0;
    }
    const uint32_t tail = self->current_tail();
    self->reported_tail_.store(tail);
    return tail;
}

uint32_t ClapPluginInstance::current_tail() const noexcept {
    // Without an activation yet, the tail is computed at 44100.
    return plugin_->tail_samples(static_cast<float>(sample_rate_.value_or(44100.0)));
}

void ClapPluginInstance::check_tail() noexcept {
    if (host_tail_ == nullptr || host_tail_->changed == nullptr) {
        return;
    }
    const uint32_t tail = current_tail();
    // exchange stores the new tail and returns the old one. For example, reported 0 and current
    // 48000 calls changed once; the next check finds 48000 equal and stays silent.
    if (reported_tail_.exchange(tail) != tail) {
        host_tail_->changed(host_); // [audio-thread]; the host asks tail.get again
    }
}

// ============================================================================
// Host misuse
// ============================================================================

namespace {

// The cases follow the order of Misuse: InitTwice is 0 and so on up to ResetWhileInactive at 9;
// any other value gets the generic text.
std::string_view misuse_text(uint32_t kind) noexcept {
    switch (kind) {
    case 0: return "clap_plugin.init called twice; refused";
    case 1: return "clap_plugin.activate called before init; refused";
    case 2: return "clap_plugin.activate called while already active; refused";
    case 3: return "clap_plugin.activate called with an unusable sample rate; refused";
    case 4: return "clap_plugin.start_processing called while not active; refused";
    case 5: return "clap_plugin.start_processing called while already processing; refused";
    case 6: return "clap_plugin.process called outside start_processing/stop_processing; refused";
    case 7: return "clap_plugin.deactivate called while not active; ignored";
    case 8: return "clap_plugin.stop_processing called while not processing; ignored";
    case 9: return "clap_plugin.reset called while not active; ignored";
    default: return "host call refused";
    }
}

} // namespace

void ClapPluginInstance::log_misuse(Misuse misuse) noexcept {
    // Each kind gets one bit; ActivateTwice (2) becomes bit value 4. The ten kinds fit in the
    // 32-bit masks.
    const uint32_t bit = 1u << static_cast<uint32_t>(misuse);
    // misuse_logged_ is plain, not atomic, so only the main thread may call this.
    if ((misuse_logged_ & bit) != 0) {
        return;
    }
    misuse_logged_ |= bit;
    const std::string_view text = misuse_text(static_cast<uint32_t>(misuse));
    if (host_log_ != nullptr && host_log_->log != nullptr) {
        // This instance's own host hears of it, whichever route is current.
        try {
            const std::string line(text);
            host_log_->log(host_, CLAP_LOG_HOST_MISBEHAVING, line.c_str());
        } catch (...) {
        }
        return;
    }
    // Without a host log, the text goes to the process-wide logger instead.
    log_host_misbehaving(text);
}

void ClapPluginInstance::note_misuse(Misuse misuse) noexcept {
    const uint32_t bit = 1u << static_cast<uint32_t>(misuse);
    // fetch_or returns the bits as they were before, so only the first note of a kind asks the
    // host for a callback.
    if ((misuse_noted_.fetch_or(bit) & bit) != 0) {
        return; // noted before: logged already or on its way
    }
    // The requested callback reaches on_main_thread, whose log_noted_misuse does the logging.
    if (host_ != nullptr && host_->request_callback != nullptr) {
        host_->request_callback(host_);
    }
}

void ClapPluginInstance::log_noted_misuse() noexcept {
    // Noted bits are never cleared, so each callback walks them again; misuse_logged_ keeps each
    // kind from being logged twice.
    const uint32_t noted = misuse_noted_.load();
    // All 32 bits are scanned, even though only values 0 to 9 are used as Misuse kinds.
    for (uint32_t kind = 0; kind < 32; ++kind) {
        if ((noted & (1u << kind)) != 0) {
            log_misuse(static_cast<Misuse>(kind));
        }
    }
}

// ============================================================================
// remote-controls, render
// ============================================================================

uint32_t ClapPluginInstance::remote_controls_count(const clap_plugin* /*plugin*/) noexcept { return 0; }

bool ClapPluginInstance::remote_controls_get(const clap_plugin* /*plugin*/, uint32_t /*page_index*/,
                                             clap_remote_controls_page* /*page*/) noexcept {
    // With no pages, every page index is refused.
    return false;
}

// The plug-in declares no hard realtime need, so the host may render it offline.
bool ClapPluginInstance::render_has_hard_realtime_requirement(const clap_plugin* /*plugin*/) noexcept { return false; }

bool ClapPluginInstance::render_set(const clap_plugin* plugin, clap_plugin_render_mode mode) noexcept {
    ClapPluginInstance* self = from(plugin);
    // Only the realtime and offline modes are accepted; any other mode value is refused and
    // process_mode_ is left unchanged.
    if (self == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)) {
        return false;
    }
    // Noted for the next activation; processing is the same in both modes.
    self->process_mode_ = mode == CLAP_RENDER_OFFLINE ? ProcessMode::Offline : ProcessMode::Realtime;
    return true;
}


} // namespace plugin_kit
