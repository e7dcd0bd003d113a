#include "tools/render/output_file.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessellgrove::render {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// Removal of temporary files on a fatal signal.
//
// The handler may only use async-signal-safe calls, so each temporary file's
// path is copied into a fixed slot before the file exists, and the slot is
// armed once it does. Creating and arming (and renaming and disarming)
// happen with the signals held back on the calling thread, so a signal sees
// either no file or an armed slot. A signal that lands on another thread
// (the plug-in's own) is handed to the main thread, which may be holding it
// back at that moment.

struct CleanupSlot {
    std::atomic<bool> armed{false}; // path names a temporary file of ours
    std::atomic<bool> taken{false}; // the slot belongs to an OutputFile
    std::array<char, PATH_MAX> path{};
};
static_assert(std::atomic<bool>::is_always_lock_free);

std::array<CleanupSlot, 4> cleanup_slots;
constexpr std::array<int, 3> cleanup_signals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_temporaries_and_reraise(int signal_number) {
    const int saved_errno = errno;
    const pid_t process = getpid();
    if (gettid() != process) {
        tgkill(process, process, signal_number);
        errno = saved_errno;
        return;
    }
    for (CleanupSlot& slot : cleanup_slots) {
        if (slot.armed.load(std::memory_order_acquire)) {
            unlink(slot.path.data());
        }
    }
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Blocked while this handler runs; delivered, with its default action,
    // as soon as it returns.
    raise(signal_number);
}

// Holds the cleanup signals back on this thread for its lifetime.
class SignalsHeld {
public:
    SignalsHeld() noexcept {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : cleanup_signals) {
            sigaddset(&held, s);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

int take_slot(const std::string& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (std::size_t i = 0; i < cleanup_slots.size(); ++i) {
        CleanupSlot& slot = cleanup_slots[i];
        bool expected = false;
        if (slot.taken.compare_exchange_strong(expected, true)) {
            std::memcpy(slot.path.data(), path.c_str(), path.size() + 1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_slot(int index) noexcept {
    if (index >= 0) {
        CleanupSlot& slot = cleanup_slots[static_cast<std::size_t>(index)];
        slot.armed.store(false, std::memory_order_release);
        slot.taken.store(false, std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------

// Six random letters and digits for a temporary file's name.
std::string random_suffix() {
    static std::mt19937_64 generator{(static_cast<uint64_t>(std::random_device{}()) << 32) ^
                                     static_cast<uint64_t>(getpid())};
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = alphabet[generator() % alphabet.size()];
    }
    return suffix;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file nobody can find by name, in the temporary directory, removed by
// the system when it is closed.
int open_anonymous_file() {
    std::error_code ec;
    std::filesystem::path directory = std::filesystem::temp_directory_path(ec);
    if (ec) {
        directory = "/tmp";
    }
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) {
        return fd;
    }
    // File systems without O_TMPFILE: an ordinary file, unlinked at once.
    std::string name = (directory / "tessellgrove-render-XXXXXX").string();
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
        unlink(name.c_str());
    }
    return named;
}

} // namespace

std::string file_kind_text(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
    }
}

Opened<OutputFile> OutputFile::create(const std::string& target_path) {
    const auto fail = [](std::string why) { return Opened<OutputFile>{std::nullopt, std::move(why)}; };

    struct stat target{};
    std::optional<struct stat> existing; // the regular file replaced, if any
    std::string real_path = target_path; // where that file is, links followed
    bool in_place = false;               // a FIFO or character device
    if (lstat(target_path.c_str(), &target) == 0) {
        if (S_ISLNK(target.st_mode)) {
            if (stat(target_path.c_str(), &target) != 0) {
                if (errno != ENOENT) {
                    return fail(errno_text(errno));
                }
                std::array<char, PATH_MAX> link{};
                const ssize_t length = readlink(target_path.c_str(), link.data(), link.size() - 1);
                const std::string destination(link.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
                return fail("it is a symbolic link to '" + destination + "', which does not exist");
            }
            if (S_ISREG(target.st_mode)) {
                char* resolved = realpath(target_path.c_str(), nullptr);
                if (resolved == nullptr) {
                    return fail(errno_text(errno));
                }
                real_path = resolved;
                std::free(resolved);
            }
        }
        if (S_ISREG(target.st_mode)) {
            // Refused even where the directory would allow the rename: a file
            // made read-only is one its owner means to keep.
            if ((target.st_mode & 0222) == 0) {
                return fail("it is read-only");
            }
            if (access(real_path.c_str(), W_OK) != 0) {
                const int error = errno;
                return fail(error == EACCES ? "it is read-only" : errno_text(error));
            }
            existing = target;
        } else if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode)) {
            in_place = true;
        } else if (S_ISDIR(target.st_mode)) {
            return fail("it is a directory");
        } else {
            return fail("it is " + file_kind_text(target.st_mode) +
                        "; only files, FIFOs and character devices are written");
        }
    } else if (errno != ENOENT) {
        return fail(errno_text(errno));
    }

    OutputFile output;
    if (in_place) {
        // Opening a FIFO waits for its reader, as a shell redirection does.
        output.device_fd_ = open(target_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (output.device_fd_ < 0) {
            return fail(errno_text(errno));
        }
        struct stat opened{};
        if (fstat(output.device_fd_, &opened) != 0 || (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode))) {
            return fail("it changed while being opened");
        }
        output.fd_ = open_anonymous_file();
        if (output.fd_ < 0) {
            return fail("cannot create a temporary file: " + errno_text(errno));
        }
        return {std::move(output), {}};
    }

    const std::filesystem::path final_path(real_path);
    std::filesystem::path directory = final_path.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    // Long names are shortened so the temporary name stays within NAME_MAX.
    const std::string stem = "." + final_path.filename().string().substr(0, 200) + ".tmp-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = (directory / (stem + random_suffix())).string();
        const int slot = take_slot(temp);
        int fd = -1;
        {
            const SignalsHeld held;
            fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0 && slot >= 0) {
                cleanup_slots[static_cast<std::size_t>(slot)].armed.store(true, std::memory_order_release);
            }
        }
        if (fd < 0) {
            const int error = errno;
            release_slot(slot);
            if (error == EEXIST) {
                continue;
            }
            return fail("cannot create a file in '" + directory.string() + "': " + errno_text(error));
        }
        output.fd_ = fd;
        output.slot_ = slot;
        output.temp_path_ = temp;
        output.final_path_ = final_path.string();
        break;
    }
    if (output.fd_ < 0) {
        return fail("cannot find a free temporary file name");
    }
    if (existing) {
        // The owner first: changing it may clear permission bits. Without the
        // right to give the file away, the replacement stays ours.
        if (fchown(output.fd_, existing->st_uid, existing->st_gid) != 0) {
            // not permitted: the replacement keeps this process's owner and group
        }
        if (fchmod(output.fd_, existing->st_mode & 0777) != 0) {
            return fail(errno_text(errno));
        }
    }
    return {std::move(output), {}};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), device_fd_(other.device_fd_), slot_(other.slot_), temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)) {
    other.fd_ = -1;
    other.device_fd_ = -1;
    other.slot_ = -1;
    other.temp_path_.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (device_fd_ >= 0) {
        close(device_fd_);
        device_fd_ = -1;
    }
    if (!temp_path_.empty()) {
        const SignalsHeld held;
        unlink(temp_path_.c_str());
        temp_path_.clear();
        release_slot(slot_);
        slot_ = -1;
    }
}

std::optional<std::string> OutputFile::write(std::string_view bytes) {
    if (!write_all(fd_, bytes.data(), bytes.size())) {
        return errno_text(errno);
    }
    return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
    const auto fail = [&](int error) {
        discard();
        return errno_text(error);
    };
    if (device_fd_ >= 0) {
        if (lseek(fd_, 0, SEEK_SET) != 0) {
            return fail(errno);
        }
        std::array<char, 1 << 16> buffer{};
        for (;;) {
            const ssize_t got = read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return fail(errno);
            }
            if (got == 0) {
                break;
            }
            if (!write_all(device_fd_, buffer.data(), static_cast<std::size_t>(got))) {
                return fail(errno);
            }
        }
        const int device = device_fd_;
        device_fd_ = -1;
        if (close(device) != 0 && errno != EINTR) {
            return fail(errno);
        }
        discard();
        return std::nullopt;
    }

    // On disk under the temporary name before the rename makes it visible
    // under the target's.
    if (fsync(fd_) != 0) {
        return fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        return fail(errno);
    }
    {
        const SignalsHeld held;
        if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
            const int error = errno;
            return fail(error);
        }
        temp_path_.clear();
        release_slot(slot_);
        slot_ = -1;
    }
    // The rename itself, on disk; a failure here loses nothing already written.
    std::filesystem::path directory = std::filesystem::path(final_path_).parent_path();
    const int directory_fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        fsync(directory_fd);
        close(directory_fd);
    }
    return std::nullopt;
}

void install_interrupt_cleanup() {
    for (const int s : cleanup_signals) {
        struct sigaction action{};
        action.sa_handler = remove_temporaries_and_reraise;
        sigemptyset(&action.sa_mask);
        for (const int other : cleanup_signals) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = SA_RESTART;
        struct sigaction previous{};
        sigaction(s, &action, &previous);
        if (previous.sa_handler == SIG_IGN) {
            sigaction(s, &previous, nullptr);
        }
    }
}

} // namespace tessellgrove::render
