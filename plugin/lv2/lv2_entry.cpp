// The LV2 library Tessellgrove-lv2.so: exports `lv2_descriptor` only (and
// `lv2ui_descriptor` for the editor). One plug-in, the same instance type the
// CLAP and VST3 entries create.

#include "plugin/identity/identity.hpp"
#include "plugin/lib/tessellgrove.hpp"
#include "plugin/lv2/lv2_bundle.hpp"
#include "plugin_kit/log/log.hpp"
#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/lv2/lv2_ui.hpp"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<plugin_kit::Plugin> create_instance() { return std::make_unique<tessellgrove::Tessellgrove>(); }

const LV2_Descriptor* plugin_descriptor() noexcept {
    // Built once, on the first call from any thread; kept until unload.
    static const LV2_Descriptor* descriptor = []() noexcept -> const LV2_Descriptor* {
        try {
            plugin_kit::init_logger(tessellgrove::identity::logger_name);
            return plugin_kit::lv2::make_descriptor(
                {std::string(tessellgrove::lv2::plugin_uri), std::string(tessellgrove::identity::version)},
                &create_instance);
        } catch (...) {
            return nullptr;
        }
    }();
    return descriptor;
}

const LV2UI_Descriptor* editor_descriptor() noexcept {
    static const LV2UI_Descriptor* descriptor = []() noexcept -> const LV2UI_Descriptor* {
        try {
            plugin_kit::init_logger(tessellgrove::identity::logger_name);
            return plugin_kit::lv2::make_ui_descriptor(std::string(tessellgrove::lv2::ui_uri), &create_instance);
        } catch (...) {
            return nullptr;
        }
    }();
    return descriptor;
}

} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return index == 0 ? editor_descriptor() : nullptr;
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? plugin_descriptor() : nullptr;
}
