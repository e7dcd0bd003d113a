// The built LV2 library loaded the way hosts load it (dlopen, lv2_descriptor)
// and driven through its ports and its state interface: the same state text
// as the other formats, port values and a restored state that agree, and a
// bad state refused with nothing changed.

#include "plugin/lv2/lv2_bundle.hpp"
#include "plugin/params/tessellgrove_params.hpp"
#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/lv2/tests/lv2_test_host.hpp"
#include "plugin_kit/state/state.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using plugin_kit::ParamKind;
constexpr uint32_t block = 256;
constexpr std::size_t param_count = tessellgrove::param_count;

const LV2_Descriptor* load_descriptor(uint32_t index) {
    static void* library = dlopen(TESSELLGROVE_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    using Entry = const LV2_Descriptor* (*)(uint32_t);
    const auto entry = reinterpret_cast<Entry>(dlsym(library, "lv2_descriptor"));
    return entry != nullptr ? entry(index) : nullptr;
}

// Plain port values of a parameter set, in port order.
std::array<float, param_count> port_values(plugin_kit::Params& params) {
    std::array<float, param_count> out{};
    const auto map = params.param_map();
    for (std::size_t i = 0; i < map.size(); ++i) {
        const plugin_kit::Param& p = *map[i].param;
        switch (p.kind()) {
        case ParamKind::Float: out[i] = dynamic_cast<const plugin_kit::FloatParam&>(p).value(); break;
        case ParamKind::Int:
        case ParamKind::Enum:
            out[i] = static_cast<float>(dynamic_cast<const plugin_kit::PlainParam<int32_t>&>(p).value());
            break;
        case ParamKind::Bool: out[i] = dynamic_cast<const plugin_kit::BoolParam&>(p).value() ? 1.0f : 0.0f; break;
        }
    }
    return out;
}

// One instance of the library with its own buffers.
class Instance {
public:
    Instance(lv2_test::UridMap& urids, const std::array<float, param_count>& ports)
        : urids_(urids), descriptor_(load_descriptor(0)), ports_(ports) {
        if (descriptor_ == nullptr) {
            return;
        }
        handle_ = descriptor_->instantiate(descriptor_, 48000.0, TESSELLGROVE_LV2_BUNDLE, urids.features());
        if (handle_ == nullptr) {
            return;
        }
        descriptor_->connect_port(handle_, plugin_kit::lv2::port_audio_in_left, in_[0].data());
        descriptor_->connect_port(handle_, plugin_kit::lv2::port_audio_in_right, in_[1].data());
        descriptor_->connect_port(handle_, plugin_kit::lv2::port_audio_out_left, out_[0].data());
        descriptor_->connect_port(handle_, plugin_kit::lv2::port_audio_out_right, out_[1].data());
        descriptor_->connect_port(handle_, plugin_kit::lv2::port_control_atom, events_.sequence());
        for (uint32_t i = 0; i < param_count; ++i) {
            descriptor_->connect_port(handle_, plugin_kit::lv2::first_param_port + i, &ports_[i]);
        }
        state_ = static_cast<const LV2_State_Interface*>(descriptor_->extension_data(LV2_STATE__interface));
        key_ = urids.id(plugin_kit::lv2::state_key_uri(std::string(tessellgrove::lv2::plugin_uri)));
    }
    ~Instance() {
        if (handle_ != nullptr) {
            descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return handle_ != nullptr && state_ != nullptr; }
    void activate() { descriptor_->activate(handle_); }
    // One block of a steady two-tone input; returns the output, both channels.
    std::vector<float> run(uint32_t block_index) {
        for (uint32_t i = 0; i < block; ++i) {
            const double t = static_cast<double>(block_index * block + i) / 48000.0;
            in_[0][i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 220.0 * t));
            in_[1][i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 330.0 * t));
        }
        descriptor_->run(handle_, block);
        events_.clear();
        std::vector<float> out(out_[0].begin(), out_[0].end());
        out.insert(out.end(), out_[1].begin(), out_[1].end());
        return out;
    }
    std::string save() {
        lv2_test::StateStore store;
        EXPECT_EQ(state_->save(handle_, &lv2_test::StateStore::store, &store, LV2_STATE_IS_POD, nullptr),
                  LV2_STATE_SUCCESS);
        return store.text(key_);
    }
    LV2_State_Status restore(const std::string& text) {
        lv2_test::StateStore store;
        store.values[key_] = {text + '\0', urids_.id(LV2_ATOM__String), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE};
        return state_->restore(handle_, &lv2_test::StateStore::retrieve, &store, 0, nullptr);
    }
    std::array<float, param_count>& ports() { return ports_; }
    lv2_test::Sequence& events() { return events_; }

private:
    lv2_test::UridMap& urids_;
    const LV2_Descriptor* descriptor_;
    std::array<float, param_count> ports_;
    std::array<std::array<float, block>, 2> in_{};
    std::array<std::array<float, block>, 2> out_{};
    lv2_test::Sequence events_{urids_};
    LV2_Handle handle_ = nullptr;
    const LV2_State_Interface* state_ = nullptr;
    uint32_t key_ = 0;
};

std::array<float, param_count> default_ports() {
    tessellgrove::TessellgroveParams defaults;
    return port_values(defaults);
}

TEST(Lv2Library, OneDescriptorWithThePluginUri) {
    const LV2_Descriptor* d = load_descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->URI), tessellgrove::lv2::plugin_uri);
    EXPECT_EQ(load_descriptor(1), nullptr);
}

TEST(Lv2Library, FreshInstanceSavesTheSameTextAsTheOtherFormats) {
    lv2_test::UridMap urids;
    Instance instance(urids, default_ports());
    ASSERT_TRUE(instance.ok());
    tessellgrove::TessellgroveParams defaults;
    EXPECT_EQ(instance.save(), plugin_kit::write_state_json(defaults, "0.1.0"));
    instance.activate();
    instance.run(0);
    EXPECT_EQ(instance.save(), plugin_kit::write_state_json(defaults, "0.1.0"));
}

// Every factory preset: set through the ports, the saved state is the
// preset's state text. Restored into an instance whose ports still hold the
// defaults, the same text comes back, the unchanged ports leave it be, and
// the sound is that of an instance whose host restored the state and holds
// the preset's values in its ports too.
TEST(Lv2Library, PortsAndStateAgreeForEveryFactoryPreset) {
    lv2_test::UridMap urids;
    for (const plugin_kit::lv2::Lv2Preset& preset : tessellgrove::lv2::factory_presets()) {
        SCOPED_TRACE(preset.name);
        const std::string expected = plugin_kit::write_state_json(*preset.values, "0.1.0");
        Instance by_ports(urids, port_values(*preset.values));
        ASSERT_TRUE(by_ports.ok());
        by_ports.activate();
        by_ports.run(0);
        ASSERT_EQ(by_ports.save(), expected);

        Instance by_state(urids, default_ports());
        Instance by_both(urids, port_values(*preset.values));
        ASSERT_TRUE(by_state.ok() && by_both.ok());
        for (Instance* instance : {&by_state, &by_both}) {
            instance->activate();
            instance->run(0);
            ASSERT_EQ(instance->restore(expected), LV2_STATE_SUCCESS);
        }
        EXPECT_EQ(by_state.save(), expected);
        // Within a hair, not bit for bit: before the restore the two ran
        // their first block with different settings, and the engine's reset
        // does not return every running state to the same point; a
        // parameter that differs moves the output far more.
        for (uint32_t b = 1; b < 4; ++b) {
            const std::vector<float> a = by_state.run(b);
            const std::vector<float> c = by_both.run(b);
            float worst = 0.0f;
            for (std::size_t i = 0; i < a.size(); ++i) {
                worst = std::max(worst, std::fabs(a[i] - c[i]));
            }
            EXPECT_LT(worst, 1e-3f) << "block " << b;
        }
        EXPECT_EQ(by_state.save(), expected);
    }
}

TEST(Lv2Library, StateMentioningOneParameterChangesOnlyThatOne) {
    lv2_test::UridMap urids;
    auto ports = default_ports();
    ports[1] = 0.9f; // mix
    ports[2] = -6.0f; // output_gain
    Instance instance(urids, ports);
    ASSERT_TRUE(instance.ok());
    instance.activate();
    instance.run(0);
    ASSERT_EQ(instance.restore(R"({"version":"0.1.0","params":{"mix":{"f32":0.25}},"fields":{}})"),
              LV2_STATE_SUCCESS);
    instance.run(1);
    const std::string text = instance.save();
    EXPECT_NE(text.find(R"("mix":{"f32":0.25})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("output_gain":{"f32":-6.0})"), std::string::npos) << text;
}

TEST(Lv2Library, BadStateIsRefusedAndChangesNothing) {
    lv2_test::UridMap urids;
    auto ports = default_ports();
    ports[0] = 3.5f;  // input_gain
    ports[19] = 9.0f; // swarm_count
    Instance instance(urids, ports);
    ASSERT_TRUE(instance.ok());
    instance.activate();
    instance.run(0);
    const std::string before = instance.save();
    const std::vector<float> reference = instance.run(1);
    const char* const bad[] = {
        R"({"version":"0.1.0","params":{"mix":{"f32":0.25}}})",
        R"({"params":{"mix":{"f64":0.25}},"fields":{}})",
        R"({"params":{"mix":{"f32":0.25}},"fields":{}})" "trailing",
        R"({"params":{"mix":{"f32":0.25},"lock_freq":{"i32":"x"}},"fields":{}})",
    };
    for (const char* text : bad) {
        EXPECT_NE(instance.restore(text), LV2_STATE_SUCCESS) << text;
        EXPECT_EQ(instance.save(), before) << text;
    }
    // The engine was not prepared again either: a twin instance that never
    // saw the bad texts sounds the same from here on.
    Instance twin(urids, ports);
    ASSERT_TRUE(twin.ok());
    twin.activate();
    twin.run(0);
    twin.run(1);
    EXPECT_EQ(instance.run(2), twin.run(2));
}

TEST(Lv2Library, TransportFromTimePositionDrivesTheTriggerGate) {
    // The trigger gate follows the host tempo and runs only while playing:
    // the same input and settings sound different once the host plays.
    lv2_test::UridMap urids;
    auto ports = default_ports();
    ports[23] = 1.0f; // trig_amount
    Instance stopped(urids, ports);
    Instance playing(urids, ports);
    ASSERT_TRUE(stopped.ok() && playing.ok());
    stopped.activate();
    playing.activate();
    playing.events().add_position(0, 180.0f, 1.0f);
    bool differ = false;
    for (uint32_t b = 0; b < 40 && !differ; ++b) {
        differ = stopped.run(b) != playing.run(b);
    }
    EXPECT_TRUE(differ);
}

} // namespace
