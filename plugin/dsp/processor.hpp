#pragma once
// The Tessellgrove sound engine: stereo frames through
// input gain -> ring modulation by the carriers -> character stage -> comb
// -> trigger gate -> dry/wet and output gain -> width -> output safety, with
// the lock-motion, mode-cycle and trigger modulators and the envelope push
// running beside the path.
//
// Settings are public members written once per block by
// `update_processor_params` (mapping.hpp) and read per sample. Everything
// per sample runs on the audio thread, is noexcept and never allocates;
// only construction, `set_sample_rate` (comb buffers) and
// `set_swarm_count` with a new count (bank rebuild, in place) touch storage.
//
// One path: `process_block` computes a run of up to `chunk_frames` frames
// stage by stage, each stage visiting its per-frame state (phases, filter
// memory, counters) frame by frame in the frame's order, so that the sines
// of the Stoch oscillator, the saturation curves and the output stage take
// several frames (and both channels) at a time. `process` is a block of one
// frame. How a host block is cut into calls changes no output bit.
//
// Shared carrier: the two carriers always receive the same settings and
// start from the same state, so they produce the same signal; the engine
// runs the left one and multiplies both channels by its value. The right
// one is kept level by a plain copy of the left one (`sync_right_carrier`)
// at the end of every call that moves the left carrier: `process_block`,
// `reset`, `set_sample_rate`, `set_swarm_count` and the parameter update.
// Between calls the two are equal member for member.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp_kit/filter/comb_filter.hpp"
#include "dsp_kit/modulation/ring_modulator.hpp"
#include "dsp_kit/primitives/envelope_follower.hpp"
#include "dsp_kit/primitives/lfo.hpp"
#include "dsp_kit/primitives/one_pole.hpp"
#include "dsp_kit/saturation/saturator.hpp"
#include "dsp_kit/saturation/wavefolder.hpp"
#include "plugin/dsp/carrier.hpp"

namespace tessellgrove {

// Character mode indices, shared with the parameter `char_mode`.
enum class CharacterMode : uint8_t { Clean = 0, Grit = 1, Warm = 2, Fold = 3 };

class TessellgroveProcessor {
public:
    // `pending_character_mode` value meaning "no change waiting".
    static constexpr uint8_t no_pending_mode = 4;
    // Longest run `process_block` computes stage by stage (stack arrays).
    static constexpr std::size_t chunk_frames = 32;

    // Builds every component at `sample_rate` (Hz).
    explicit TessellgroveProcessor(float sample_rate);

    // Re-targets every component to a new rate; replaces the comb buffers.
    void set_sample_rate(float sample_rate);
    // Clears running state (phases, filter and delay memory, mode cycle,
    // pending character change); settings and held modulator values stay.
    void reset() noexcept;
    // Voices per swarm bank, raised to 2 and limited to 16; the banks are
    // rebuilt (fresh phases) only when the count actually changes.
    void set_swarm_count(std::size_t count) noexcept;
    // Host transport state, once per block before the parameter update.
    void set_playing(bool is_playing) noexcept;
    // One stereo frame (a block of one); returns (left, right), finite and
    // within ±4.
    std::pair<float, float> process(float left, float right) noexcept;
    // `count` frames in place, in runs of up to `chunk_frames`; the same
    // floats however the frames are split between calls.
    void process_block(float* left, float* right, std::size_t count) noexcept;
    // Copies the left carrier, running state and settings, into the right one.
    void sync_right_carrier() noexcept;

    // Components.
    Carrier carrier_left;
    Carrier carrier_right;
    dsp_kit::CombFilter comb_left;
    dsp_kit::CombFilter comb_right;
    dsp_kit::Wavefolder wavefolder;
    float fold_gain = 1.0f;               // gain in front of the wavefolder
    dsp_kit::Saturator grit_saturator;    // hard clip
    dsp_kit::Saturator warm_saturator;    // tanh with squared boost
    dsp_kit::OnePole grit_tone;           // high-pass part above ~2 kHz
    dsp_kit::OnePole warm_tone;           // low-pass part below ~300 Hz
    dsp_kit::RingModulator ring_modulator;
    dsp_kit::Lfo trigger_lfo;             // square, drives the gate
    dsp_kit::Lfo lock_lfo;                // moves the carrier frequency
    dsp_kit::Lfo cycle_lfo;               // saw, steps the carrier mode
    dsp_kit::EnvelopeFollower envelope;   // input level for the envelope push

    // Settings (written by the mapping once per block).
    float input_gain = 1.0f;              // linear
    float mix = 0.5f;                     // dry/wet, 0 = dry only
    float output_gain = 1.0f;             // linear
    float stereo_width = 1.0f;            // side factor, 0..2
    float character_amount = 0.5f;        // 0..1
    uint8_t character_mode = 0;           // CharacterMode index
    uint8_t pending_character_mode = no_pending_mode;
    float trig_amount = 0.0f;             // gate depth, 0..1
    float tempo = 120.0f;                 // BPM, 20..300
    bool lock_motion_enabled = false;
    float lock_depth = 0.5f;              // 0..1, ±2 octaves at 1
    float lock_freq = 440.0f;             // carrier base frequency, Hz
    float env_amount = 0.0f;              // envelope push amount, 0..1
    float formant_position_base = 0.5f;   // the five bases are the user's
    float stoch_spread_base = 0.3f;       // values before the envelope push
    float stoch_density_base = 0.5f;
    float swarm_drift_base = 0.3f;
    float swarm_spread_base = 0.2f;
    bool mode_cycle_enabled = false;
    uint8_t trig_div_index = 1;           // 0..3
    uint8_t cycle_div_index = 0;          // 0..3

    // State.
    float sample_rate;                    // Hz
    uint64_t cycle_count = 0;             // mode-cycle position, 0..2
    bool cycle_was_positive = false;      // last cycle modulator value >= 0
    bool playing = false;                 // host transport, from set_playing
    uint32_t grid_counter = 0;            // samples since the last boundary
    uint32_t grid_period;                 // half a beat at `tempo`, samples

private:
    // Frame head: the half-beat grid and the mode cycle.
    void advance_grid() noexcept;
    void advance_mode_cycle() noexcept;
    // One run of at most chunk_frames frames.
    void process_chunk(float* left, float* right, std::size_t count) noexcept;
    // Left carrier over frames [begin, end) of a chunk, all in its current
    // mode, into out[begin, end); lock_hz / push per frame or null.
    void run_carrier(std::size_t begin, std::size_t end, const float* lock_hz, const float* push,
                     float* out) noexcept;
    // The envelope push of one frame (amount `e`) on the left carrier.
    void push_carrier(float e) noexcept;
    // Character stage over `count` frames of one mode, in place.
    void apply_character_run(uint8_t mode, float* left, float* right, std::size_t count) noexcept;
};

} // namespace tessellgrove
