// The saved form of the plug-in's parameter set: what hosts keep in their
// projects, so a fresh set must write exactly these bytes.

#include "plugin/params/tessellgrove_params.hpp"
#include "plugin_kit/state/state.hpp"

#include <gtest/gtest.h>

namespace {

// Member by member in id order.
const char* const fresh_state =
    R"({"version":"0.1.0","params":{)"
    R"("carrier_env_amount":{"f32":0.0},"carrier_mode":{"i32":0},"char_amount":{"f32":0.5},)"
    R"("char_mode":{"i32":0},"comb_feedback":{"f32":0.0},"comb_mix":{"f32":0.0},)"
    R"("comb_tuning":{"f32":440.0},"formant_morph_rate":{"f32":0.0},"formant_position":{"f32":0.5},)"
    R"("formant_width":{"f32":0.5},"input_gain":{"f32":0.0},"lock_freq":{"f32":440.0},)"
    R"("lock_motion_depth":{"f32":0.5},"lock_motion_enable":{"bool":false},"lock_motion_rate":{"i32":4},)"
    R"("lock_motion_shape":{"i32":0},"mix":{"f32":0.5},"mode_cycle_div":{"i32":0},)"
    R"("mode_cycle_enable":{"bool":false},"output_gain":{"f32":0.0},"stereo_width":{"f32":1.0},)"
    R"("stoch_density":{"f32":0.5},"stoch_smoothing":{"f32":0.5},"stoch_spread":{"f32":0.3},)"
    R"("swarm_count":{"i32":4},"swarm_drift":{"f32":0.3},"swarm_spread":{"f32":0.2},)"
    R"("trig_amount":{"f32":0.0},"trig_div":{"i32":1}},"fields":{}})";

TEST(TessellgroveState, FreshParameterSetIsByteExact) {
    tessellgrove::TessellgroveParams params;
    EXPECT_EQ(plugin_kit::write_state_json(params, "0.1.0"), fresh_state);
}

} // namespace
