#pragma once
// Files the renderer writes (-o and --save-state), and what it may write to.
//
// A target path is looked at before anything is written:
//  - a new name or an existing regular file is replaced whole: the bytes go
//    to a temporary file created exclusively beside it, which is flushed to
//    disk and renamed over the target on commit. An existing file is thus
//    either replaced whole or left as it was. A replacement keeps the old
//    file's permission bits (and owner and group where the process may set
//    them); a new file gets 0666 less the umask, like any new file.
//  - a symbolic link is written through: the file it finally leads to is
//    replaced as above, beside itself, and the link stays a link. A link
//    that leads nowhere is refused.
//  - a FIFO or character device (a pipe, a terminal, /dev/stdout, /dev/null)
//    is written in place, never replaced. The bytes are first collected in
//    an anonymous temporary file and copied to it on commit, so every format
//    works (headers that are rewritten at the end included) and a reader
//    gets the complete file or, when the render fails, nothing.
//  - directories, block devices, sockets and read-only files are refused.
//
// While a temporary file exists beside a target, SIGINT, SIGTERM and SIGHUP
// remove it before the program ends (install_interrupt_cleanup). Outputs are
// opened, committed and discarded on the program's main thread, the one the
// signal handler runs on.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tessellgrove::render {

// Result of opening: the object, or a one-line message saying what failed.
template <typename T>
struct Opened {
    std::optional<T> value;
    std::string error;
};

// How a message names the kind of a file that is not a regular one:
// "a directory", "a FIFO", "a character device", ...
std::string file_kind_text(mode_t mode);

class OutputFile {
public:
    // Decides how `target_path` is written and opens the file the bytes go
    // to. The error says why, without naming the path.
    static Opened<OutputFile> create(const std::string& target_path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    // Discards the output unless `commit` succeeded.
    ~OutputFile();

    // The file to write: a seekable read-write descriptor, empty at first.
    int fd() const noexcept { return fd_; }
    // Writes all of `bytes` at the current position; the error says why not.
    std::optional<std::string> write(std::string_view bytes);
    // Flushes the file to disk and renames it over the target, or copies it
    // to a FIFO or device. On failure the output is discarded and an
    // existing target is as it was.
    std::optional<std::string> commit();

private:
    OutputFile() = default;
    void discard() noexcept;

    int fd_ = -1;            // the file written: temporary beside the target, or anonymous
    int device_fd_ = -1;     // the FIFO or device written in place on commit, or -1
    int slot_ = -1;          // cleanup slot holding temp_path_, or -1
    std::string temp_path_;  // temporary file beside the target, empty for a FIFO or device
    std::string final_path_; // the regular file replaced on commit
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of open
// outputs and then end the program as the signal would have. Signals the
// process ignores stay ignored. Called once, early in main().
void install_interrupt_cleanup();

} // namespace tessellgrove::render
