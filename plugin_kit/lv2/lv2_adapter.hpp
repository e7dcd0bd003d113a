#pragma once
// LV2 adapter: an LV2_Descriptor around a plugin_kit::Plugin.
//
// Port layout, shared with the Turtle writer so the two cannot disagree:
//   0, 1   audio inputs (left, right)
//   2, 3   audio outputs (left, right)
//   4      atom input: a sequence that takes time:Position (tempo, speed)
//   5 ...  one control input per parameter, in param_map order, carrying the
//          parameter's plain value (dB, Hz, count, variant index, 0/1 switch)
//
// A control port value that changed since the previous run is set on its
// parameter as a plain value, exactly as a state load sets it (stored
// unchanged, no smoothing); integers and variant indices are rounded to the
// nearest whole number, a switch is on above 0. The state interface saves
// and restores the same JSON text as the other formats; a text that does not
// parse is refused and changes nothing. After a restore the ports keep
// whatever the host leaves in them: only a port the host changes afterwards
// overrides the restored value, so the state and the host's port values
// cannot fight over a parameter.
//
// Threads: LV2 threading classes. instantiate, activate, deactivate, cleanup
// and state restore never overlap run; state save may run beside it and only
// reads atomic cells (and the host's port values).

#include "plugin_kit/plugin/plugin.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct LV2_Descriptor;

namespace plugin_kit::lv2 {

// Fixed port indices.
inline constexpr uint32_t port_audio_in_left = 0;
inline constexpr uint32_t port_audio_in_right = 1;
inline constexpr uint32_t port_audio_out_left = 2;
inline constexpr uint32_t port_audio_out_right = 3;
inline constexpr uint32_t port_control_atom = 4;
inline constexpr uint32_t first_param_port = 5;

// Who the plug-in is to LV2 hosts.
struct Lv2PluginInfo {
    std::string uri;     // the plug-in's URI
    std::string version; // written as "version" into the state text
};

// The key the state text is stored under: `<plugin uri>#state`.
std::string state_key_uri(const std::string& plugin_uri);

using PluginFactory = std::unique_ptr<Plugin> (*)();

// A descriptor whose instances are made by `factory`. The descriptor and the
// strings it points at live until the process ends.
const LV2_Descriptor* make_descriptor(Lv2PluginInfo info, PluginFactory factory);

// For a UI given instance access: the editor the plug-in of `instance` (an
// LV2_Handle made by one of these descriptors) offered when it was built, or
// nullptr; and its parameter set. Main thread.
Editor* instance_editor(void* instance) noexcept;
std::shared_ptr<Params> instance_params(void* instance) noexcept;

} // namespace plugin_kit::lv2
