#include "tools/render/state_file.hpp"

#include "plugin_kit/state/framing.hpp"
#include "tools/render/output_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessellgrove::render {
namespace {

// The largest state file worth reading: the largest text a plug-in's state
// loader takes, with CLAP's 8-byte length in front of it.
constexpr uint64_t max_state_file_size = plugin_kit::max_framed_state_size + 8;

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
};

std::string too_large(const std::string& path) {
    return "state file '" + path + "' is larger than a plug-in state may be (" +
           std::to_string(max_state_file_size) + " bytes)";
}

} // namespace

std::optional<std::string> load_state_file(const std::string& path, RenderHost& host) {
    const auto cannot_read = [&](const std::string& why) { return "cannot read state file '" + path + "': " + why; };
    // Only regular files are opened: opening a FIFO would wait for a writer,
    // and opening a device may act on it.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        return cannot_read(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return cannot_read("it is " + file_kind_text(st.st_mode) + ", not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > max_state_file_size) {
        return too_large(path);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return cannot_read(std::strerror(errno));
    }
    const FdCloser closer{fd};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return cannot_read("it changed while being opened");
    }
    // Read to the end, never more than the limit: the file may grow meanwhile.
    std::string bytes;
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return cannot_read(std::strerror(errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
        if (bytes.size() > max_state_file_size) {
            return too_large(path);
        }
    }
    if (!host.load_state(bytes)) {
        return "the plug-in refused the state in '" + path + "'";
    }
    return std::nullopt;
}

std::optional<std::string> save_state_file(const std::string& path, RenderHost& host) {
    const auto state = host.save_state();
    if (!state) {
        return "the plug-in saved no state";
    }
    auto output = OutputFile::create(path);
    std::optional<std::string> error = output.error.empty() ? std::nullopt : std::optional(output.error);
    if (!error) {
        error = output.value->write(*state);
    }
    if (!error) {
        error = output.value->commit();
    }
    if (error) {
        return "cannot write state file '" + path + "': " + *error;
    }
    return std::nullopt;
}

} // namespace tessellgrove::render
