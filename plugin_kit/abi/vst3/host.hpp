#pragma once
// VST3 host context ABI: IHostApplication, what a host hands to
// IPluginBase::initialize. See base.hpp for how these declarations are
// written and checked.

#include "plugin_kit/abi/vst3/base.hpp"
#include "plugin_kit/abi/vst3/vst.hpp"

#include <cstddef>

namespace plugin_kit::vst3_abi {

inline constexpr Uid IHostApplication_iid = inline_uid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

struct IHostApplicationVtbl {
    PLUGIN_KIT_VST3_FUNKNOWN_ENTRIES;
    tresult (*get_name)(void* self, String128 name);
    tresult (*create_instance)(void* self, TUID cid, TUID iid, void** obj);
};

static_assert(sizeof(IHostApplicationVtbl) == 5 * sizeof(void*));
static_assert(offsetof(IHostApplicationVtbl, get_name) == 3 * sizeof(void*));

} // namespace plugin_kit::vst3_abi
