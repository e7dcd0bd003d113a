#pragma once
// What the plug-in sends tessellgrove-editor, taken apart as it arrives:
// the header "page <bytes>", exactly that many bytes of page, then one
// script statement per line. Every byte is looked at once however the
// stream is cut, and nothing the plug-in claims makes this allocate without
// bound: a page above `max_page_bytes` is refused, a statement above
// `max_statement_bytes` is dropped as it arrives.
//
// Free of GTK so that it can be tested on its own.

#include "webview/editor/line_buffer.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace editor_host {

class PluginInput {
public:
    // "page " and a decimal count fit in far less.
    static constexpr std::size_t max_header_bytes = 32;
    static constexpr std::size_t max_page_bytes = std::size_t{64} << 20;
    // A preset list of a few hundred thousand entries still fits.
    static constexpr std::size_t max_statement_bytes = std::size_t{16} << 20;

    // Takes the next piece of the stream: calls `on_page(std::string&&)`
    // once the page is complete, then `on_statement(std::string_view)` for
    // every complete statement line, empty ones included. Returns an error
    // text when the stream is not what the plug-in sends; after that
    // nothing more is taken. Throws std::bad_alloc only.
    template <typename OnPage, typename OnStatement>
    const char* take(std::string_view bytes, OnPage&& on_page, OnStatement&& on_statement) {
        if (error_ != nullptr) {
            return error_;
        }
        if (!header_done_) {
            const std::size_t end = bytes.find('\n');
            const std::size_t length = end == std::string_view::npos ? bytes.size() : end;
            if (header_.size() + length > max_header_bytes) {
                return error_ = "the page header is too long";
            }
            header_.append(bytes.substr(0, length));
            if (end == std::string_view::npos) {
                return nullptr;
            }
            bytes.remove_prefix(end + 1);
            if (!parse_header()) {
                return error_;
            }
        }
        if (!page_done_) {
            const std::size_t length = std::min(bytes.size(), page_bytes_ - page_.size());
            page_.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            if (page_.size() < page_bytes_) {
                return nullptr;
            }
            page_done_ = true;
            on_page(std::move(page_));
            std::string().swap(page_);
        }
        statements_.append(bytes);
        while (const std::optional<std::string_view> statement = statements_.next_line()) {
            on_statement(*statement);
        }
        return nullptr;
    }

    // Statements dropped for their length so far.
    std::size_t dropped_statements() const noexcept { return statements_.dropped_lines(); }
    // Bytes held: the page so far, or statements not yet complete.
    std::size_t buffered() const noexcept { return header_.size() + page_.size() + statements_.buffered(); }

private:
    bool parse_header() {
        constexpr std::string_view prefix = "page ";
        const std::string_view header = header_;
        if (header.substr(0, prefix.size()) != prefix) {
            error_ = "expected the page first";
            return false;
        }
        const std::string_view count = header.substr(prefix.size());
        std::uint64_t bytes = 0;
        const auto [end, status] = std::from_chars(count.data(), count.data() + count.size(), bytes);
        if (count.empty() || status != std::errc() || end != count.data() + count.size()) {
            error_ = "the page header is not \"page <bytes>\"";
            return false;
        }
        if (bytes > max_page_bytes) {
            error_ = "the page is larger than 64 MiB: refused";
            return false;
        }
        page_bytes_ = static_cast<std::size_t>(bytes);
        header_done_ = true;
        std::string().swap(header_);
        // Room as the bytes arrive, not as claimed.
        page_.reserve(std::min<std::size_t>(page_bytes_, std::size_t{1} << 20));
        return true;
    }

    std::string header_;
    bool header_done_ = false;
    std::size_t page_bytes_ = 0;
    std::string page_;
    bool page_done_ = false;
    webview::LineBuffer statements_{max_statement_bytes};
    const char* error_ = nullptr;
};

} // namespace editor_host
