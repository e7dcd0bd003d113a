/*
 * Implements the size arithmetic of EditorSizeRange and the window-less editor. adjust snaps a
 * wanted size to a whole multiple of the base's reduced aspect step, and both scaled and allows go
 * through it. NoWindowEditor hands out handles that share its open counter and records each
 * notification only as a count.
 */
#include "plugin_kit/plugin/editor.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace plugin_kit {

namespace {

// Keeps the editor's open count up while it lives.
class NoWindowHandle final : public EditorHandle {
public:
    // The constructor raises the shared count and the destructor lowers it, so the count equals
    // the number of live handles; copying is deleted so that one increment is never undone twice.
    explicit NoWindowHandle(std::shared_ptr<uint32_t> open_count) noexcept : open_count_(std::move(open_count)) {
        ++*open_count_;
    }
    ~NoWindowHandle() override { --*open_count_; }
    NoWindowHandle(const NoWindowHandle&) = delete;
    NoWindowHandle& operator=(const NoWindowHandle&) = delete;

private:
    std::shared_ptr<uint32_t> open_count_;
};

} // namespace

EditorSize EditorSizeRange::adjust(EditorSize wanted) const noexcept {
    // For 900 x 600: the gcd is 300 and the step is 3 x 2; min_k is ceil(0.5 x 300) = 150 (450 x
    // 300) and max_k is floor(3 x 300) = 900 (2700 x 1800).
    const uint32_t step = std::gcd(base.width, base.height);
    // step is zero only when both base sides are zero.
    if (step == 0) {
        return base;
    }
    const uint32_t step_w = base.width / step;
    const uint32_t step_h = base.height / step;
    const auto min_k = static_cast<uint64_t>(std::ceil(min_scale * step));
    const auto max_k = static_cast<uint64_t>(std::floor(max_scale * step));
    // The largest multiple of the step that fits in both directions.
    const uint64_t k = std::clamp<uint64_t>(std::min(wanted.width / step_w, wanted.height / step_h), min_k,
                                            std::max(min_k, max_k));
    return {static_cast<uint32_t>(k * step_w), static_cast<uint32_t>(k * step_h)};
}

EditorSize EditorSizeRange::scaled(double factor) const noexcept {
    // A non-finite or non-positive factor falls back to 1. A factor of 1.001 rounds to 901 x 601,
    // which adjust snaps to k 300, giving 900 x 600.
    if (!std::isfinite(factor) || factor <= 0.0) {
        factor = 1.0;
    }
    factor = std::clamp(factor, min_scale, max_scale);
    // Rounded, so that 1.5 x 900 x 600 is 1350 x 900 exactly.
    return adjust({static_cast<uint32_t>(std::lround(factor * base.width)),
                   static_cast<uint32_t>(std::lround(factor * base.height))});
}

bool EditorSizeRange::allows(EditorSize size) const noexcept {
    const EditorSize adjusted = adjust(size);
    // A size is allowed exactly when adjust returns it unchanged.
    return adjusted.width == size.width && adjusted.height == size.height;
}

std::unique_ptr<EditorHandle> NoWindowEditor::spawn(const ParentWindow& parent) {
    (void)parent;
    return std::make_unique<NoWindowHandle>(open_count_);
}

bool NoWindowEditor::set_scale_factor(float factor) {
    // A refused factor leaves the stored one unchanged.
    if (!std::isfinite(factor) || factor <= 0.0f) {
        return false;
    }
    scale_factor_ = factor;
    return true;
}

void NoWindowEditor::param_value_changed(std::string_view id, float normalized) {
    (void)id;
    (void)normalized;
    ++value_change_count_;
}

void NoWindowEditor::param_modulation_changed(std::string_view id, float modulation_offset) {
    (void)id;
    (void)modulation_offset;
    ++modulation_change_count_;
}

void NoWindowEditor::param_values_changed() { ++values_changed_count_; }

} // namespace plugin_kit
