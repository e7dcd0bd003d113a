#pragma once
// Host state files of tessellgrove-render: --state loads one into the
// plug-in, --save-state writes the one it saves.

#include "tools/render/render_host.hpp"

#include <optional>
#include <string>

namespace tessellgrove::render {

// Reads `path`, a regular file no larger than a plug-in state may be, and
// hands its bytes to the plug-in; a one-line message when the file cannot
// be read, is not a regular file or too large, or the plug-in refuses it.
std::optional<std::string> load_state_file(const std::string& path, RenderHost& host);

// Writes the plug-in's saved state to `path` (replacing it whole, see
// OutputFile); a one-line message when the plug-in saves none or the file
// cannot be written.
std::optional<std::string> save_state_file(const std::string& path, RenderHost& host);

} // namespace tessellgrove::render
