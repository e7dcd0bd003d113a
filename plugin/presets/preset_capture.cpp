// TessellgrovePreset::from_params: the one place the record reads the live
// parameter set.
#include "plugin/presets/tessellgrove_preset.hpp"

#include "plugin/params/tessellgrove_params.hpp"
#include "plugin/presets/preset_fields.hpp"

#include <variant>

namespace tessellgrove {
namespace {

// The current plain value of a parameter of the kind its row names.
struct PlainValue {
    const plugin_kit::Param& param;

    float get(float) const noexcept { return static_cast<const plugin_kit::FloatParam&>(param).value(); }
    std::int32_t get(std::int32_t) const noexcept { return static_cast<const plugin_kit::IntParam&>(param).value(); }
    bool get(bool) const noexcept { return static_cast<const plugin_kit::BoolParam&>(param).value(); }

    // An option index as stored in a record; an index outside the option
    // list (which the parameter set never holds) is stored as 0.
    std::uint8_t get(std::uint8_t) const noexcept {
        const auto& options = static_cast<const plugin_kit::EnumParam&>(param);
        const std::int32_t index = options.value();
        return (index >= 0 && static_cast<std::size_t>(index) < options.variants().size())
                   ? static_cast<std::uint8_t>(index)
                   : std::uint8_t{0};
    }
};

} // namespace

TessellgrovePreset TessellgrovePreset::from_params(const TessellgroveParams& params, std::string_view name) {
    TessellgrovePreset p;
    p.name = std::string(name);
    for (std::size_t i = 0; i < param_count; ++i) {
        const PlainValue value{params.param(i)};
        const preset_fields::FieldInfo& field = preset_fields::fields[param_table[i].preset.position];
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), std::string TessellgrovePreset::*>) {
                    p.*member = value.get(p.*member);
                }
            },
            field.member);
    }
    return p;
}

} // namespace tessellgrove
