/*
 * Produces one carrier sample per call to next(), from whichever generator the mode selects. Swarm
 * plays the oscillator bank. Stoch plays an oscillator whose pitch follows a smoothed
 * sample-and-hold. Any other mode value plays the formant oscillator through a formant filter,
 * optionally swept by a slow LFO. Setters store their value and pass it on to the generators
 * concerned. retune_idle_generators retunes every generator except the one the current mode plays.
 */
#include "plugin/dsp/carrier.hpp"

#include <algorithm>

#include "dsp_kit/primitives/fast_exp2.hpp"
#include "dsp_kit/primitives/sine.hpp"

namespace tessellgrove {

namespace {

// Clock of the Stoch generator for a density in 0..1: 0.5 Hz .. 50 Hz.
float stoch_clock_hz(float density) noexcept
{
    // Maps density linearly: 0 gives 0.5 Hz and 1 gives 50 Hz. The 0.001 floor keeps the rate
    // positive for densities below about -0.0101.
    return std::max(49.5f * density + 0.5f, 0.001f);
}

} // namespace

Carrier::Carrier(float sr)
    : bank(4, sr),
      morph_lfo(sr, 0.001f, dsp_kit::LfoShape::Sine),
      formant_oscillator(sr, 440.0f),
      stoch_oscillator(sr, 440.0f),
      sample_hold(sr),
      formant_filter(sr),
      sample_rate(sr)
{
    // The resonance is fixed here; only the position moves afterwards.
    formant_filter.set_resonance(0.2f);
}

void Carrier::set_frequency(float f) noexcept
{
    frequency = f;
    formant_oscillator.set_frequency(f);
    stoch_oscillator.set_frequency(f);
    bank.set_frequency(f);
}

void Carrier::retune_idle_generators(float f) noexcept
{
    frequency = f;
    // Each case leaves out the generator its mode is playing. The default case covers the formant
    // mode and any other value.
    switch (mode) {
    case static_cast<uint8_t>(CarrierMode::Swarm):
        formant_oscillator.set_frequency(f);
        stoch_oscillator.set_frequency(f);
        break;
    case static_cast<uint8_t>(CarrierMode::Stoch):
        formant_oscillator.set_frequency(f);
        bank.set_frequency(f);
        break;
    default:
        stoch_oscillator.set_frequency(f);
        bank.set_frequency(f);
        break;
    }
}

void Carrier::set_sample_rate(float sr) noexcept
{
    sample_rate = sr;
    formant_oscillator.set_sample_rate(sr);
    formant_filter.set_sample_rate(sr);
    morph_lfo.set_sample_rate(sr);
    stoch_oscillator.set_sample_rate(sr);
    sample_hold.set_sample_rate(sr);
    bank.set_sample_rate(sr);
}

void Carrier::reset() noexcept
{
    formant_oscillator.reset();
    morph_lfo.reset();
    stoch_oscillator.reset();
    formant_filter.reset();
    sample_hold.reset();
    bank.reset();
}

void Carrier::set_formant_position(float p) noexcept
{
    formant_position = p;
    // Exactly at the threshold the sweep does not run either, so the
    // position has to reach the filter here or it would never arrive.
    if (formant_morph_rate <= morph_threshold) {
        formant_filter.set_position(p);
    }
}

void Carrier::set_stoch_density(float d) noexcept
{
    stoch_density = d;
    // The density sets the sample-and-hold clock rather than a value read per sample.
    sample_hold.set_rate(stoch_clock_hz(d));
}

void Carrier::set_swarm_motion(float drift, float spread) noexcept
{
    bank.set_drift(drift);
    bank.set_spread(spread);
    swarm_drift = drift;
    swarm_spread = spread;
}

void Carrier::set_swarm_tuning(float f, float drift, float spread) noexcept
{
    frequency = f;
    bank.set_drift(drift);
    bank.set_frequency_and_spread(f, spread);
    swarm_drift = drift;
    swarm_spread = spread;
}

float Carrier::next() noexcept
{
    switch (mode) {
    case static_cast<uint8_t>(CarrierMode::Swarm):
        return process_swarm();
    case static_cast<uint8_t>(CarrierMode::Stoch):
        return process_stoch();
    default:
        return process_formant() * formant_scale;
    }
}

float Carrier::process_formant() noexcept
{
    // The LFO moves the position by a quarter of its output, clamped to 0..1. For example,
    // position 0.9 with an LFO output of 0.8 gives 1.1, which is clamped to 1.0.
    if (formant_morph_rate > morph_threshold) {
        const float b = morph_lfo.next();
        formant_filter.set_position(std::clamp(formant_position + 0.25f * b, 0.0f, 1.0f));
    }
    return formant_filter.process(formant_oscillator.next());
}

float Carrier::process_stoch() noexcept
{
    const float smoothed = sample_hold.process();
    const float x = smoothed * stoch_spread * 2.0f;
    // x is a pitch offset in octaves. With a base of 440, a smoothed value of 0.5 and a spread of
    // 1, x = 1, which gives 880 Hz. The result is then held within 40..5000 Hz.
    const float f = std::clamp(frequency * dsp_kit::fast_exp2(x), 40.0f, 5000.0f);
    // Set on every sample, before advance, so the new pitch applies to this sample.
    stoch_oscillator.set_frequency(f);
    return dsp_kit::sin1(dsp_kit::two_pi * stoch_oscillator.advance());
}

float Carrier::process_swarm() noexcept
{
    // Unlike the formant path, the bank's output is scaled inside its own process function; the
    // Stoch path has no scale at all.
    return bank.process() * swarm_scale;
}

} // namespace tessellgrove
