#pragma once
// LV2 X11 UI around a plug-in's editor (plugin_kit::Editor).
//
// The editor opens inside the host's window (ui:parent) and is sized through
// ui:resize. Where the host offers instance access the UI uses the editor
// the instance made, so the page shares the instance's queues as with the
// other formats; otherwise it makes a plug-in of its own for an editor and
// the page works through the ports alone. Page edits become port writes,
// framed by ui:touch gestures so the host records automation; host changes
// arrive as port events and are shown on the page. The editor's link to its
// page is served from the host's UI idle callback (ui:idleInterface).
//
// Threads: every UI call comes from the host's UI thread. Gestures the
// editor makes from another thread wait and are sent on the next idle call.

#include "plugin_kit/lv2/lv2_adapter.hpp"

#include <string>

struct LV2UI_Descriptor;

namespace plugin_kit::lv2 {

// A UI descriptor for `ui_uri`, making a plug-in with `factory` when the
// host offers no instance access. Lives until the process ends.
const LV2UI_Descriptor* make_ui_descriptor(std::string ui_uri, PluginFactory factory);

} // namespace plugin_kit::lv2
