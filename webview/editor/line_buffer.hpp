#pragma once
// Splits a byte stream into lines of bounded length, for both ends of the
// editor link. Every byte is looked at once, however the stream is cut into
// pieces, and a line longer than the limit is dropped as it arrives instead
// of being held whole: what the buffer holds is at most one partial line of
// `limit` bytes plus the complete lines of the last piece taken.
//
// Header-only so that the helper program, which links nothing of the
// plug-in, uses the same code. Not thread-safe; one owner.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

class LineBuffer {
public:
    // `limit`: the longest line kept, in bytes, without its line feed.
    explicit LineBuffer(std::size_t limit) noexcept : limit_(limit) {}

    // Takes the next piece of the stream. A line that grows past the limit
    // is dropped up to and including its line feed; `dropped_lines` counts
    // it once, when the drop starts. Throws only std::bad_alloc, with the
    // buffer left as it was before the line being added.
    void append(std::string_view bytes) {
        compact();
        while (!bytes.empty()) {
            const void* found = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t length =
                found == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
            if (dropping_) {
                // The rest of an overlong line: skipped, never stored.
                if (found == nullptr) {
                    return;
                }
                dropping_ = false;
            } else if (buffer_.size() - partial_ + length > limit_) {
                buffer_.resize(partial_);
                ++dropped_lines_;
                dropping_ = found == nullptr;
            } else {
                buffer_.append(bytes.data(), found == nullptr ? length : length + 1);
                if (found != nullptr) {
                    partial_ = buffer_.size();
                }
            }
            bytes.remove_prefix(found == nullptr ? length : length + 1);
        }
    }

    // The next complete line without its line feed; valid until the next
    // call of any method. Nothing when no complete line is waiting.
    std::optional<std::string_view> next_line() noexcept {
        if (start_ == partial_) {
            return std::nullopt;
        }
        const char* begin = buffer_.data() + start_;
        const auto* end = static_cast<const char*>(std::memchr(begin, '\n', partial_ - start_));
        const auto length = static_cast<std::size_t>(end - begin);
        start_ += length + 1;
        return std::string_view(begin, length);
    }

    // True when a complete line is waiting.
    bool has_line() const noexcept { return start_ != partial_; }
    // Bytes held: complete lines not yet taken and the partial line.
    std::size_t buffered() const noexcept { return buffer_.size() - start_; }
    // Overlong lines dropped so far.
    std::size_t dropped_lines() const noexcept { return dropped_lines_; }

private:
    // Moves the partial line to the front once every complete line is
    // taken, so the buffer never grows by lines already served; a large
    // allocation left behind by a long line is given back.
    void compact() noexcept {
        if (start_ == 0 || start_ != partial_) {
            return;
        }
        buffer_.erase(0, start_);
        partial_ -= start_;
        start_ = 0;
        if (buffer_.empty() && buffer_.capacity() > kept_capacity) {
            std::string().swap(buffer_);
        }
    }

    static constexpr std::size_t kept_capacity = 64 * 1024;

    std::size_t limit_;
    std::string buffer_;          // complete lines, then the partial line
    std::size_t start_ = 0;       // first byte not yet taken
    std::size_t partial_ = 0;     // first byte of the partial line
    bool dropping_ = false;       // inside an overlong line
    std::size_t dropped_lines_ = 0;
};

} // namespace webview
