// The CLAP plug-in factory: one descriptor, one plug-in class.

#include "plugin_kit/clap/clap_adapter.hpp"
#include "plugin_kit/clap/clap_internal.hpp"

#include "plugin_kit/log/log.hpp"
#include "plugin_kit/params/host_info.hpp"
#include "plugin_kit/params/param_id.hpp"
#include "plugin_kit/plugin/denormals.hpp"
#include "plugin_kit/state/framing.hpp"
#include "plugin_kit/state/state.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plugin_kit {

using namespace clap_abi;
using clap_detail::copy_text;
using clap_detail::equals;

// ============================================================================
// Factory
// ============================================================================

ClapPluginFactory::ClapPluginFactory(ClapPluginInfo info, PluginCreateFn create) noexcept
    : info_(std::move(info)),
      create_(create),
      record_{{&ClapPluginFactory::get_plugin_count, &ClapPluginFactory::get_plugin_descriptor,
               &ClapPluginFactory::create_plugin},
              this} {}

// A host asks for a factory by its id string, and only the plug-in factory id gets an answer. Any
// other id gets nullptr, and so does a null id, since `equals` rejects null.
const void* ClapPluginFactory::get_factory(const char* factory_id) const noexcept {
    return equals(factory_id, CLAP_PLUGIN_FACTORY_ID) ? factory() : nullptr;
}

// This turns the C table pointer the host passes back into its C++ owner. `Record` begins with the
// `clap_plugin_factory` table and then holds `owner`, so the table's address is also the Record's
// address.
ClapPluginFactory* ClapPluginFactory::from(const clap_plugin_factory* factory) noexcept {
    if (factory == nullptr) {
        return nullptr;
    }
    // `factory` is the first member of a Record (standard layout).
    return reinterpret_cast<const Record*>(factory)->owner;
}

// `call_once` builds the descriptor exactly once, even when several threads ask at the same
// moment. Callers that lose the race wait until it is filled, so every caller gets a finished
// descriptor whose text pointers no longer move.
const clap_plugin_descriptor* ClapPluginFactory::descriptor() noexcept {
    std::call_once(descriptor_once_, [this] { build_descriptor(); });
    return &descriptor_;
}

// The identity texts are copied into owned strings, so the `const char*` fields of `descriptor_`
// point at storage that lives as long as the factory rather than into `info_`.
void ClapPluginFactory::build_descriptor() {
    // A zero byte inside an identity text would silently cut it short in
    // every host; that is a build mistake, not a runtime condition.
    const std::pair<std::string_view, const char*> texts[] = {
        {info_.id, "CLAP_ID"},       {info_.name, "NAME"},       {info_.vendor, "VENDOR"},
        {info_.url, "URL"},          {info_.version, "VERSION"}, {info_.description, "CLAP_DESCRIPTION"},
    };
    // The loop below fills indices 0 to 5 in the order id, name, vendor, url, version,
    // description. The descriptor fields below read `texts_` by those same indices, so the two
    // orders must stay matched.
    for (size_t i = 0; i < texts_.size(); ++i) {
        // A `string_view` carries its own length, so `find` sees an embedded zero. For example,
        // "Gain\0X" has length 6, but a C reader stops after "Gain".
        if (texts[i].first.find('\0') != std::string_view::npos) {
            std::fprintf(stderr, "`%s` contained null bytes\n", texts[i].second);
            std::abort();
        }
        texts_[i] = std::string(texts[i].first);
    }
    // All feature strings are stored before any `c_str()` is taken. No later growth of
    // `feature_texts_` can then move a string that a pointer already refers to.
    feature_texts_.assign(info_.features.begin(), info_.features.end());
    for (const std::string& f : feature_texts_) {
        feature_ptrs_.push_back(f.c_str());
    }
    // CLAP reads the feature list as a null-terminated array of C strings. With no features, the
    // array holds just this nullptr.
    feature_ptrs_.push_back(nullptr);

    descriptor_.clap_version = CLAP_VERSION_1_2_2;
    descriptor_.id = texts_[0].c_str();
    descriptor_.name = texts_[1].c_str();
    descriptor_.vendor = texts_[2].c_str();
    descriptor_.url = texts_[3].c_str();
    descriptor_.manual_url = nullptr;
    descriptor_.support_url = nullptr;
    descriptor_.version = texts_[4].c_str();
    descriptor_.description = texts_[5].c_str();
    descriptor_.features = feature_ptrs_.data();
}

// The count is always 1. Calling `descriptor()` here builds it at the host's first query, so a bad
// identity text aborts at that point.
uint32_t ClapPluginFactory::get_plugin_count(const clap_plugin_factory* factory) noexcept {
    ClapPluginFactory* self = from(factory);
    if (self == nullptr) {
        return 0;
    }
    self->descriptor();
    return 1;
}

const clap_plugin_descriptor* ClapPluginFactory::get_plugin_descriptor(const clap_plugin_factory* factory,
                                                                       uint32_t index) noexcept {
    ClapPluginFactory* self = from(factory);
    if (self == nullptr) {
        return nullptr;
    }
    const clap_plugin_descriptor* desc = self->descriptor();
    // Only index 0 exists. Index 1 or higher returns nullptr, even though the descriptor has been
    // built.
    return index == 0 ? desc : nullptr;
}

const clap_plugin* ClapPluginFactory::create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                                    const char* plugin_id) noexcept {
    ClapPluginFactory* self = from(factory);
    if (self == nullptr) {
        return nullptr;
    }
    const clap_plugin_descriptor* desc = self->descriptor();
    // Byte for byte including the terminating zero: a prefix or an extension
    // of the id is another plug-in.
    if (plugin_id == nullptr || std::strcmp(plugin_id, desc->id) != 0) {
        return nullptr;
    }
    // A null host or an incompatible CLAP version is refused before the plug-in's factory function
    // runs.
    if (host == nullptr || !clap_version_is_compatible(host->clap_version)) {
        return nullptr;
    }
    // No exception may leave this `noexcept` C callback, because that would call `std::terminate`.
    // A throwing factory function or constructor is reported to the host as nullptr.
    try {
        std::unique_ptr<Plugin> plugin = self->create_();
        // `create_` may hand back an empty pointer, and the host then gets nullptr.
        if (!plugin) {
            return nullptr;
        }
        // The instance is heap-allocated, and only its `clap_plugin` view goes back to the host.
        // Nothing in this function frees it.
        auto* instance = new ClapPluginInstance(host, desc, self->info_, std::move(plugin));
        return instance->as_clap_plugin();
    } catch (...) {
        return nullptr;
    }
}

} // namespace plugin_kit
