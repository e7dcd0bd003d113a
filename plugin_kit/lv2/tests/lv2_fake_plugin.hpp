/*
 * Supplies one LV2 descriptor for a fake plug-in whose instances copy the g_log and g_params
 * pointers when they are constructed, so any instance made after a test assigns them reports into
 * that test's objects. FakePlugin counts its lifecycle calls and logs each process block's frame
 * count and transport before it scales the audio in place. Each editor() call yields a new
 * RecordingEditor. Its spawn keeps the host's context in the log, and destroying the handle that
 * spawn returned is what logs close.
 */
#pragma once
// A small plug-in for the LV2 adapter tests: four parameters of the four
// kinds, an audio callback that scales by `gain` and records the transport,
// and an editor that records what it is told. The test sets g_log and
// g_params before each instance is made.

#include "plugin_kit/lv2/lv2_adapter.hpp"
#include "plugin_kit/params/params.hpp"
#include "plugin_kit/plugin/editor.hpp"
#include "plugin_kit/plugin/plugin.hpp"

#include <lv2/core/lv2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv2_test {

using namespace plugin_kit;

struct FakeParams final : Params {
    FloatParam gain{"Gain", 0.5f, FloatRange::linear(0.0f, 1.0f)};
    IntParam steps{"Steps", 2, IntRange{0, 4}};
    BoolParam toggle{"Toggle", false};
    EnumParam choice{"Choice", 1, {"A", "B", "C"}};

    std::vector<ParamMapEntry> param_map() override {
        return {{"gain", &gain, ""}, {"steps", &steps, ""}, {"toggle", &toggle, ""}, {"choice", &choice, ""}};
    }
};

// One process() call: its frame count and the transport it was given.
struct Call {
    uint32_t frames = 0;
    bool playing = false;
    std::optional<double> tempo;
};

struct Log {
    std::vector<Call> process;
    std::vector<std::string> editor; // "spawn(parent)", "value(id,n)", "values", "close"
    std::shared_ptr<GuiContext> context; // what the last spawn was given
    int editors_made = 0;
    int initialize = 0;
    int reset = 0;
    float sample_rate = 0.0f;
};

// These are read only by FakePlugin's member initialisers, so reassigning them later leaves
// instances that already exist unchanged.
inline std::shared_ptr<Log> g_log;
inline std::shared_ptr<FakeParams> g_params;

// Records what it is told in the log; 900 x 600.
class RecordingEditor final : public Editor {
public:
    explicit RecordingEditor(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // The context is kept so that tests can drive page edits, such as set_value or watch, through
    // log->context.
    std::unique_ptr<EditorHandle> spawn(const ParentWindow& parent) override {
        log_->editor.push_back("spawn(" + std::to_string(parent.handle) + ")");
        log_->context = parent.context;
        return std::make_unique<Handle>(log_);
    }
    EditorSize size() const override { return {900, 600}; }
    bool set_scale_factor(float) override { return true; }
    void param_value_changed(std::string_view id, float normalized) override {
        char text[64];
        std::snprintf(text, sizeof text, "value(%.*s,%g)", static_cast<int>(id.size()), id.data(),
                      static_cast<double>(normalized));
        log_->editor.push_back(text);
    }
    void param_modulation_changed(std::string_view, float) override {}
    void param_values_changed() override { log_->editor.push_back("values"); }

private:
    struct Handle final : EditorHandle {
        explicit Handle(std::shared_ptr<Log> l) : log(std::move(l)) {}
        // Logging from the destructor means close shows up exactly when the host's side drops the
        // handle.
        ~Handle() override { log->editor.push_back("close"); }
        std::shared_ptr<Log> log;
    };
    std::shared_ptr<Log> log_;
};

class FakePlugin final : public Plugin {
public:
    std::shared_ptr<Params> params() const override { return params_; }
    bool initialize(const AudioIOLayout&, const BufferConfig& config) override {
        ++log_->initialize;
        log_->sample_rate = config.sample_rate;
        return true;
    }
    void reset() override { ++log_->reset; }
    std::unique_ptr<Editor> editor() override {
        ++log_->editors_made;
        return std::make_unique<RecordingEditor>(log_);
    }
    void deactivate() override {}
    ProcessStatus process(AudioBuffer& buffer, const Transport& transport) override {
        // The transport is recorded before the audio is touched, so a test can check it even when
        // gain is 0.
        log_->process.push_back({buffer.frame_count, transport.playing, transport.tempo});
        // Gain is read once per block and applied to every channel in place, for example 0.5
        // halves each sample.
        const float g = params_->gain.value();
        for (float* ch : buffer.channels) {
            for (uint32_t i = 0; i < buffer.frame_count; ++i) {
                ch[i] *= g;
            }
        }
        return ProcessStatus::Normal;
    }

private:
    // These are copied at construction and never reassigned, so an instance keeps the log and
    // params it started with.
    std::shared_ptr<Log> log_ = g_log;
    std::shared_ptr<FakeParams> params_ = g_params;
};

inline std::unique_ptr<Plugin> make_fake() { return std::make_unique<FakePlugin>(); }

inline const char* const fake_uri = "urn:test:fake";

inline const LV2_Descriptor* descriptor() {
    // The function-local static makes make_descriptor run once, so every call returns the same
    // pointer.
    static const LV2_Descriptor* d = lv2::make_descriptor({fake_uri, "9.9.9"}, &make_fake);
    return d;
}

} // namespace lv2_test
