/*
 * Turns the program's argument list into a RenderOptions value and supplies the help text.
 * parse_options reads the arguments left to right, checks each option's value and stores it. The
 * first bad argument ends parsing with a one-line message and no options. Once every argument is
 * read, it checks how the options combine. It then calls output_container to refuse an output name
 * whose extension names no known container, and that function can also be called on its own to
 * pick the container.
 */
#include "tools/render/options.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace tessellgrove::render {
namespace {

// A whole argument read as a finite decimal number.
std::optional<double> parse_number(std::string_view text) {
    // from_chars accepts neither leading whitespace nor a leading '+', so " 5" and "+5" are
    // refused, and an empty argument fails with an error code.
    double value = 0.0;
    const char* const end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr != end refuses trailing text ("256k" stops at 'k'); isfinite refuses "inf" and "nan",
    // which from_chars otherwise reads as numbers.
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Splits at the first '=', so "label=a=b" gives id "label" and value "a=b".
std::optional<ParamSetting> parse_setting(ParamSetting::Kind kind, std::string_view text) {
    const auto equals = text.find('=');
    // A leading '=' ("=5") leaves an empty id and is refused, while an empty value ("mix=") is
    // kept as "".
    if (equals == std::string_view::npos || equals == 0) {
        return std::nullopt;
    }
    return ParamSetting{kind, std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

// Joins names with ", ", for example {"wav", "flac"} gives "wav, flac", for the error messages.
std::string joined(std::span<const std::string_view> names) {
    std::string text;
    for (const std::string_view name : names) {
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

} // namespace

OutputContainer output_container(std::string_view output_path, const std::optional<std::string>& format_out) {
    // An explicit --format-out wins whatever the extension, so "-o out.wav --format-out flac"
    // writes FLAC.
    if (format_out) {
        return {format_out, {}};
    }
    std::string extension = std::filesystem::path(output_path).extension().string();
    // A name with no extension, such as /dev/stdout, is not an error: nullopt leaves the choice to
    // the input's format.
    if (extension.empty()) {
        return {std::nullopt, {}};
    }
    // Lowercased so "OUT.WAV" matches ".wav"; both ".aif" and ".aiff" map to "aiff".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    for (const OutputExtension& known : output_extensions) {
        if (known.extension == extension) {
            return {std::string(known.format), {}};
        }
    }
    // Lists every known extension, ".aif" included; the message quotes the extension as the user
    // typed it, not lowercased.
    std::string supported;
    for (const OutputExtension& known : output_extensions) {
        supported += (supported.empty() ? "" : ", ") + std::string(known.extension);
    }
    return {std::nullopt, "output file extension '" + std::filesystem::path(output_path).extension().string() +
                              "' names no format written; use " + supported + " (or --format-out " +
                              joined(output_format_names) + ")"};
}

ParsedOptions parse_options(std::span<const std::string_view> args) {
    RenderOptions options;
    // Every failure carries no options, so callers test parsed.options before reading anything
    // else.
    const auto fail = [](std::string message) { return ParsedOptions{std::nullopt, std::move(message)}; };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string_view> attached; // value given as --name=value
        // Only long options are split at '=': "-o=x" stays whole and ends up as an unknown
        // argument, while "--set=a=b" splits at its first '=' and attaches "a=b".
        if (arg.starts_with("--")) {
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                attached = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
            }
        }
        // The option's value: attached, or the next argument.
        const auto take_value = [&]() -> std::optional<std::string_view> {
            if (attached) {
                return attached;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            return std::nullopt;
        };
        // A flag given a value ("--json=yes") is refused; repeating a flag only sets it again.
        const auto flag = [&](bool& target) -> bool {
            if (attached) {
                return false;
            }
            target = true;
            return true;
        };

        if (arg == "-h" || arg == "--help") {
            // "-h" reaches here unsplit, since only arguments starting with "--" are split at '='.
            if (!flag(options.help)) {
                return fail("option --help takes no value");
            }
        } else if (arg == "--list-params") {
            if (!flag(options.list_params)) {
                return fail("option --list-params takes no value");
            }
        } else if (arg == "--list-presets") {
            if (!flag(options.list_presets)) {
                return fail("option --list-presets takes no value");
            }
        } else if (arg == "--print-editor-page") {
            if (!flag(options.print_editor_page)) {
                return fail("option --print-editor-page takes no value");
            }
        } else if (arg == "--format") {
            const auto value = take_value();
            // A missing value and a value other than exactly "clap" or "vst3" get the same
            // message; matching is case sensitive.
            if (!value || (*value != "clap" && *value != "vst3")) {
                return fail("option --format needs clap or vst3");
            }
            options.format = std::string(*value);
        } else if (arg == "--plugin" || arg == "--state" || arg == "--save-state") {
            const auto value = take_value();
            if (!value || value->empty()) {
                return fail("option " + std::string(arg) + " needs a file name");
            }
            // Chooses which optional field receives the value; a later occurrence of the same
            // option replaces an earlier one.
            auto& target = arg == "--plugin" ? options.plugin : arg == "--state" ? options.state : options.save_state;
            target = std::string(*value);
        } else if (arg == "--preset") {
            const auto value = take_value();
            if (!value || value->empty()) {
                return fail("option --preset needs a preset name");
            }
            options.preset = std::string(*value);
        } else if (arg == "--json") {
            if (!flag(options.json)) {
                return fail("option --json takes no value");
            }
        } else if (arg == "--progress") {
            if (!flag(options.progress)) {
                return fail("option --progress takes no value");
            }
        } else if (arg == "--format-out") {
            const auto value = take_value();
            // known points at end() when no value is given or the value is not a listed name. The
            // stored string is copied from the constant table.
            const auto* known = value ? std::find(std::begin(output_format_names), std::end(output_format_names), *value)
                                      : std::end(output_format_names);
            if (known == std::end(output_format_names)) {
                return fail("option --format-out needs one of " + joined(output_format_names));
            }
            options.format_out = std::string(*known);
        } else if (arg == "--tail") {
            const auto value = take_value();
            const auto number = value ? parse_number(*value) : std::nullopt;
            // Both ends are inclusive: "--tail 0" renders no ring-out, and 3600 is
            // max_tail_seconds.
            if (!number || *number < 0.0 || *number > max_tail_seconds) {
                return fail("option --tail needs a number of seconds from 0 to 3600");
            }
            // Storing a value replaces the plug-in-reported tail that applies when tail_seconds is
            // absent.
            options.tail_seconds = *number;
        } else if (arg == "--playing") {
            if (!flag(options.playing)) {
                return fail("option --playing takes no value");
            }
        } else if (arg == "-i" || arg == "--input" || arg == "-o" || arg == "--output") {
            const auto value = take_value();
            if (!value || value->empty()) {
                return fail("option " + std::string(arg) + " needs a file name");
            }
            if (arg == "-o" || arg == "--output") {
                options.output = std::string(*value);
            } else {
                options.input = std::string(*value);
            }
        } else if (arg == "--set" || arg == "--set-normalised") {
            const auto kind = arg == "--set" ? ParamSetting::Kind::Text : ParamSetting::Kind::Normalised;
            const auto value = take_value();
            const auto setting = value ? parse_setting(kind, *value) : std::nullopt;
            if (!setting) {
                return fail("option " + std::string(arg) + " needs id=VALUE");
            }
            // Settings accumulate in command-line order, and repeats of the same id are all kept.
            options.settings.push_back(*setting);
        } else if (arg == "--block") {
            const auto value = take_value();
            const auto number = value ? parse_number(*value) : std::nullopt;
            // The trunc test lets "256.0" through as 256 but refuses "256.5"; the range 1 to
            // max_block_size (1048576) keeps the cast to uint32_t in range.
            if (!number || *number < 1.0 || *number > max_block_size || std::trunc(*number) != *number) {
                return fail("option --block needs a whole number of frames from 1 to " +
                            std::to_string(max_block_size));
            }
            options.block_size = static_cast<uint32_t>(*number);
        } else if (arg == "--bpm") {
            const auto value = take_value();
            const auto number = value ? parse_number(*value) : std::nullopt;
            // Zero and negative tempi are refused; 1000 itself is accepted.
            if (!number || *number <= 0.0 || *number > 1000.0) {
                return fail("option --bpm needs a tempo above 0 and at most 1000");
            }
            options.bpm = *number;
        } else if (arg == "--sample-rate") {
            const auto value = take_value();
            const auto number = value ? parse_number(*value) : std::nullopt;
            // Every whole number up to 768000 is exact in a float, so the cast to float does not
            // change the rate.
            if (!number || *number < 8000.0 || *number > 768000.0 || std::trunc(*number) != *number) {
                return fail("option --sample-rate needs a whole number of Hz from 8000 to 768000");
            }
            options.sample_rate = static_cast<float>(*number);
        } else {
            // Reports args[i] in full, including any "=value" part, so the user sees exactly what
            // was typed.
            return fail("unknown argument '" + std::string(args[i]) + "' (see --help)");
        }
    }

    // The bools convert to 0 or 1, so the sum counts how many listing modes were asked for.
    const int listings = int{options.list_params} + int{options.list_presets} + int{options.print_editor_page};
    if (listings > 1) {
        return fail("options --list-params, --list-presets and --print-editor-page exclude each other");
    }
    // --json is also allowed beside --help, which returns before any output is needed.
    if (options.json && !options.list_params && !options.list_presets && !options.help) {
        return fail("option --json goes with --list-params or --list-presets");
    }
    // Help and listings print and exit, so they need no -o and skip the checks below.
    if (options.help || listings > 0) {
        return ParsedOptions{options, {}};
    }
    if (options.output.empty()) {
        return fail("no output file given (-o OUTPUT)");
    }
    // A sample rate is refused together with -i because the input file already fixes the rate.
    if (options.input && options.sample_rate) {
        return fail("option --sample-rate applies only to the built-in signal; the input file sets the rate");
    }
    // Called only to check the output name; the chosen container is not stored here, only its
    // error is used.
    if (const OutputContainer container = output_container(options.output, options.format_out);
        !container.error.empty()) {
        return fail(container.error);
    }
    return ParsedOptions{options, {}};
}

// The limits and defaults stated here match the constants and RenderOptions defaults (3600
// seconds, block 512, 1 to 1048576 frames), so a change to one needs the same change in the other.
std::string usage_text() {
    return R"(Usage: tessellgrove-render [options] [-i INPUT] -o OUTPUT
       tessellgrove-render --list-params [--json]
       tessellgrove-render --list-presets [--json]
       tessellgrove-render --print-editor-page

Runs audio through the Tessellgrove ring modulator, block by block, as a host
would, and on past the end of the input for the plug-in's tail (its ring-out).
INPUT may be WAV, FLAC, AIFF or OGG; a mono input becomes stereo. Without -i, a
4-second stereo test signal (plucked arpeggio with noise bursts) is rendered.
The output appears only when the whole render succeeded.

The output format follows OUTPUT's extension: .wav, .flac, .aiff or .aif, .ogg
(any other extension is refused). The input's sample encoding is kept when the
output's container can hold it (16-bit WAV in, 16-bit FLAC out); otherwise, and
for the built-in signal, WAV is 32-bit float, FLAC and AIFF 24-bit, OGG Vorbis.
A name without an extension (a pipe, /dev/stdout) gets the input's format, the
built-in signal 32-bit float WAV. --format-out names the container outright.

Options:
  -i, --input FILE          audio file to process
  -o, --output FILE         file to write
  --format-out wav|flac|aiff|ogg
                            output container, whatever OUTPUT's extension
  --tail SECONDS            ring-out rendered past the end of the input, from
                            0 to 3600 (default: the tail the plug-in reports
                            for its settings, at most 60 seconds)
  --progress                show progress and the time left on stderr even
                            when it is not a terminal (on a terminal, renders
                            of 20 seconds of audio or more show it anyway)
  --format clap|vst3        plug-in format to host the plug-in through
                            (default clap)
  --plugin FILE             plug-in library to host (default: the Tessellgrove
                            library built alongside this program; an installed
                            copy of this program hosts the plug-in installed
                            in ~/.clap, or ~/.vst3 with --format vst3); a
                            foreign plug-in's parameters are named by numeric id
  --state FILE              load a saved host state first (the JSON text as
                            VST3 stores it, or CLAP's length-prefixed form)
  --save-state FILE         write the state the plug-in saves at the end of
                            the render, in the format's framing
  --preset NAME             start from a preset: the factory preset of exactly
                            this name, else the user preset with this file
                            name (without .tessellgrove); --set options
                            apply on top of it
  --set ID=TEXT             set a parameter from text, as typed into a host
                            (mix=75%, lock_freq=440 Hz, char_mode=Fold,
                            lock_motion_enable=on); repeatable, applied in order;
                            a refused choice lists the valid ones
  --set-normalised ID=V     set a parameter's normalised value, 0 to 1
  --block N                 frames per process call (default 512)
  --bpm BPM                 host tempo reported to the plug-in (default: none,
                            the plug-in then assumes 120)
  --playing                 report the host transport as running
  --sample-rate HZ          rate of the built-in signal (default 44100)
  --list-params             list the parameters: id, name, range (every
                            choice of an option parameter), default
  --list-presets            list the factory and user presets
  --json                    with --list-params or --list-presets: print JSON
  --print-editor-page       print the editor's web page as the editor shows it
  -h, --help                show this text
)";
}

} // namespace tessellgrove::render
