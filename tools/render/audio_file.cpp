/*
 * Reads and writes audio files through libsndfile. AudioReader::open checks the path and the
 * file's channel count and rate before it hands out a reader, which owns the SNDFILE and closes it
 * when destroyed; read pulls interleaved float frames. AudioWriter::create checks the format with
 * sf_format_check, opens an OutputFile and has libsndfile write into that file's descriptor.
 * commit closes the sound file first, so its header is final, and only then commits the
 * OutputFile. output_format picks the format code that create then receives.
 */
#include "tools/render/audio_file.hpp"

#include <sndfile.h>

#include <sys/stat.h>

#include <string_view>

namespace tessellgrove::render {

int float_wav_format() noexcept { return SF_FORMAT_WAV | SF_FORMAT_FLOAT; }

// When no container is named, the input's whole format code is kept, including its encoding.
int output_format(const std::optional<std::string>& container, const AudioFormat& input, bool input_is_file,
                  const AudioFormat& out) noexcept {
    if (!container) {
        return input.format;
    }
    struct Known {
        std::string_view name;
        int type;
        int encoding; // the default
    };
    static constexpr Known known[] = {{"wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT},
                                      {"flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
                                      {"aiff", SF_FORMAT_AIFF, SF_FORMAT_PCM_24},
                                      {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS}};
    // An unknown container name falls back to the first entry, wav, because only an exact name
    // match replaces it.
    const Known* chosen = &known[0];
    for (const Known& k : known) {
        if (k.name == *container) {
            chosen = &k;
        }
    }
    // If the input is already in the chosen container, its format is kept as it is. For example,
    // FLAC input with "flac" returns input.format unchanged, whatever its bit depth.
    const int input_type = input.format & SF_FORMAT_TYPEMASK;
    if (input_type == chosen->type) {
        return input.format;
    }
    // For a file input, the input's own encoding is tried in the chosen container. For example,
    // 16-bit PCM WAV input with "aiff" gives AIFF with 16-bit PCM if sf_format_check accepts it
    // for out's channels and rate. Otherwise, and for any input that is not a file, the
    // container's default encoding is used.
    if (input_is_file) {
        SF_INFO info{};
        info.format = chosen->type | (input.format & SF_FORMAT_SUBMASK);
        info.channels = out.channels;
        info.samplerate = out.sample_rate;
        if (sf_format_check(&info) != 0) {
            return info.format;
        }
    }
    return chosen->type | chosen->encoding;
}

// ---------------------------------------------------------------------------
// AudioReader

Opened<AudioReader> AudioReader::open(const std::string& path) {
    struct stat st{};
    // This check runs before sf_open so that a directory gets its own message rather than
    // libsndfile's.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return {std::nullopt, "cannot read '" + path + "': it is a directory"};
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // With a null handle, sf_strerror describes the error from the failed open.
        return {std::nullopt, "cannot read '" + path + "': " + sf_strerror(nullptr)};
    }
    // A file with zero channels would make read divide by zero, so it is refused here and the
    // handle is closed.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        return {std::nullopt, "cannot read '" + path + "': no audio channels or no sample rate"};
    }
    return {AudioReader(file, AudioFormat{info.format, info.channels, info.samplerate, info.frames}), {}};
}

// Setting the moved-from reader's file_ to null stops its destructor from closing the same handle
// a second time.
AudioReader::AudioReader(AudioReader&& other) noexcept : file_(other.file_), format_(other.format_) {
    other.file_ = nullptr;
}

AudioReader::~AudioReader() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

std::optional<int64_t> AudioReader::read(std::span<float> interleaved) {
    // The frame count rounds down, so any trailing partial frame in the span is neither filled nor
    // counted.
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(format_.channels));
    const sf_count_t got = sf_readf_float(file_, interleaved.data(), frames);
    // A short read with no error is the end of the file and returns the frames read. Only a short
    // read that comes with an error returns nullopt.
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        return std::nullopt;
    }
    return got;
}

std::string AudioReader::last_error() const { return sf_strerror(file_); }

// ---------------------------------------------------------------------------
// AudioWriter

Opened<AudioWriter> AudioWriter::create(const std::string& target_path, const AudioFormat& format) {
    const auto fail = [&](const std::string& why) {
        return Opened<AudioWriter>{std::nullopt, "cannot write '" + target_path + "': " + why};
    };

    SF_INFO info{};
    info.format = format.format;
    info.channels = format.channels;
    info.samplerate = format.sample_rate;
    if (sf_format_check(&info) == 0) {
        return fail("this audio format cannot be written");
    }

    auto output = OutputFile::create(target_path);
    if (!output.value) {
        return fail(output.error);
    }
    // The descriptor stays with the OutputFile, which flushes and closes it.
    SNDFILE* file = sf_open_fd(output.value->fd(), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        return fail(sf_strerror(nullptr));
    }
    // Integer encodings clip values beyond full scale instead of wrapping.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return {AudioWriter(file, std::move(*output.value), format.channels, target_path), {}};
}

AudioWriter::AudioWriter(AudioWriter&& other) noexcept
    : file_(other.file_), output_(std::move(other.output_)), channels_(other.channels_),
      target_path_(std::move(other.target_path_)) {
    other.file_ = nullptr;
}

AudioWriter::~AudioWriter() { close_file(); }

// Safe to call more than once: after the first call file_ is null, so the destructor that runs
// after commit does nothing. A nonzero sf_close result is turned into libsndfile's message for it.
std::optional<std::string> AudioWriter::close_file() noexcept {
    if (file_ == nullptr) {
        return std::nullopt;
    }
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0) {
        return sf_error_number(result);
    }
    return std::nullopt;
}

// As in read, only whole frames are written. The call returns true only when libsndfile accepted
// every frame.
bool AudioWriter::write(std::span<const float> interleaved) {
    const auto frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels_));
    return sf_writef_float(file_, interleaved.data(), frames) == frames;
}

// The OutputFile is committed only after the close has written the final header without error, so
// a failed close never puts a file in place.
std::optional<std::string> AudioWriter::commit() {
    std::optional<std::string> error = close_file();
    if (!error) {
        error = output_.commit();
    }
    if (error) {
        return "cannot write '" + target_path_ + "': " + *error;
    }
    return std::nullopt;
}

std::string AudioWriter::last_error() const { return sf_strerror(file_); }

} // namespace tessellgrove::render
