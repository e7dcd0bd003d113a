/*
 * Drives one render from start to finish and prints the parameter list as a table or as JSON.
 * Settings reach the host in a fixed order, with the state file first, then the preset, then each
 * --set, so a later one overrides an earlier one. The audio comes from a file or from the
 * generated test signal. It is read in blocks, split into per-channel buffers that the host
 * processes in place, put back into frames and handed to the writer. Silence then feeds the
 * plug-in's tail, the state is saved if asked for, and the writer is committed last.
 */
#include "tools/render/render.hpp"

#include "tools/render/audio_file.hpp"
#include "tools/render/presets.hpp"
#include "tools/render/state_file.hpp"
#include "tools/render/test_signal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace tessellgrove::render {
namespace {

constexpr float default_sample_rate = 44100.0f;
// Renders at least this long get a progress bar on a terminal.
constexpr double progress_min_seconds = 20.0;
// Longest tail rendered when the plug-in reports one (CLAP's "infinite"
// tail is 2^31 - 1 frames); --tail renders longer ones on request.
constexpr double default_tail_max_seconds = 60.0;

// Every message carries the program name as a prefix and ends with a newline.
void report(std::ostream& err, const std::string& message) { err << "tessellgrove-render: " << message << '\n'; }

// Where the audio comes from: a file, or the built-in signal in memory.
class Source {
public:
    // reader_ is declared before format_, so it is already built when format_ reads from it;
    // reordering the fields would read an empty optional.
    explicit Source(AudioReader reader) : reader_(std::move(reader)), format_(reader_->format()) {}
    // The header rate is rounded to an integer (44100.4 becomes 44100), but sample_rate() gives
    // the unrounded rate back to the plug-in.
    explicit Source(float sample_rate) : signal_(make_test_signal(sample_rate)), generated_rate_(sample_rate) {
        format_ = AudioFormat{float_wav_format(), 2, static_cast<int>(std::lround(sample_rate)),
                              static_cast<int64_t>(signal_.left.size())};
    }

    const AudioFormat& format() const noexcept { return format_; }
    float sample_rate() const noexcept {
        return reader_ ? static_cast<float>(format_.sample_rate) : generated_rate_;
    }

    // Fills whole interleaved frames; returns the count, 0 at the end, or
    // nothing on a read error.
    std::optional<int64_t> read(std::span<float> interleaved) {
        if (reader_) {
            return reader_->read(interleaved);
        }
        // Takes as many frames as the buffer holds, clamped to what is left. A 1024-float buffer
        // takes 512 frames, or 300 when only 300 remain, and 0 once the signal is used up.
        const std::size_t frames = std::min(interleaved.size() / 2, signal_.left.size() - position_);
        for (std::size_t i = 0; i < frames; ++i) {
            interleaved[2 * i] = signal_.left[position_ + i];
            interleaved[2 * i + 1] = signal_.right[position_ + i];
        }
        position_ += frames;
        return static_cast<int64_t>(frames);
    }
    std::string last_error() const { return reader_ ? reader_->last_error() : std::string(); }

private:
    std::optional<AudioReader> reader_;
    StereoSignal signal_;
    std::size_t position_ = 0;
    AudioFormat format_;
    float generated_rate_ = default_sample_rate;
};

// A one-line bar on stderr with the estimated time left, redrawn in place
// on a terminal whenever the whole percentage moves; elsewhere (a log file)
// one line per tenth. The estimate assumes the rest goes as fast as what is
// done so far.
class ProgressBar {
public:
    // A zero total turns the bar off, which also keeps update() from dividing by zero.
    ProgressBar(int64_t total_frames, bool enabled)
        : total_(total_frames), enabled_(enabled && total_frames > 0), terminal_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}
    ~ProgressBar() { finish(); }

    void update(int64_t done) {
        if (!enabled_) {
            return;
        }
        // done can pass total_ because the tail is asked for again after the estimate, so the
        // percentage is held to 0..100.
        int percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total_, 0, 100));
        if (!terminal_) {
            // Rounds down to a tenth (37 becomes 30), so a log gets one line per step of ten
            // instead of one per percent.
            percent -= percent % 10;
        }
        if (percent == shown_) {
            return;
        }
        shown_ = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        std::string eta = "ETA --:--";
        if (done > 0) {
            // Scales elapsed time by the share left. With 10 s elapsed and 25000 of 100000 frames
            // done, 30 s are left, which shows as "ETA 0:30".
            const double left = elapsed * static_cast<double>(std::max<int64_t>(total_ - done, 0)) /
                                static_cast<double>(done);
            const auto seconds = static_cast<long>(std::lround(left));
            char text[32];
            std::snprintf(text, sizeof text, "ETA %ld:%02ld", seconds / 60, seconds % 60);
            eta = text;
        }
        // On a terminal, a leading carriage return with no newline lets the next redraw overwrite
        // the line. Elsewhere each update is its own line.
        std::fprintf(stderr, "%s[%s%s] %3d%%  %s%s", terminal_ ? "\r" : "",
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent, eta.c_str(),
                     terminal_ ? " " : "\n");
        std::fflush(stderr);
    }
    // Ends a bar line that was drawn on a terminal and then disables the bar, so the destructor
    // and later updates print nothing more. Callers run this before reporting an error so the
    // message starts on a fresh line.
    void finish() {
        if (enabled_ && terminal_ && shown_ >= 0) {
            std::fputc('\n', stderr);
        }
        enabled_ = false;
    }

private:
    int64_t total_;
    bool enabled_;
    bool terminal_;
    int shown_ = -1;
    std::chrono::steady_clock::time_point start_;
};

// Text goes to the parameter's own parser. Otherwise the whole value must parse as a double:
// "0.5x" is refused because ptr stops short of end. The 0..1 range is left to the host to check.
std::optional<std::string> apply_setting(const ParamSetting& setting, RenderHost& host) {
    if (setting.kind == ParamSetting::Kind::Text) {
        return host.set_param_text(setting.id, setting.value);
    }
    double value = 0.0;
    const char* const end = setting.value.data() + setting.value.size();
    const auto [ptr, ec] = std::from_chars(setting.value.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return "normalised value for '" + setting.id + "' is not a number: '" + setting.value + "'";
    }
    return host.set_param_normalised(setting.id, value);
}

// Seven significant digits in the default notation, so 1234.56789 prints as "1234.568".
std::string format_number(double value) {
    std::ostringstream text;
    text << std::setprecision(7) << value;
    return text.str();
}

} // namespace

int render(const RenderOptions& options, RenderHost& host, std::ostream& err) {
    if (options.state) {
        if (const auto error = load_state_file(*options.state, host)) {
            report(err, *error);
            return exit_failure;
        }
    }
    if (options.preset) {
        if (const auto failure = apply_preset(*options.preset, host)) {
            report(err, failure->message);
            return failure->exit_code;
        }
    }
    for (const ParamSetting& setting : options.settings) {
        if (const auto error = apply_setting(setting, host)) {
            report(err, *error);
            return exit_usage;
        }
    }

    std::optional<Source> source;
    if (options.input) {
        auto opened = AudioReader::open(*options.input);
        if (!opened.value) {
            report(err, opened.error);
            return exit_failure;
        }
        source.emplace(std::move(*opened.value));
    } else {
        const float rate = options.sample_rate.value_or(default_sample_rate);
        source.emplace(rate);
    }

    // Frame counts and the rate of the output follow the input; only the channel count and sample
    // format may differ.
    const AudioFormat in_format = source->format();
    const int in_channels = in_format.channels;
    // The plug-in is stereo: a mono input feeds both sides and the output is
    // stereo; channels beyond the first two pass through untouched.
    const int channels = std::max(2, in_channels);
    AudioFormat out_format = in_format;
    out_format.channels = channels;
    out_format.format = output_format(output_container(options.output, options.format_out).format, in_format,
                                      options.input.has_value(), out_format);

    auto created = AudioWriter::create(options.output, out_format);
    if (!created.value) {
        report(err, created.error);
        return exit_failure;
    }
    AudioWriter& writer = *created.value;

    const uint32_t block = options.block_size;
    std::vector<float> input(static_cast<std::size_t>(block) * static_cast<std::size_t>(in_channels));
    std::vector<float> output(static_cast<std::size_t>(block) * static_cast<std::size_t>(channels));
    // The channel pointers stay valid because the planar buffers are never resized after this.
    std::vector<std::vector<float>> planar(static_cast<std::size_t>(channels), std::vector<float>(block));
    std::vector<float*> pointers;
    for (auto& channel : planar) {
        pointers.push_back(channel.data());
    }

    const float sample_rate = source->sample_rate();
    // Activation comes before tail_frames_now, because tail_samples() is only defined while the
    // plug-in is active.
    host.activate(sample_rate, block);
    const plugin_kit::Transport transport{options.playing, options.bpm};

    const auto tail_frames_now = [&]() -> int64_t {
        if (options.tail_seconds) {
            // An explicit --tail is used as given, with no cap: 2.5 s at 48000 Hz gives 120000
            // frames.
            return std::llround(*options.tail_seconds * static_cast<double>(sample_rate));
        }
        const double most = default_tail_max_seconds * static_cast<double>(sample_rate);
        // A reported tail is capped at 60 s, which is 2646000 frames at 44100 Hz. A plug-in that
        // reports no tail gets none.
        return static_cast<int64_t>(std::min(static_cast<double>(host.tail_samples().value_or(0)), most));
    };
    // The estimate for the progress bar; the tail rendered is asked for
    // again once the input is through.
    const int64_t expected_frames = in_format.frames + tail_frames_now();
    // At 44100 Hz the threshold is 882000 frames. --progress shows the bar always; otherwise it
    // appears only for long renders when stderr is a terminal.
    const bool long_render =
        static_cast<double>(expected_frames) >= progress_min_seconds * static_cast<double>(sample_rate);
    ProgressBar progress(expected_frames, options.progress || (long_render && isatty(STDERR_FILENO) == 1));
    int64_t done = 0;
    // Runs `frames` frames of `input` through the plug-in and writes them.
    const auto run_block = [&](std::size_t frames) -> bool {
        // input holds in_channels values per frame and output holds channels values per frame; the
        // two differ only for mono input.
        const auto ch_in = static_cast<std::size_t>(in_channels);
        const auto ch_out = static_cast<std::size_t>(channels);
        for (std::size_t c = 0; c < ch_in; ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                planar[c][i] = input[i * ch_in + c];
            }
        }
        // Mono input: the second side is a copy of the first, so the stereo plug-in hears the
        // signal on both sides.
        if (in_channels == 1) {
            std::copy_n(planar[0].begin(), frames, planar[1].begin());
        }
        host.process(pointers, static_cast<uint32_t>(frames), transport);
        for (std::size_t c = 0; c < ch_out; ++c) {
            for (std::size_t i = 0; i < frames; ++i) {
                output[i * ch_out + c] = planar[c][i];
            }
        }
        // Finishes the bar before reporting, so the message is not appended to the bar line.
        if (!writer.write(std::span<const float>(output.data(), frames * ch_out))) {
            progress.finish();
            report(err, "cannot write '" + options.output + "': " + writer.last_error());
            return false;
        }
        done += static_cast<int64_t>(frames);
        progress.update(done);
        return true;
    };
    for (;;) {
        const auto got = source->read(input);
        // A read error can only come from a file, since the generated source never fails and has
        // an empty last_error.
        if (!got) {
            progress.finish();
            report(err, "cannot read '" + options.input.value_or("") + "': " + source->last_error());
            return exit_failure;
        }
        if (*got == 0) {
            break;
        }
        if (!run_block(static_cast<std::size_t>(*got))) {
            return exit_failure;
        }
    }
    // The ring-out: silence in, for as long as the plug-in's tail lasts.
    std::fill(input.begin(), input.end(), 0.0f);
    // The tail is asked for again here because the input may have changed it. The last block may
    // be partial: 1000 frames with a block of 256 run as 256, 256, 256 and 232.
    for (int64_t left = tail_frames_now(); left > 0;) {
        const auto frames = static_cast<std::size_t>(std::min<int64_t>(left, block));
        if (!run_block(frames)) {
            return exit_failure;
        }
        left -= static_cast<int64_t>(frames);
    }
    progress.finish();
    // The plug-in is deactivated before its state is saved.
    host.deactivate();
    // The state as it stands after the render: a plug-in whose processor
    // learns of parameter changes only with audio has heard them by now.
    if (options.save_state) {
        // A failure here returns before commit, so the audio output is never committed.
        if (const auto error = save_state_file(*options.save_state, host)) {
            report(err, *error);
            return exit_failure;
        }
    }

    // Commit is reached only when every earlier step has succeeded.
    if (const auto error = writer.commit()) {
        report(err, *error);
        return exit_failure;
    }
    return exit_ok;
}

void print_param_table(const std::vector<ParamInfo>& params, std::ostream& out) {
    struct Row {
        std::string index, id, name, range, fallback, text;
    };
    // The header row is one of the rows measured, so each column is at least as wide as its title.
    std::vector<Row> rows{{"#", "id", "name", "range", "default", "default text"}};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamInfo& p = params[i];
        std::string range = p.min_text + " .. " + p.max_text;
        // For an enumeration the range column lists every variant in place of the ends.
        if (p.kind == "enum" && !p.variants.empty()) {
            // Every choice, not just the ends: they are what --set takes.
            range.clear();
            for (const std::string& variant : p.variants) {
                range += (range.empty() ? "" : ", ") + variant;
            }
        }
        rows.push_back({std::to_string(i + 1), p.id, p.name, range, format_number(p.default_value), p.default_text});
    }
    // Only five columns are measured and padded; the default-text column is last and unpadded, so
    // lines carry no trailing blanks.
    std::size_t widths[5] = {};
    for (const Row& row : rows) {
        const std::string* cells[5] = {&row.index, &row.id, &row.name, &row.range, &row.fallback};
        for (std::size_t c = 0; c < 5; ++c) {
            widths[c] = std::max(widths[c], cells[c]->size());
        }
    }
    for (const Row& row : rows) {
        out << std::right << std::setw(static_cast<int>(widths[0])) << row.index << "  " << std::left
            << std::setw(static_cast<int>(widths[1])) << row.id << "  " << std::setw(static_cast<int>(widths[2]))
            << row.name << "  " << std::setw(static_cast<int>(widths[3])) << row.range << "  "
            << std::setw(static_cast<int>(widths[4])) << row.fallback << "  " << row.text << '\n';
    }
}

void print_param_json(const std::vector<ParamInfo>& params, std::ostream& out) {
    // ordered_json keeps the keys in insertion order. Indices start at 1, as in the table.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const ParamInfo& p = params[i];
        nlohmann::ordered_json entry = {
            {"index", i + 1},
            {"id", p.id},
            {"name", p.name},
            {"kind", p.kind},
            {"unit", p.unit},
            {"min", p.min},
            {"max", p.max},
            {"min_text", p.min_text},
            {"max_text", p.max_text},
            {"default", p.default_value},
            {"default_normalised", p.default_normalised},
            {"default_text", p.default_text},
            {"step_count", p.step_count},
        };
        // Only an enumeration gets a variants key, even when its list is empty.
        if (p.kind == "enum") {
            entry["variants"] = p.variants;
        }
        list.push_back(std::move(entry));
    }
    out << list.dump(2) << '\n';
}

} // namespace tessellgrove::render
