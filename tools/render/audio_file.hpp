#pragma once
// Audio file reading and safe writing through libsndfile.
//
// `AudioWriter` writes through an `OutputFile`: a temporary file renamed over
// the target on `commit`, or copied to it when the target is a FIFO or a
// device, so an existing file is either replaced whole or left as it was.
// A writer destroyed without `commit` discards what it wrote.

#include "tools/render/output_file.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

struct sf_private_tag;

namespace tessellgrove::render {

// What a file holds: libsndfile's format code (container | encoding),
// channel count, rate and length.
struct AudioFormat {
    int format = 0;
    int channels = 0;
    int sample_rate = 0;
    int64_t frames = 0;
};

// 32-bit float WAV, the format written for the built-in signal.
int float_wav_format() noexcept;

// The format to write `out` (channels and rate set) in, given the container
// named by --format-out ("wav", "flac", "aiff", "ogg"; nullopt: the input's
// own) and what the input holds: the input's format when the container is
// the input's; else the input's sample encoding when the container can hold
// it and the input is a file (`input_is_file`); else the container's own
// default: 32-bit float WAV, 24-bit FLAC and AIFF, Vorbis in OGG.
int output_format(const std::optional<std::string>& container, const AudioFormat& input, bool input_is_file,
                  const AudioFormat& out) noexcept;

class AudioReader {
public:
    // Opens any file libsndfile reads (WAV, FLAC, AIFF, OGG, ...); a
    // directory is refused as such.
    static Opened<AudioReader> open(const std::string& path);

    AudioReader(AudioReader&& other) noexcept;
    AudioReader& operator=(AudioReader&&) = delete;
    AudioReader(const AudioReader&) = delete;
    ~AudioReader();

    const AudioFormat& format() const noexcept { return format_; }
    // Reads up to interleaved.size() / channels frames; returns the frames
    // read, 0 at the end, or nothing on a read error.
    std::optional<int64_t> read(std::span<float> interleaved);
    // libsndfile's description of the last error on this file.
    std::string last_error() const;

private:
    AudioReader(sf_private_tag* file, AudioFormat format) noexcept : file_(file), format_(format) {}
    sf_private_tag* file_;
    AudioFormat format_;
};

class AudioWriter {
public:
    // Opens the output for `target_path` (see OutputFile). Fails when the
    // target may not be written or libsndfile cannot write `format` (frames
    // are ignored).
    static Opened<AudioWriter> create(const std::string& target_path, const AudioFormat& format);

    AudioWriter(AudioWriter&& other) noexcept;
    AudioWriter& operator=(AudioWriter&&) = delete;
    AudioWriter(const AudioWriter&) = delete;
    // Removes the temporary file unless `commit` succeeded.
    ~AudioWriter();

    // Writes interleaved frames; false on a write error (see last_error).
    bool write(std::span<const float> interleaved);
    // Completes the file and puts it in place (OutputFile::commit). On
    // failure nothing is left behind and the message says why.
    std::optional<std::string> commit();
    std::string last_error() const;

private:
    AudioWriter(sf_private_tag* file, OutputFile output, int channels, std::string target_path) noexcept
        : file_(file), output_(std::move(output)), channels_(channels), target_path_(std::move(target_path)) {}
    // Closes the sound file, which writes its final header; returns an error, if any.
    std::optional<std::string> close_file() noexcept;

    sf_private_tag* file_; // open sound file, or null once closed
    OutputFile output_;    // where its bytes go
    int channels_;
    std::string target_path_;
};

} // namespace tessellgrove::render
