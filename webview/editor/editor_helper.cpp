// Where the editor helper program is looked for: beside the library (or
// program) that holds this code, as loaded and as resolved.

#include "webview/editor/page_link.hpp"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace webview {

namespace {

// Name of the helper program, beside the plug-in library.
constexpr std::string_view helper_name = "tessellgrove-editor";

// The directory part of `path` with its final slash, made absolute against
// the working directory; empty when that cannot be read.
std::string absolute_directory_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::string directory(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
    if (directory.empty() || directory.front() != '/') {
        std::error_code error;
        const std::filesystem::path cwd = std::filesystem::current_path(error);
        if (error) {
            return {};
        }
        directory = cwd.string() + "/" + directory;
    }
    return directory;
}

// The directories the helper is looked for in: the one of the path this
// library (or program) was loaded by, then the one of the file that path
// resolves to, each absolute. Taken while the library is loaded, before a
// host can change its working directory.
std::vector<std::string> helper_directories_at_load() noexcept {
    std::vector<std::string> directories;
    try {
        Dl_info info{};
        // Any function of this library names the file it was loaded from.
        if (::dladdr(reinterpret_cast<void*>(&find_editor_helper), &info) == 0 || info.dli_fname == nullptr ||
            *info.dli_fname == '\0') {
            return directories;
        }
        if (std::string directory = absolute_directory_of(info.dli_fname); !directory.empty()) {
            directories.push_back(std::move(directory));
        }
        if (char* real = ::realpath(info.dli_fname, nullptr)) {
            std::string directory = absolute_directory_of(real);
            std::free(real);
            if (!directory.empty() && (directories.empty() || directories.front() != directory)) {
                directories.push_back(std::move(directory));
            }
        }
    } catch (...) {
        // Out of memory while loading: no helper, the editor stays window-less.
    }
    return directories;
}

const std::vector<std::string> helper_directories = helper_directories_at_load();

} // namespace

std::optional<std::string> find_editor_helper() {
    for (const std::string& directory : helper_directories) {
        std::string path = directory + std::string(helper_name);
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace webview
