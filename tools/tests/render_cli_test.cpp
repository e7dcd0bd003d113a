// End-to-end tests of the tessellgrove-render program on real files.

#include "plugin/params/tessellgrove_params.hpp"
#include "tools/render/test_signal.hpp"
#include "tools/tests/cli_support.hpp"
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tessellgrove::render {
namespace {

namespace fs = std::filesystem;
using cli_support::read_file;
using cli_support::run_program;
using cli_support::RunResult;

// A decoded sound file: libsndfile's format code, the channel count, the rate, and every sample as
// a float whatever the file stores.
struct Audio {
    int format = 0;
    int channels = 0;
    int sample_rate = 0;
    std::vector<float> samples; // interleaved
    // Frames from interleaved samples: 10 samples in 2 channels make 5 frames.
    std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    // Frame 3, channel 1 of a stereo file is samples[7].
    float at(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
};

// Reads a whole file as floats; when it cannot be opened, the test is marked failed and an Audio
// with no samples comes back.
Audio read_audio(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    // The file's own format code is kept, so tests can check which container and subtype the
    // program chose.
    Audio audio{info.format, info.channels, info.samplerate, {}};
    audio.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
    sf_close(file);
    return audio;
}

// libsndfile converts the floats to the subtype in `audio.format`, for example 16-bit PCM in the
// WAV silence case.
void write_audio(const fs::path& path, const Audio& audio) {
    SF_INFO info{};
    info.format = audio.format;
    info.channels = audio.channels;
    info.samplerate = audio.sample_rate;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT in a void helper returns from the helper only; the calling test goes on and fails
    // later on its own checks.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(audio.frames());
    EXPECT_EQ(sf_writef_float(file, audio.samples.data(), frames), frames);
    sf_close(file);
}

class RenderCli : public ::testing::Test {
protected:
    void SetUp() override {
        // As in the host tests: a fresh directory per test, removed with its contents in TearDown.
        std::string pattern = (fs::path(::testing::TempDir()) / "tessellgrove-render-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program's stdout.txt and stderr.txt go into the test directory but are removed before
    // this returns, so they never appear in listing().
    RunResult run(const std::vector<std::string>& args) const {
        return run_program(TESSELLGROVE_RENDER_EXE, args, dir_);
    }

    // Files in the test directory, by name.
    std::vector<std::string> listing() const {
        // Sorted, so that two listings compare equal whatever order the directory yields; the
        // failure tests compare a listing taken before and after a run to show that no file,
        // temporary or final, was left behind.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

// Display texts of some defaults, as hosts show them (value and unit).
const std::map<std::string, std::string> default_texts = {
    {"input_gain", "0.0 dB"}, {"mix", "50 %"},          {"stereo_width", "100 %"},
    {"lock_freq", "440 Hz"},  {"formant_position", "0.50"}, {"swarm_count", "4"},
    {"lock_motion_enable", "Off"}, {"lock_motion_rate", "1/4"}, {"char_mode", "Clean"},
    {"comb_mix", "0"},        {"comb_tuning", "440 Hz"},     {"output_gain", "0.0 dB"},
};

TEST_F(RenderCli, ListParamsPrintsAll29InOrderWithTheirDefaultTexts) {
    const RunResult r = run({"--list-params"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    // The first line is a header, not a parameter.
    std::getline(lines, line); // header
    std::vector<std::string> ids;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, id;
        // Each row starts with a 1-based index and the parameter id, separated by whitespace.
        fields >> index >> id;
        EXPECT_EQ(index, std::to_string(ids.size() + 1));
        ids.push_back(id);
        if (const auto it = default_texts.find(id); it != default_texts.end()) {
            // The display text of the default is the row's last column, after two spaces.
            EXPECT_TRUE(line.ends_with("  " + it->second)) << line;
        }
    }
    // Every row was collected, so this checks the count and the order against param_ids together.
    EXPECT_EQ(ids, std::vector<std::string>(param_ids.begin(), param_ids.end()));
}

TEST_F(RenderCli, ListParamsJsonIsMachineReadable) {
    const RunResult r = run({"--list-params", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto list = nlohmann::json::parse(r.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), param_ids.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        const auto id = p.at("id").get<std::string>();
        EXPECT_EQ(id, param_ids[i]);
        if (const auto it = default_texts.find(id); it != default_texts.end()) {
            EXPECT_EQ(p.at("default_text"), it->second);
        }
    }
    EXPECT_EQ(list[0].at("name"), "Input Gain");
    // Index 0 is input_gain: its range starts at -12 and its default sits at 0.5 of the normalised
    // range.
    EXPECT_EQ(list[0].at("min"), -12.0);
    EXPECT_EQ(list[0].at("default_normalised"), 0.5);
    // Index 4 is lock_freq, whose 440 Hz default lands near 0.5329.
    EXPECT_NEAR(list[4].at("default_normalised").get<double>(), 0.5329, 1e-4); // lock_freq, skewed
    // Index 19 is swarm_count, whose default of 4 must land at 1/7 within 1e-6.
    EXPECT_NEAR(list[19].at("default_normalised").get<double>(), 1.0 / 7.0, 1e-6); // swarm_count
    // Index 24 is char_mode: its four choices in this order, with Clean as the default.
    EXPECT_EQ(list[24].at("variants"), nlohmann::json({"Clean", "Grit", "Warm", "Fold"}));
    EXPECT_EQ(list[24].at("default_text"), "Clean");
}

struct GeneratedCase {
    int sample_rate;
    int block;
};

class RenderCliGenerated : public RenderCli, public ::testing::WithParamInterface<GeneratedCase> {};

TEST_P(RenderCliGenerated, DryMixReturnsTheBuiltInSignal) {
    // Three rate/block pairs, including blocks of one frame and of an odd 37 frames, so block
    // boundaries fall all through the signal.
    const auto [rate, block] = GetParam();
    const fs::path out = dir_ / "dry.wav";
    // With mix=0% the output must be the dry built-in signal, which the loop below rebuilds with
    // make_test_signal at the same rate.
    const RunResult r = run({"--set", "mix=0%", "--sample-rate", std::to_string(rate), "--block",
                             std::to_string(block), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A successful render prints nothing on stderr.
    EXPECT_EQ(r.err, "");

    const Audio audio = read_audio(out);
    // The built-in signal written to a .wav name becomes 32-bit float WAV.
    EXPECT_EQ(audio.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(audio.channels, 2);
    EXPECT_EQ(audio.sample_rate, rate);
    const StereoSignal expected = make_test_signal(static_cast<float>(rate));
    ASSERT_EQ(audio.frames(), expected.left.size());
    // The built-in signal lasts four seconds, for example 88200 frames at 22050 Hz.
    EXPECT_EQ(audio.frames(), static_cast<std::size_t>(4 * rate));

    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        // The expected samples are clamped to ±4, the bound the output also keeps (see the
        // block-size test).
        const float l = std::clamp(expected.left[i], -4.0f, 4.0f);
        const float r_ = std::clamp(expected.right[i], -4.0f, 4.0f);
        // Mid/side with width 1 gives the pair back up to rounding.
        ASSERT_NEAR(audio.at(i, 0), l, 1e-6f) << "frame " << i;
        ASSERT_NEAR(audio.at(i, 1), r_, 1e-6f) << "frame " << i;
        peak = std::max(peak, std::fabs(l));
    }
    // The expected signal must peak above 0.5, so that a silent output cannot match a silent
    // expectation.
    EXPECT_GT(peak, 0.5f); // the signal is really there
}

INSTANTIATE_TEST_SUITE_P(RenderCli, RenderCliGenerated,
                         ::testing::Values(GeneratedCase{44100, 512}, GeneratedCase{48000, 37},
                                           GeneratedCase{22050, 1}),
                         [](const auto& test_info) {
                             // Gives names such as 48000Hz_block37.
                             return std::to_string(test_info.param.sample_rate) + "Hz_block" +
                                    std::to_string(test_info.param.block);
                         });

TEST_F(RenderCli, TheResultDoesNotDependOnTheBlockSize) {
    std::vector<Audio> renders;
    // Three block sizes, one of them not a power of two; comb feedback, the Fold character and
    // tempo-synced lock motion must give identical samples however the run is cut into blocks.
    for (const char* block : {"512", "37", "4096"}) {
        const fs::path out = dir_ / (std::string("wet-") + block + ".wav");
        const RunResult r = run({"--set", "char_mode=Fold", "--set", "comb_mix=60", "--set", "comb_feedback=0.7",
                                 "--set", "lock_motion_enable=on", "--bpm", "128", "--playing", "--block", block,
                                 "-o", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        renders.push_back(read_audio(out));
    }
    // Exact equality, not a tolerance.
    EXPECT_EQ(renders[0].samples, renders[1].samples);
    EXPECT_EQ(renders[0].samples, renders[2].samples);

    const StereoSignal input = make_test_signal(44100.0f);
    // The comb's ring-out follows the input (see the tail cases).
    ASSERT_GT(renders[0].frames(), input.left.size());
    double difference = 0.0;
    // Only the frames the input covers are compared; the mean absolute difference on the left
    // channel must exceed 1e-3 while every sample stays within ±4.
    for (std::size_t i = 0; i < input.left.size(); ++i) {
        difference += std::fabs(renders[0].at(i, 0) - input.left[i]);
        ASSERT_LE(std::fabs(renders[0].at(i, 0)), 4.0f);
        ASSERT_LE(std::fabs(renders[0].at(i, 1)), 4.0f);
    }
    EXPECT_GT(difference / static_cast<double>(input.left.size()), 1e-3); // the effect is audible
}

struct SilenceCase {
    std::string name;
    int format;
    int channels;
};

class RenderCliSilence : public RenderCli, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(RenderCliSilence, DefaultsTurnSilenceIntoExactZerosInTheInputsFormat) {
    const SilenceCase& c = GetParam();
    const fs::path in = dir_ / ("silence." + c.name);
    const fs::path out = dir_ / ("out." + c.name);
    // One second of digital silence, 48000 frames at 48000 Hz, in the case's container and
    // subtype.
    Audio silence{c.format, c.channels, 48000, std::vector<float>(static_cast<std::size_t>(48000 * c.channels), 0.0f)};
    write_audio(in, silence);

    // Defaults only and no output format option, so the output takes the input's format.
    const RunResult r = run({"-i", in.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio audio = read_audio(out);
    EXPECT_EQ(audio.format, c.format);
    // The mono AIFF case must come back with 2 channels.
    EXPECT_EQ(audio.channels, std::max(2, c.channels)); // mono comes back as stereo
    EXPECT_EQ(audio.sample_rate, 48000);
    // Defaults add no tail, so the frame count stays at the input's 48000.
    EXPECT_EQ(audio.frames(), 48000u);
    // Exact zeros, through Vorbis coding as well.
    EXPECT_TRUE(std::all_of(audio.samples.begin(), audio.samples.end(), [](float x) { return x == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P(
    RenderCli, RenderCliSilence,
    ::testing::Values(SilenceCase{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                      SilenceCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2},
                      SilenceCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1},
                      SilenceCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2}),
    [](const auto& test_info) { return test_info.param.name; });

TEST_F(RenderCli, ChannelsBeyondTheFirstTwoPassUntouched) {
    const fs::path in = dir_ / "three.wav";
    const fs::path out = dir_ / "three-out.wav";
    const StereoSignal signal = make_test_signal(44100.0f);
    // Three channels: the built-in pair plus a third carrying the left channel at half level.
    Audio three{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 3, 44100, {}};
    for (std::size_t i = 0; i < signal.left.size(); ++i) {
        three.samples.insert(three.samples.end(), {signal.left[i], signal.right[i], 0.5f * signal.left[i]});
    }
    write_audio(in, three);

    const RunResult r = run({"-i", in.string(), "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio audio = read_audio(out);
    ASSERT_EQ(audio.channels, 3);
    ASSERT_EQ(audio.frames(), signal.left.size());
    bool processed = false;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        // The third channel must come back bit for bit, while channel 0 must differ in at least
        // one frame, so the first two really were processed.
        ASSERT_EQ(audio.at(i, 2), three.at(i, 2)) << "frame " << i;
        processed = processed || audio.at(i, 0) != three.at(i, 0);
    }
    EXPECT_TRUE(processed);
}

TEST_F(RenderCli, AReadErrorHalfwayLeavesTheOldOutputAndNoTemporaryFile) {
    // A FLAC file whose second half is garbage: the decoder fails only after
    // part of the output has been rendered.
    const fs::path in = dir_ / "broken.flac";
    const fs::path out = dir_ / "out.flac";
    const StereoSignal signal = make_test_signal(44100.0f);
    Audio audio{SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, {}};
    for (std::size_t i = 0; i < signal.left.size(); ++i) {
        audio.samples.insert(audio.samples.end(), {signal.left[i], signal.right[i]});
    }
    write_audio(in, audio);
    // The file is read whole and 4096 bytes from its middle are overwritten; the header and the
    // first half still decode.
    std::string bytes = read_file(in);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) {
        bytes[i] = static_cast<char>(0xAB);
    }
    std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
    const std::string previous = "previous render\n";
    // An existing output with known text, which the failed run must leave as it was.
    std::ofstream(out, std::ios::binary) << previous;
    // Taken after both files exist, so any file the program leaves behind shows up in the later
    // listing.
    const auto before = listing();

    // Blocks of 64 frames mean many blocks are processed and written before the decoder reaches
    // the damaged bytes.
    const RunResult r = run({"-i", in.string(), "-o", out.string(), "--block", "64"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    // The failure is reported in exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(read_file(out), previous);
    EXPECT_EQ(listing(), before);
}

struct FailureCase {
    std::string name;
    std::vector<std::string> args; // "@" stands for the output path, "%" for the test directory
    std::vector<std::string> mentions;
};

class RenderCliFailure : public RenderCli, public ::testing::WithParamInterface<FailureCase> {
protected:
    // "@" becomes the output path and "%name" a file in the test directory; "%" alone becomes the
    // test directory itself, which OutputIsADirectory passes as its output.
    RunResult run_case(const fs::path& output) {
        std::vector<std::string> args;
        for (const std::string& a : GetParam().args) {
            if (a == "@") {
                args.push_back(output.string());
            } else if (a.starts_with("%")) {
                args.push_back((dir_ / a.substr(1)).string());
            } else {
                args.push_back(a);
            }
        }
        return run(args);
    }
    // Shared checks for every failure: a nonzero exit, exactly one line on stderr containing each
    // expected fragment, and nothing on stdout.
    void expect_one_line_naming_the_problem(const RunResult& r) {
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string& word : GetParam().mentions) {
            EXPECT_NE(r.err.find(word), std::string::npos) << "'" << word << "' missing from: " << r.err;
        }
        EXPECT_EQ(r.out, "");
    }
};

// Without an existing output, the listing must not change: a failing run leaves neither the output
// nor a temporary file.
TEST_P(RenderCliFailure, WritesNothing) {
    const fs::path output = dir_ / "out.wav";
    const auto before = listing();
    const RunResult r = run_case(output);
    expect_one_line_naming_the_problem(r);
    EXPECT_EQ(listing(), before);
}

// With an existing output, that file must keep its exact content.
TEST_P(RenderCliFailure, LeavesAnExistingOutputUntouched) {
    const fs::path output = dir_ / "out.wav";
    const std::string previous = "previous render, not to be lost\n";
    std::ofstream(output, std::ios::binary) << previous;
    const auto before = listing();
    const RunResult r = run_case(output);
    expect_one_line_naming_the_problem(r);
    EXPECT_EQ(read_file(output), previous);
    EXPECT_EQ(listing(), before);
}

// InputNotAudio reads out.wav: in WritesNothing that file does not exist, and in
// LeavesAnExistingOutputUntouched it holds plain text, so both runs fail to read it;
// LaterSettingRejected shows that choice texts must match in case, since Fold is a choice but fold
// is refused.
INSTANTIATE_TEST_SUITE_P(
    RenderCli, RenderCliFailure,
    ::testing::Values(
        FailureCase{"RejectedText", {"--set", "mix=banana", "-o", "@"}, {"'mix'", "'banana'"}},
        FailureCase{"UnknownId", {"--set", "volume=3", "-o", "@"}, {"unknown parameter", "'volume'"}},
        FailureCase{"LaterSettingRejected", {"--set", "mix=75%", "--set", "char_mode=fold", "-o", "@"},
                    {"'char_mode'", "'fold'", "choices: Clean, Grit, Warm, Fold"}},
        FailureCase{"RejectedRate", {"--set", "lock_motion_rate=1/5", "-o", "@"},
                    {"'lock_motion_rate'", "'1/5'", "4 bars", "1/8T", "1/16"}},
        FailureCase{"UnknownExtension", {"-o", "%out.mp3"}, {"'.mp3'", ".wav, .flac, .aiff, .aif, .ogg"}},
        FailureCase{"UnknownFormatOut", {"--format-out", "mp3", "-o", "@"}, {"--format-out", "wav, flac, aiff, ogg"}},
        FailureCase{"NegativeTail", {"--tail", "-1", "-o", "@"}, {"--tail"}},
        FailureCase{"TailNotANumber", {"--tail", "long", "-o", "@"}, {"--tail"}},
        FailureCase{"NormalisedOutOfRange", {"--set-normalised", "mix=1.5", "-o", "@"}, {"'mix'", "0 and 1"}},
        FailureCase{"NormalisedNotANumber", {"--set-normalised", "mix=half", "-o", "@"}, {"'mix'", "'half'"}},
        FailureCase{"MissingInput", {"-i", "%missing.wav", "-o", "@"}, {"cannot read", "missing.wav"}},
        FailureCase{"InputNotAudio", {"-i", "%out.wav", "-o", "%other.wav"}, {"cannot read", "out.wav"}},
        FailureCase{"OutputDirectoryMissing", {"-o", "%no/such/dir/x.wav"}, {"cannot write", "x.wav"}},
        FailureCase{"OutputIsADirectory", {"-o", "%"}, {"cannot write", "directory"}},
        FailureCase{"BadOption", {"--block", "0", "-o", "@"}, {"--block"}}),
    [](const auto& test_info) { return test_info.param.name; });

// --- the output format ---------------------------------------------------------------------

struct FormatCase {
    std::string name;
    int input_format;  // 0: the built-in signal
    std::string input; // input file name
    std::vector<std::string> args; // "@" stands for the output path
    std::string output;            // output file name
    int expected;                  // libsndfile format of the output
};

class RenderCliFormat : public RenderCli, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RenderCliFormat, TheOutputFormatFollowsTheOutputName) {
    const FormatCase& c = GetParam();
    std::vector<std::string> args;
    // A nonzero input_format writes 44100 frames, the built-in signal's first second at half
    // level, in that format and reads it with -i; otherwise the built-in signal itself is
    // rendered.
    if (c.input_format != 0) {
        const StereoSignal signal = make_test_signal(44100.0f);
        Audio input{c.input_format, 2, 44100, {}};
        for (std::size_t i = 0; i < 44100; ++i) {
            input.samples.insert(input.samples.end(), {0.5f * signal.left[i], 0.5f * signal.right[i]});
        }
        write_audio(dir_ / c.input, input);
        args = {"-i", (dir_ / c.input).string()};
    }
    for (const std::string& a : c.args) {
        args.push_back(a == "@" ? (dir_ / c.output).string() : a);
    }
    const RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Audio audio = read_audio(dir_ / c.output);
    // On a mismatch both codes are printed in hex, where libsndfile's container and subtype bits
    // can be told apart.
    EXPECT_EQ(audio.format, c.expected) << std::hex << "0x" << audio.format << " want 0x" << c.expected;
    EXPECT_EQ(audio.channels, 2);
    // One second from a file input, or the four seconds of the built-in signal; default settings
    // add no tail.
    EXPECT_EQ(audio.frames(), c.input_format != 0 ? 44100u : 4u * 44100u);
}

// By these cases the extension picks the container in either letter case; the same container keeps
// the input's subtype, PCM keeps its bit depth across containers, float becomes 24-bit FLAC,
// Vorbis becomes float WAV; with no extension the input's format is kept, or float WAV for the
// built-in signal; --format-out beats the extension and works with any name.
const FormatCase format_cases[] = {
    {"BuiltInWav", 0, "", {"-o", "@"}, "out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"BuiltInFlac", 0, "", {"-o", "@"}, "out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"BuiltInAiff", 0, "", {"-o", "@"}, "out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"BuiltInAif", 0, "", {"-o", "@"}, "out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"BuiltInOgg", 0, "", {"-o", "@"}, "out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"ExtensionInCapitals", 0, "", {"-o", "@"}, "OUT.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"BuiltInNoExtension", 0, "", {"-o", "@"}, "out", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"SameContainerKeepsTheInputFormat", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "in.wav", {"-o", "@"}, "out.wav",
     SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"WavToFlacKeeps16Bits", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", {"-o", "@"}, "out.flac",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"FloatWavToFlacIs24Bits", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav", {"-o", "@"}, "out.flac",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"FlacToAiffKeeps24Bits", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "in.flac", {"-o", "@"}, "out.aif",
     SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"OggToWavIsFloat", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "in.ogg", {"-o", "@"}, "out.wav",
     SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"WavToOggIsVorbis", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", {"-o", "@"}, "out.ogg",
     SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"NoExtensionKeepsTheInputFormat", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "in.flac", {"-o", "@"}, "out",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"FormatOutOverridesTheExtension", 0, "", {"--format-out", "flac", "-o", "@"}, "out.wav",
     SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"FormatOutWithAnyName", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav", {"--format-out=aiff", "-o", "@"},
     "take.snd", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
};

INSTANTIATE_TEST_SUITE_P(RenderCli, RenderCliFormat, ::testing::ValuesIn(format_cases),
                         [](const auto& test_info) { return test_info.param.name; });

// --- the parameter list ---------------------------------------------------------------------

TEST_F(RenderCli, ListParamsShowsEveryChoiceOfTheOptionParameters) {
    // Both forms are produced once, and each enum parameter of the JSON list is looked up in the
    // table.
    const RunResult json = run({"--list-params", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const RunResult table = run({"--list-params"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    int options = 0;
    for (const auto& p : nlohmann::json::parse(json.out)) {
        // Only parameters of kind enum carry variants.
        if (p.at("kind") != "enum") {
            continue;
        }
        ++options;
        const auto id = p.at("id").get<std::string>();
        std::string joined;
        for (const auto& variant : p.at("variants")) {
            // Joins the choices with ", ", as the table prints them.
            joined += (joined.empty() ? "" : ", ") + variant.get<std::string>();
        }
        EXPECT_GE(p.at("variants").size(), 3u) << id;
        std::istringstream lines(table.out);
        std::string line;
        bool found = false;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string index, line_id;
            fields >> index >> line_id;
            if (line_id == id) {
                found = true;
                // The joined choices must stand as a column of their own, with two spaces on each
                // side.
                EXPECT_NE(line.find("  " + joined + "  "), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(found) << id;
    }
    // Carrier and character modes, trigger and cycle divisions, lock motion rate and shape.
    EXPECT_EQ(options, 6);
}

// --- the tail ------------------------------------------------------------------------------

struct TailCase {
    std::string name;
    std::vector<std::string> args;
    // Frames expected past the 4-second input: -1 for "the plug-in's own
    // ring-out", measured below.
    long extra_frames;
};

class RenderCliTail : public RenderCli, public ::testing::WithParamInterface<TailCase> {};

// A fully wet comb at 0.9 feedback, tuned to 200 Hz, rings on long after the input ends.
const std::vector<std::string> ringing_comb = {"--set", "comb_mix=100", "--set", "comb_feedback=0.9",
                                               "--set", "comb_tuning=200 Hz"};

TEST_P(RenderCliTail, TheRingOutIsRenderedPastTheInput) {
    const TailCase& c = GetParam();
    const fs::path out = dir_ / "out.wav";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out.string()});
    const RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Audio audio = read_audio(out);
    // The built-in input is four seconds at the default 44100 Hz, 176400 frames.
    const std::size_t input_frames = 4 * 44100;
    ASSERT_GE(audio.frames(), input_frames);
    const std::size_t extra = audio.frames() - input_frames;
    // A fixed count is checked exactly and ends the test.
    if (c.extra_frames >= 0) {
        EXPECT_EQ(extra, static_cast<std::size_t>(c.extra_frames));
        return;
    }
    // The plug-in's own tail: long enough that the ring-out dies away inside
    // it (below -80 dBFS at the end), short enough that it is still audible
    // in its first half.
    ASSERT_GT(extra, 4410u) << "a 0.9 feedback comb rings for longer than 0.1 s";
    float early = 0.0f;
    float last = 0.0f;
    // Only the frames past the input are scanned; each level is the louder of the two channels.
    for (std::size_t i = input_frames; i < audio.frames(); ++i) {
        const float level = std::max(std::fabs(audio.at(i, 0)), std::fabs(audio.at(i, 1)));
        // early covers the first half of the tail.
        if (i < input_frames + extra / 2) {
            early = std::max(early, level);
        }
        // last covers the final 441 frames, 10 ms at 44100 Hz.
        if (i >= audio.frames() - 441) {
            last = std::max(last, level);
        }
    }
    // 1e-3 is -60 dBFS and 1e-4 is -80 dBFS.
    EXPECT_GT(early, 1e-3f);
    EXPECT_LT(last, 1e-4f);
}

// The counts are seconds times 44100: 1.5 s gives 66150 frames and 0.25 s gives 11025; --tail 0
// drops the comb's reported tail, and default settings report none.
const TailCase tail_cases[] = {
    {"DefaultsHaveNoTail", {}, 0},
    {"RingingCombGetsItsReportedTail", ringing_comb, -1},
    {"TailZeroCutsTheRingOff", {"--set", "comb_mix=100", "--set", "comb_feedback=0.9", "--tail", "0"}, 0},
    {"TailInSeconds", {"--tail", "1.5"}, 66150},
    {"TailOverridesTheReportedOne", {"--set", "comb_mix=100", "--set", "comb_feedback=0.9", "--tail=0.25"}, 11025},
};

INSTANTIATE_TEST_SUITE_P(RenderCli, RenderCliTail, ::testing::ValuesIn(tail_cases),
                         [](const auto& test_info) { return test_info.param.name; });

// --- progress ------------------------------------------------------------------------------

TEST_F(RenderCli, ProgressOnRequestShowsTheTimeLeft) {
    const fs::path out = dir_ / "out.wav";
    const RunResult quiet = run({"-o", out.string()});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    // stderr is redirected to a file, so without --progress nothing appears.
    EXPECT_EQ(quiet.err, "") << "stderr is no terminal here: nothing unasked";

    // The four-second input plus one second of tail makes five seconds, 220500 frames.
    const RunResult r = run({"--progress", "--tail", "1", "-o", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // No terminal: one line per tenth, each with the time left.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 11) << r.err;
    // Without a terminal no line is redrawn in place with carriage returns.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\r'), 0) << r.err;
    // The final update reports 100% with no time left.
    EXPECT_NE(r.err.find("] 100%  ETA 0:00\n"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
    EXPECT_EQ(read_audio(out).frames(), 5u * 44100u) << "the tail counts towards the progress, and is rendered";
}

// --- an installed copy ------------------------------------------------------------------------

// A copy of the program outside the build tree (as scripts/demo.sh installs
// it in ~/.local/bin) hosts the plug-in installed for the user, found
// through HOME, in the format asked for.
struct InstalledCase {
    std::string name;
    std::vector<std::string> installed; // plug-in files placed under HOME
    std::vector<std::string> args;
    int exit_code;
    std::string mention; // in stderr, when failing
};

class RenderCliInstalled : public RenderCli, public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(RenderCliInstalled, HostsThePlugInInstalledForTheUser) {
    const InstalledCase& c = GetParam();
    const fs::path home = dir_ / "home";
    // The copy lives in HOME's .local/bin, outside the build tree.
    const fs::path program = home / ".local" / "bin" / "tessellgrove-render";
    fs::create_directories(program.parent_path());
    fs::copy_file(TESSELLGROVE_RENDER_EXE, program);
    // owner_all gives the owner read, write and execute, so the copy can be started.
    fs::permissions(program, fs::perms::owner_all);
    for (const std::string& file : c.installed) {
        fs::create_directories((home / file).parent_path());
        // Each listed path receives a copy of the built plug-in library, so only the formats named
        // in `installed` are present.
        fs::copy_file(TESSELLGROVE_PLUGIN_LIBRARY, home / file);
    }
    const char* old_home = std::getenv("HOME");
    const std::string saved = old_home != nullptr ? old_home : "";
    // start_program passes this process's environment, so HOME is changed here in the test process
    // and restored right after the run, before any check, so later tests see the original value.
    setenv("HOME", home.c_str(), 1);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--set", "mix=0%", "-o", (dir_ / "out.wav").string()});
    const RunResult r = run_program(program.string(), args, dir_);
    // A HOME that was unset before is unset again rather than left empty.
    if (old_home != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
        EXPECT_EQ(read_audio(dir_ / "out.wav").frames(), 4u * 44100u);
    } else {
        // The message names the plug-in path it looked for; HOME is dir_/home, so that path ends
        // as in the case's mention.
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    }
}

const std::string clap_file = ".clap/Tessellgrove.clap";
const std::string vst3_file = ".vst3/Tessellgrove.vst3/Contents/x86_64-linux/Tessellgrove.so";

// Each format finds its own file under HOME; when only the other format's file is installed, the
// run fails with exit code 1 and names where it looked.
const InstalledCase installed_cases[] = {
    {"Clap", {clap_file}, {}, 0, ""},
    {"Vst3", {vst3_file}, {"--format", "vst3"}, 0, ""},
    {"ClapMissing", {vst3_file}, {}, 1, "/home/.clap/Tessellgrove.clap"},
    {"Vst3Missing", {clap_file}, {"--format", "vst3"}, 1, "/home/.vst3/Tessellgrove.vst3/Contents/x86_64-linux"},
};

INSTANTIATE_TEST_SUITE_P(RenderCli, RenderCliInstalled, ::testing::ValuesIn(installed_cases),
                         [](const auto& test_info) { return test_info.param.name; });

} // namespace
} // namespace tessellgrove::render
