/*
 * Converts parameter values between plain units and a normalised 0..1 scale, and turns them into
 * text and back. The range types do the mapping, and each parameter kind forwards its
 * preview_plain and preview_normalized to its range or, for bool, to a 0.5 threshold.
 * PlainParam<T>'s setters first store the unmodulated plain and normalised pair, then
 * update_effective derives the effective pair from it and the modulation offset. Every field is
 * its own atomic stored with relaxed order, so another thread can see one field of an update
 * before another. PlainParam is instantiated here for float, int32_t and bool.
 */
#include "plugin_kit/params/param.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace plugin_kit {

namespace {

// Limits a normalised value to 0..1; NaN becomes 0.
float clamp_unit(float n) noexcept {
    // NaN is tested first because std::clamp would pass NaN straight through.
    if (std::isnan(n)) {
        return 0.0f;
    }
    return std::clamp(n, 0.0f, 1.0f);
}

// Shortest decimal text that reads back to the same float (no locale).
std::string shortest_text(float value) {
    char buffer[64];
    // On failure the result is an empty string rather than partial text.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc{}) {
        return {};
    }
    return std::string(buffer, ptr);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    // Only A to Z are folded to lower case; other bytes must match exactly, and a length mismatch
    // fails at once.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

} // namespace

// --- ranges -----------------------------------------------------------------

float FloatRange::normalize(float plain) const noexcept {
    // The negated test also catches a NaN bound and an empty or inverted range, all of which map
    // to 0.
    if (std::isnan(plain) || !(max > min)) {
        return 0.0f;
    }
    const float c = std::clamp(plain, min, max);
    float n = (c - min) / (max - min);
    if (shape == Shape::Skewed) {
        // Skew raises the linear position to `factor`; with factor 2, the plain value halfway
        // through the range normalises to 0.25.
        n = std::pow(n, factor);
    }
    // The final clamp keeps the result inside 0..1 whatever `factor` is.
    return clamp_unit(n);
}

float FloatRange::unnormalize(float normalized) const noexcept {
    const float n = clamp_unit(normalized);
    float plain = min;
    if (shape == Shape::Skewed) {
        // This is the inverse of the skew: with factor 2, 0.25 becomes sqrt(0.25) = 0.5, halfway
        // through the range.
        plain = min + (max - min) * std::pow(n, 1.0f / factor);
    } else {
        plain = min + n * (max - min);
    }
    // Guards against the last float rounding step landing outside the range.
    return std::clamp(plain, min, max);
}

float IntRange::normalize(int32_t plain) const noexcept {
    // A range with no steps maps every value to 0.
    if (max <= min) {
        return 0.0f;
    }
    // Working in float avoids int32 overflow in max - min. A plain value outside the range is
    // clamped afterwards, for example 9 over 0..2 gives 4.5 and then 1.
    const float n = (static_cast<float>(plain) - static_cast<float>(min)) /
                    (static_cast<float>(max) - static_cast<float>(min));
    return clamp_unit(n);
}

int32_t IntRange::unnormalize(float normalized) const noexcept {
    const float steps = static_cast<float>(step_count());
    // The step count is scaled and rounded half away from zero, so over 0..4, 0.6 gives 2.4 and
    // steps to 2, while 0.625 gives 2.5 and steps to 3.
    const auto offset = static_cast<int64_t>(round_half_away(steps * clamp_unit(normalized)));
    // Summing in int64 cannot overflow. When max <= min there are no steps, so the result is min.
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{min} + offset, min, std::max(min, max)));
}

uint32_t IntRange::step_count() const noexcept {
    // The subtraction is done in int64 so the full int32 span, 4294967295 steps, still fits.
    return max > min ? static_cast<uint32_t>(int64_t{max} - int64_t{min}) : 0u;
}

// --- Param --------------------------------------------------------------------

Param::Param(ParamKind kind, std::string name, std::string unit, bool unit_in_value_text,
             float default_normalized) noexcept
    : unmodulated_normalized_(default_normalized),
      normalized_(default_normalized),
      kind_(kind),
      name_(std::move(name)),
      unit_(std::move(unit)),
      unit_in_value_text_(unit_in_value_text),
      default_normalized_(default_normalized) {}

std::string Param::normalized_value_to_string(float normalized, bool include_unit) const {
    // The text is built from the clamped value; the unit is added only when value_text does not
    // already contain it.
    std::string text = value_text(clamp_unit(normalized));
    if (include_unit && !unit_in_value_text_) {
        text += unit_;
    }
    return text;
}

// --- PlainParam ---------------------------------------------------------------

template <typename T>
PlainParam<T>::PlainParam(ParamKind kind, std::string name, std::string unit, bool unit_in_value_text,
                          T default_value, float default_normalized) noexcept
    : Param(kind, std::move(name), std::move(unit), unit_in_value_text, default_normalized),
      unmodulated_value_(default_value),
      value_(default_value),
      default_value_(default_value) {}

template <typename T>
void PlainParam<T>::set_plain_value(T plain) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        // Non-finite floats are ignored and leave the parameter unchanged.
        if (!std::isfinite(plain)) {
            return;
        }
    }
    // The plain value is kept as given, while its normalised form is clamped by the range. On
    // FloatParam 0..1, plain 2 stores value 2 and normalised 1.
    const float n = preview_normalized(plain);
    unmodulated_value_.store(plain, std::memory_order_relaxed);
    unmodulated_normalized_.store(n, std::memory_order_relaxed);
    update_effective(plain, n, modulation_offset_.load(std::memory_order_relaxed));
}

template <typename T>
void PlainParam<T>::set_normalized_value(float normalized) noexcept {
    // NaN is ignored. Any other input is clamped, and the plain value is derived from it, so this
    // path always stores an in-range plain.
    if (std::isnan(normalized)) {
        return;
    }
    const float n = clamp_unit(normalized);
    const T plain = preview_plain(n);
    unmodulated_value_.store(plain, std::memory_order_relaxed);
    unmodulated_normalized_.store(n, std::memory_order_relaxed);
    update_effective(plain, n, modulation_offset_.load(std::memory_order_relaxed));
}

template <typename T>
void PlainParam<T>::set_modulation_offset(float offset) noexcept {
    // A NaN offset counts as no modulation.
    if (std::isnan(offset)) {
        offset = 0.0f;
    }
    modulation_offset_.store(offset, std::memory_order_relaxed);
    update_effective(unmodulated_value_.load(std::memory_order_relaxed),
                     unmodulated_normalized_.load(std::memory_order_relaxed), offset);
}

template <typename T>
void PlainParam<T>::update_effective(T unmodulated_plain, float unmodulated_normalized, float offset) noexcept {
    if (offset == 0.0f) {
        // No modulation: the effective value is the stored one, unchanged
        // (a state load may have stored a plain value outside the range).
        value_.store(unmodulated_plain, std::memory_order_relaxed);
        normalized_.store(unmodulated_normalized, std::memory_order_relaxed);
        return;
    }
    // Over float 0..1, unmodulated 0.75 with offset 0.5 gives 1.25, clamped to 1, so the effective
    // plain is 1.
    const float n = clamp_unit(unmodulated_normalized + offset);
    value_.store(preview_plain(n), std::memory_order_relaxed);
    normalized_.store(n, std::memory_order_relaxed);
}

template <typename T>
double PlainParam<T>::plain_of_normalized(float normalized) const noexcept {
    // The plain value is widened to double, with bool reported as 1.0 or 0.0; IntParam 0..4 at 0.6
    // reports 2.0.
    const T plain = preview_plain(normalized);
    if constexpr (std::is_same_v<T, bool>) {
        return plain ? 1.0 : 0.0;
    } else {
        return static_cast<double>(plain);
    }
}

template <typename T>
float PlainParam<T>::normalized_of_plain(double plain) const noexcept {
    if constexpr (std::is_same_v<T, bool>) {
        // For bool, any plain value above 0.5 counts as on.
        return preview_normalized(plain > 0.5);
    } else if constexpr (std::is_same_v<T, float>) {
        // The value is limited to float's finite range before it is narrowed, so infinities become
        // the extremes and the range then clamps them.
        const double limited = std::clamp(plain, static_cast<double>(std::numeric_limits<float>::lowest()),
                                          static_cast<double>(std::numeric_limits<float>::max()));
        return preview_normalized(static_cast<float>(limited));
    } else {
        // The value is clamped to int32 and rounded, so 2.6 becomes 3, which is 0.75 over steps
        // 0..4.
        const double rounded = std::round(std::clamp(plain, -2147483648.0, 2147483647.0));
        return preview_normalized(static_cast<int32_t>(rounded));
    }
}

// The member templates are defined only in this file, so these three are the only T values that
// link.
template class PlainParam<float>;
template class PlainParam<int32_t>;
template class PlainParam<bool>;

// --- FloatParam ---------------------------------------------------------------

FloatParam::FloatParam(std::string name, float default_value, FloatRange range, FloatParamOptions options)
    : PlainParam(ParamKind::Float, std::move(name), std::move(options.unit), options.unit_in_value_text,
                 default_value, range.normalize(default_value)),
      range_(range),
      value_to_string_(std::move(options.value_to_string)),
      string_to_value_(std::move(options.string_to_value)) {}

float FloatParam::preview_plain(float normalized) const noexcept {
    return range_.unnormalize(normalized);
}

float FloatParam::preview_normalized(float plain) const noexcept {
    return range_.normalize(plain);
}

std::string FloatParam::plain_value_to_string(float plain, bool include_unit) const {
    // With no custom formatter, the text is the shortest form that reads back to the same float.
    std::string text = value_to_string_ ? value_to_string_(plain) : shortest_text(plain);
    if (include_unit && !unit_in_value_text()) {
        text += unit();
    }
    return text;
}

std::string FloatParam::value_text(float normalized) const {
    return plain_value_to_string(preview_plain(normalized), false);
}

std::optional<float> FloatParam::string_to_normalized_value(std::string_view text) const {
    std::optional<float> plain;
    // A custom parser gets the untrimmed text with the unit still on it.
    if (string_to_value_) {
        plain = string_to_value_(text);
    } else {
        text = trim_white_space(text);
        const std::string_view suffix = unit();
        // Every trailing copy of the unit is removed, so with unit "%" the text "50%%" becomes
        // "50".
        while (!suffix.empty() && text.ends_with(suffix)) {
            text.remove_suffix(suffix.size());
        }
        plain = parse_decimal_float(text);
    }
    // Non-finite input is rejected, while a finite value outside the range is clamped by
    // normalize.
    if (!plain || !std::isfinite(*plain)) {
        return std::nullopt;
    }
    return preview_normalized(*plain);
}

// --- IntParam -----------------------------------------------------------------

IntParam::IntParam(std::string name, int32_t default_value, IntRange range, IntParamOptions options)
    : PlainParam(ParamKind::Int, std::move(name), std::move(options.unit), false, default_value,
                 range.normalize(default_value)),
      range_(range) {}

int32_t IntParam::preview_plain(float normalized) const noexcept {
    return range_.unnormalize(normalized);
}

float IntParam::preview_normalized(int32_t plain) const noexcept {
    return range_.normalize(plain);
}

std::string IntParam::value_text(float normalized) const {
    return format_int(preview_plain(normalized));
}

std::optional<float> IntParam::string_to_normalized_value(std::string_view text) const {
    text = trim_white_space(text);
    const std::string_view suffix = unit();
    // As with floats, every trailing copy of the unit is removed before parsing.
    while (!suffix.empty() && text.ends_with(suffix)) {
        text.remove_suffix(suffix.size());
    }
    const std::optional<int32_t> plain = parse_decimal_int32(text);
    if (!plain) {
        return std::nullopt;
    }
    // An out-of-range integer is clamped rather than rejected, so "9" over 0..4 gives 1.
    return preview_normalized(*plain);
}

// --- BoolParam ----------------------------------------------------------------

BoolParam::BoolParam(std::string name, bool default_value)
    : PlainParam(ParamKind::Bool, std::move(name), std::string{}, false, default_value,
                 default_value ? 1.0f : 0.0f) {}

bool BoolParam::preview_plain(float normalized) const noexcept {
    return normalized > 0.5f; // 0.5 itself (and NaN) is off
}

float BoolParam::preview_normalized(bool plain) const noexcept {
    return plain ? 1.0f : 0.0f;
}

std::string BoolParam::value_text(float normalized) const {
    return preview_plain(normalized) ? "On" : "Off";
}

// This always yields a value: anything other than on or true, in any ASCII case, is off, so "yes"
// gives 0.
std::optional<float> BoolParam::string_to_normalized_value(std::string_view text) const {
    text = trim_white_space(text);
    const bool on = equals_ignoring_ascii_case(text, "on") || equals_ignoring_ascii_case(text, "true");
    return on ? 1.0f : 0.0f;
}

// --- EnumParam ----------------------------------------------------------------

EnumParam::EnumParam(std::string name, int32_t default_index, std::vector<std::string> variants)
    : PlainParam(ParamKind::Enum, std::move(name), std::string{}, false, default_index,
                 IntRange{0, static_cast<int32_t>(variants.size()) - 1}.normalize(default_index)),
      variants_(std::move(variants)),
      range_{0, static_cast<int32_t>(variants_.size()) - 1} {}

// range_ spans indices 0 to n - 1, so over three variants, 0.5 picks index 1.
int32_t EnumParam::preview_plain(float normalized) const noexcept {
    return range_.unnormalize(normalized);
}

float EnumParam::preview_normalized(int32_t plain) const noexcept {
    return range_.normalize(plain);
}

std::string EnumParam::value_text(float normalized) const {
    const int32_t index = preview_plain(normalized);
    // This is the case with no variants, where the index falls back to 0 and empty text is
    // returned.
    if (index < 0 || static_cast<std::size_t>(index) >= variants_.size()) {
        return {};
    }
    return variants_[static_cast<std::size_t>(index)];
}

std::optional<float> EnumParam::string_to_normalized_value(std::string_view text) const {
    text = trim_white_space(text);
    // Matching is exact and case-sensitive after trimming, and with duplicate names the first one
    // wins. "C" of three variants gives index 2, which is 1.0.
    const auto it = std::find(variants_.begin(), variants_.end(), text);
    if (it == variants_.end()) {
        return std::nullopt;
    }
    return preview_normalized(static_cast<int32_t>(it - variants_.begin()));
}

} // namespace plugin_kit
