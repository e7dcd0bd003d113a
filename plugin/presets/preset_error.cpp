/*
 * Builds PresetError values through named factories, each pairing a Kind with a message, and turns
 * them into user-facing text. io_errno routes an errno value through os_error_text, which appends
 * the number to the system's text.
 */
#include "plugin/presets/preset_error.hpp"

#include <cstring>
#include <string>

namespace tessellgrove {

PresetError PresetError::io(std::string message) {
    return PresetError(Kind::Io, std::move(message));
}

PresetError PresetError::io_errno(int error_number) {
    return PresetError(Kind::Io, os_error_text(error_number));
}

PresetError PresetError::json(std::string message) {
    return PresetError(Kind::Json, std::move(message));
}

PresetError PresetError::no_preset_directory() {
    // The message is left empty, so two such errors compare equal by kind alone.
    return PresetError(Kind::NoPresetDirectory, {});
}

PresetError PresetError::empty_name() {
    return PresetError(Kind::EmptyName, {});
}

PresetError PresetError::already_exists(std::string listed_name) {
    // The message holds only the listed name; to_string adds the quotes and wording.
    return PresetError(Kind::AlreadyExists, std::move(listed_name));
}

std::string PresetError::to_string() const {
    switch (kind_) {
    case Kind::Io:
        return "IO error: " + message_;
    case Kind::Json:
        return "JSON error: " + message_;
    case Kind::EmptyName:
        return "Preset name has no visible characters";
    case Kind::AlreadyExists:
        return "Preset '" + message_ + "' already exists";
    case Kind::NoPresetDirectory:
        break;
    }
    // NoPresetDirectory breaks out of the switch to here, as would any Kind value the switch does
    // not match.
    return "Could not find preset directory";
}

std::string os_error_text(int error_number) {
    // The GNU strerror_r returns a pointer that may or may not be `buffer`.
    char buffer[256] = {};
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    // For error number 13 this gives the system's text followed by " (os error 13)".
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace tessellgrove
