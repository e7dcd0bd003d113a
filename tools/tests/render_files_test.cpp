// What tessellgrove-render does with paths that are more than a new file
// name: links, FIFOs, device nodes, read-only files and directories as its
// outputs or its state input, and an output whose render is interrupted.
// The built program is run on each, as a user would.

#include "plugin_kit/state/framing.hpp"
#include "tools/tests/cli_support.hpp"
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tessellgrove::render {
namespace {

namespace fs = std::filesystem;
using cli_support::read_file;
using cli_support::RunResult;

// Frames of the built-in signal at its default rate: 4 seconds.
constexpr sf_count_t signal_frames = 4 * 44100;
// Contents written into targets that a refused or interrupted run must leave untouched; the
// expectations compare files against it byte for byte.
const std::string previous = "previous render, not to be lost\n";

// Lists one directory level, including dot files such as the program's temporary files, and sorts
// the names so that lists compare equal regardless of directory order.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The permissions are set after writing, so a file can be filled first and then made read-only
// (0444), and its mode does not depend on the umask.
void write_text(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// Uses lstat so that a symlink, FIFO or device node is described itself rather than what it leads
// to. A failure is recorded without stopping the test, and a zeroed struct is returned.
struct stat lstat_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The umask can only be read by setting it, so the old value is put back at once.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The built-in signal's render, as a 2-channel WAV file.
void expect_rendered_wav(const fs::path& path) {
    // sf_open fills info with the channel and frame counts, so the file can be closed before they
    // are checked. The ASSERT returns only from this helper.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, signal_frames);
}

// A device node; the reason it cannot be had here, or empty.
std::string make_node(const fs::path& path, mode_t type, dev_t device) {
    // mknod usually needs privileges; a refusal is returned as the reason to skip the case.
    if (mknod(path.c_str(), type | 0666, device) != 0) {
        return "mknod refused: " + std::string(std::strerror(errno));
    }
    // Opening the character node shows whether devices work on this filesystem at all. Block nodes
    // are not opened, because their case only checks that the program refuses them.
    if (S_ISCHR(type)) {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) {
            return "device nodes do not work in " + path.parent_path().string() + ": " + std::strerror(errno);
        }
        close(fd);
    }
    return {};
}

// How a case drives the program.
enum class Drive {
    Wait,      // run it to the end
    ReadFifo,  // read the FIFO "out.wav" into "from-fifo.wav" while it runs
    Interrupt, // send `signal` once its temporary file for "out.wav" exists
};

// One row of the parameterised test. The fields are in the order the aggregate initialisers in
// file_cases give them.
struct FileCase {
    std::string name;
    // Makes the files the case starts from; returns why the case cannot
    // run on this system, or nothing.
    std::function<std::string(const fs::path& dir)> prepare;
    std::vector<std::string> args; // "%x" stands for the path of x in the test directory
    int status;                    // as a shell reports it: the exit code, or 128 + the signal
    std::string message;           // in the one line on stderr; empty: nothing on stderr
    // Runs after the status, stderr and directory checks, for every case, with the test directory.
    std::function<void(const fs::path& dir)> expect;
    Drive drive = Drive::Wait;
    int signal = 0;
};

// Makes gtest print a failing parameter by its name.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class RenderFiles : public ::testing::TestWithParam<FileCase> {
protected:
    // mkdtemp rewrites the XXXXXX in place, giving each case a fresh directory, so listing sees
    // only that case's files.
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "tessellgrove-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // The error_code overload keeps teardown from throwing on leftovers the case created.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // For example, "%out.wav" becomes dir_/out.wav; arguments without the leading % are passed
    // unchanged.
    std::vector<std::string> arguments() const {
        std::vector<std::string> args;
        for (const std::string& a : GetParam().args) {
            args.push_back(a.starts_with("%") ? (dir_ / a.substr(1)).string() : a);
        }
        return args;
    }

    RunResult run_reading_fifo(const std::vector<std::string>& args) const {
        const fs::path fifo = dir_ / "out.wav";
        // Both ends are held open by the test while the program runs, so the
        // reader neither waits for a writer nor sees the end early, whatever
        // the program does with the path.
        const int read_fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // Opening the write end without O_NONBLOCK succeeds immediately, because a reader is
        // already open.
        const int hold_fd = read_fd >= 0 ? open(fifo.c_str(), O_WRONLY) : -1;
        // Clearing O_NONBLOCK makes later reads wait for data instead of failing with EAGAIN when
        // the pipe is momentarily empty.
        if (read_fd < 0 || hold_fd < 0 || fcntl(read_fd, F_SETFL, 0) != 0) {
            ADD_FAILURE() << "cannot open both ends of " << fifo << ": " << std::strerror(errno);
            return {};
        }
        std::string bytes;
        // Draining the FIFO while the program runs keeps the program from stalling once the pipe's
        // buffer is full.
        std::thread reader([&] {
            char buffer[1 << 16];
            // read returns 0 only when no writer remains, which happens only after hold_fd is
            // closed below.
            for (ssize_t n; (n = read(read_fd, buffer, sizeof buffer)) > 0;) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
        });
        RunResult r = cli_support::run_program(TESSELLGROVE_RENDER_EXE, args, dir_);
        // hold_fd must be closed before join; otherwise the reader never sees end of file and join
        // waits forever.
        close(hold_fd);
        reader.join();
        close(read_fd);
        // Saved as a file so that the case's expect can open the collected bytes with libsndfile.
        write_text(dir_ / "from-fifo.wav", bytes);
        return r;
    }

    // Polls every 5 ms, for up to 60 s, for a name beginning ".out.wav.tmp-" in the test
    // directory, then sends the signal even if none appeared. Any failure is already recorded at
    // that point.
    RunResult run_interrupted(const std::vector<std::string>& args, int signal) const {
        const pid_t pid = cli_support::start_program(TESSELLGROVE_RENDER_EXE, args, dir_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : listing(dir_)) {
                seen = seen || name.starts_with(".out.wav.tmp-");
            }
            if (!seen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(seen) << "no temporary file appeared beside the output";
        // Guards against kill with a pid of 0 or -1, which would signal the test's own process
        // group or every process it may signal.
        if (pid > 0) {
            kill(pid, signal);
        }
        // Collects the exit status or terminating signal together with the program's stderr.
        return cli_support::finish_program(pid, dir_);
    }

    fs::path dir_;
};

TEST_P(RenderFiles, DoesWhatTheTargetAllows) {
    const FileCase& c = GetParam();
    if (c.prepare) {
        // A non-empty reason from prepare skips the case instead of failing it.
        if (const std::string why = c.prepare(dir_); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    // Taken after prepare, so that a failed run must leave exactly the prepared files, with no
    // temporary file left behind.
    const auto before = listing(dir_);
    const std::vector<std::string> args = arguments();
    const RunResult r = c.drive == Drive::ReadFifo    ? run_reading_fifo(args)
                        : c.drive == Drive::Interrupt ? run_interrupted(args, c.signal)
                                                      : cli_support::run_program(TESSELLGROVE_RENDER_EXE, args, dir_);
    // For example, a run ended by SIGINT (signal 2) gives 130, the value the SIGINT cases expect.
    const int status = r.signal != 0 ? 128 + r.signal : r.exit_code;
    EXPECT_EQ(status, c.status) << r.err;
    if (c.message.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        // Exactly one newline means the error came as a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "'" << c.message << "' missing from: " << r.err;
    }
    // The FIFO case is exempt because run_reading_fifo itself adds from-fifo.wav to the directory.
    if (c.status != 0 && c.drive != Drive::ReadFifo) {
        EXPECT_EQ(listing(dir_), before) << "a failed run changed the directory";
    }
    c.expect(dir_);
}

const std::vector<FileCase> file_cases = {
    {"NewFileGetsTheUmaskMode", nullptr, {"-o", "%out.wav"}, 0, "",
     [](const fs::path& dir) {
         expect_rendered_wav(dir / "out.wav");
         // & 07777 drops the file-type bits. With a umask of 022 the expected mode is 0666 & ~022
         // = 0644.
         EXPECT_EQ(lstat_of(dir / "out.wav").st_mode & 07777, 0666 & ~current_umask());
         EXPECT_EQ(listing(dir), std::vector<std::string>{"out.wav"});
     }},
    {"SymlinkIsWrittenThroughAndStaysALink",
     [](const fs::path& dir) {
         fs::create_directory(dir / "takes");
         write_text(dir / "takes" / "real.wav", previous, 0640);
         // A relative link target resolves against the link's directory, so it leads to
         // takes/real.wav.
         fs::create_symlink("takes/real.wav", dir / "out.wav");
         return std::string();
     },
     {"-o", "%out.wav"}, 0, "",
     [](const fs::path& dir) {
         ASSERT_TRUE(fs::is_symlink(dir / "out.wav"));
         EXPECT_EQ(fs::read_symlink(dir / "out.wav"), "takes/real.wav");
         expect_rendered_wav(dir / "takes" / "real.wav");
         // The output keeps the mode of the file it replaced (0640), not the umask default.
         EXPECT_EQ(lstat_of(dir / "takes" / "real.wav").st_mode & 07777, 0640u); // the replaced file's mode
         EXPECT_EQ(listing(dir / "takes"), std::vector<std::string>{"real.wav"});
         // Neither directory may hold a temporary file after the write through the link.
         EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.wav", "takes"}));
     }},
    {"StateSymlinkIsWrittenThrough",
     [](const fs::path& dir) {
         write_text(dir / "real.state", previous);
         fs::create_symlink("real.state", dir / "link.state");
         return std::string();
     },
     {"--save-state", "%link.state", "-o", "%out.wav"}, 0, "",
     [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "link.state"));
         // The key shows that new state replaced the old text in the link's target.
         EXPECT_NE(read_file(dir / "real.state").find("\"params\""), std::string::npos);
         EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.state", "out.wav", "real.state"}));
     }},
    {"DanglingSymlinkIsRefused",
     [](const fs::path& dir) {
         // The link leads nowhere; the program must neither follow it to create elsewhere.wav nor
         // replace the link.
         fs::create_symlink("elsewhere.wav", dir / "out.wav");
         return std::string();
     },
     {"-o", "%out.wav"}, 1, "'elsewhere.wav', which does not exist",
     [](const fs::path& dir) {
         EXPECT_TRUE(fs::is_symlink(dir / "out.wav"));
         EXPECT_FALSE(fs::exists(dir / "elsewhere.wav"));
     }},
    {"FifoIsWrittenInPlace",
     [](const fs::path& dir) {
         // A filesystem that refuses FIFOs skips the case.
         return mkfifo((dir / "out.wav").c_str(), 0644) == 0 ? std::string() : "mkfifo refused";
     },
     {"-o", "%out.wav"}, 0, "",
     [](const fs::path& dir) {
         EXPECT_TRUE(S_ISFIFO(lstat_of(dir / "out.wav").st_mode));
         // from-fifo.wav holds every byte the reader thread drained from the FIFO.
         expect_rendered_wav(dir / "from-fifo.wav"); // complete, header included
     },
     Drive::ReadFifo},
    {"CharacterDeviceIsWrittenNotReplaced",
     [](const fs::path& dir) { return make_node(dir / "out.wav", S_IFCHR, makedev(1, 3)); }, // as /dev/null
     {"-o", "%out.wav", "--save-state", "%out.wav"}, 0, "",
     [](const fs::path& dir) {
         // Both the audio and the state are written to the same node.
         const struct stat st = lstat_of(dir / "out.wav");
         EXPECT_TRUE(S_ISCHR(st.st_mode));
         // An unchanged device number shows the node was written to rather than replaced by a
         // regular file.
         EXPECT_EQ(st.st_rdev, makedev(1, 3));
         EXPECT_EQ(listing(dir), std::vector<std::string>{"out.wav"});
     }},
    {"BlockDeviceIsRefused",
     [](const fs::path& dir) { return make_node(dir / "out.wav", S_IFBLK, makedev(7, 250)); },
     {"-o", "%out.wav"}, 1, "it is a block device",
     [](const fs::path& dir) {
         const struct stat st = lstat_of(dir / "out.wav");
         EXPECT_TRUE(S_ISBLK(st.st_mode));
         // The node is left as it was.
         EXPECT_EQ(st.st_rdev, makedev(7, 250));
     }},
    {"ReadOnlyFileIsRefused",
     [](const fs::path& dir) {
         write_text(dir / "out.wav", previous, 0444);
         return std::string();
     },
     {"-o", "%out.wav"}, 1, "out.wav': it is read-only",
     [](const fs::path& dir) {
         EXPECT_TRUE(read_file(dir / "out.wav") == previous) << "the old file was changed";
         // The refusal leaves the mode alone as well as the contents.
         EXPECT_EQ(lstat_of(dir / "out.wav").st_mode & 07777, 0444u);
     }},
    {"ReadOnlyStateFileIsRefused",
     [](const fs::path& dir) {
         write_text(dir / "saved.state", previous, 0444);
         return std::string();
     },
     {"--save-state", "%saved.state", "-o", "%out.wav"}, 1, "saved.state': it is read-only",
     [](const fs::path& dir) { EXPECT_TRUE(read_file(dir / "saved.state") == previous) << "the old file was changed"; }},
    {"DirectoryAsStateOutputIsRefused",
     [](const fs::path& dir) {
         // An empty directory; after the run it must still be empty.
         fs::create_directory(dir / "states");
         return std::string();
     },
     {"--save-state", "%states", "-o", "%out.wav"}, 1, "states': it is a directory",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_empty(dir / "states")); }},
    {"InterruptLeavesTheTargetAndNoTemporaryFile",
     [](const fs::path& dir) {
         write_text(dir / "out.wav", previous);
         return std::string();
     },
     {"--sample-rate", "768000", "--block", "1", "-o", "%out.wav"}, 128 + SIGINT, "",
     [](const fs::path& dir) { EXPECT_TRUE(read_file(dir / "out.wav") == previous) << "the old file was changed"; },
     Drive::Interrupt, SIGINT},
    {"TerminateLeavesNoTemporaryFile", nullptr, {"--sample-rate", "768000", "--block", "1", "-o", "%out.wav"},
     128 + SIGTERM, "", [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "out.wav")); }, Drive::Interrupt,
     SIGTERM},
    {"StateFromFifoIsRefused",
     [](const fs::path& dir) {
         return mkfifo((dir / "in.state").c_str(), 0644) == 0 ? std::string() : "mkfifo refused";
     },
     {"--state", "%in.state", "-o", "%out.wav"}, 1, "in.state': it is a FIFO, not a regular file",
     [](const fs::path&) {}},
    {"StateFromDirectoryIsRefused",
     [](const fs::path& dir) {
         fs::create_directory(dir / "in.state");
         return std::string();
     },
     {"--state", "%in.state", "-o", "%out.wav"}, 1, "in.state': it is a directory, not a regular file",
     [](const fs::path&) {}},
    {"StateFromDeviceIsRefused", nullptr, {"--state", "/dev/zero", "-o", "%out.wav"}, 1,
     "'/dev/zero': it is a character device, not a regular file", [](const fs::path&) {}},
    {"StateLargerThanAnyStateIsRefused",
     [](const fs::path& dir) {
         // Sparse: one byte more than the largest framed state.
         write_text(dir / "big.state", "");
         // resize_file pads the empty file with zero bytes, so the refusal can rest only on the
         // file's size, not on its contents.
         fs::resize_file(dir / "big.state", plugin_kit::max_framed_state_size + 8 + 1);
         return std::string();
     },
     {"--state", "%big.state", "-o", "%out.wav"}, 1, "big.state' is larger than a plug-in state may be",
     [](const fs::path&) {}},
    {"InputDirectoryIsNamedAsSuch",
     [](const fs::path& dir) {
         // A directory given as the input.
         fs::create_directory(dir / "in.wav");
         return std::string();
     },
     {"-i", "%in.wav", "-o", "%out.wav"}, 1, "in.wav': it is a directory", [](const fs::path&) {}},
};

// Each case's name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(RenderCli, RenderFiles, ::testing::ValuesIn(file_cases),
                         [](const auto& test_info) { return test_info.param.name; });

} // namespace
} // namespace tessellgrove::render
