/*
 * Runs a feedback comb one sample at a time, or two combs side by side through CombRun. CombRun
 * copies a comb's write position, loop-filter state and settings into locals, processes a run of
 * samples, and in finish() writes back only the write position and the filter state. The setters
 * clamp their inputs, and set_frequency and set_sample_rate re-derive the delay through
 * update_delay(), so tap() has to be taken after them. ring_samples() works out the tail length
 * from the same clamps and loop layout, without needing a comb.
 */
#include "dsp_kit/filter/comb_filter.hpp"

#include "dsp_kit/primitives/math.hpp"

#include <algorithm>
#include <cmath>

namespace dsp_kit {

namespace {

// Loop filter limit: high enough to keep the comb bright, low enough to tame
// the top octave of the feedback.
constexpr float damping_limit_hz = 8000.0f;

// One comb's running state copied out for a run of samples.
struct CombRun {
    // Only write and state change during a run, so finish() has nothing else to copy back.
    explicit CombRun(CombFilter& c) noexcept
        : comb(c)
        , buffer(c.delay_line.buffer.data())
        , length(c.delay_line.size())
        , write(c.delay_line.write_index)
        , tap(c.tap())
        , state(c.damping.state)
        , coefficient(c.damping.coefficient)
        , feedback(c.feedback)
        , mix(c.mix)
        , passes(c.mix <= 0.0f && c.feedback <= 0.0f)
    {
    }

    // CombFilter::process, step for step (DelayLine::read/write and
    // OnePole::process as low-pass inlined).
    float process(float x) noexcept
    {
        if (passes) {
            store(x);
            return x;
        }
        // This is the index of the sample written tap.whole + 1 samples ago, and adding length
        // first keeps it from going negative. With length 2400, write 500 and whole 100, back is
        // 2799, i0 is 399 and i1 is 398, its older neighbour. At write 0, back is 2299 and needs
        // no wrap.
        const std::size_t back = write + length - tap.whole - 1;
        const std::size_t i0 = back >= length ? back - length : back;
        const std::size_t i1 = i0 == 0 ? length - 1 : i0 - 1;
        const float d = buffer[i0] + (buffer[i1] - buffer[i0]) * tap.fraction;
        const float fed = feedback * d;
        // The loop low-pass is inlined here: state moves from its old value toward fed by (1 −
        // coefficient) of the gap.
        state = (state - fed) * coefficient + fed;
        store(state + x);
        return d * mix + (1.0f - mix) * x;
    }

    void store(float x) noexcept
    {
        buffer[write] = x;
        write += 1;
        if (write >= length) {
            write = 0;
        }
    }

    // Puts the running state back.
    void finish() noexcept
    {
        comb.delay_line.write_index = write;
        comb.damping.state = state;
    }

    CombFilter& comb;
    float* buffer;
    std::size_t length;
    std::size_t write;
    DelayLine::Tap tap;
    float state;
    float coefficient;
    float feedback;
    float mix;
    bool passes;
};

} // namespace

void CombFilter::process_pair(CombFilter& a, float* xa, CombFilter& b, float* xb, std::size_t count) noexcept
{
    CombRun ra(a);
    CombRun rb(b);
    // Alternating the two combs on each sample lets their independent recursions overlap. If a and
    // b were the same comb, rb.finish() would overwrite what ra.finish() stored.
    for (std::size_t i = 0; i < count; ++i) {
        xa[i] = ra.process(xa[i]);
        xb[i] = rb.process(xb[i]);
    }
    ra.finish();
    rb.finish();
}

CombFilter::CombFilter(float sample_rate_hz)
    : delay_line(sample_rate_hz)
    , damping(sample_rate_hz, damping_limit_hz, false)
    , sample_rate(sample_rate_hz)
    , period(sample_rate_hz / 440.0f)
{
}

void CombFilter::set_feedback(float x) noexcept
{
    feedback = clamp(x, 0.0f, 0.95f);
}

void CombFilter::set_frequency(float hz) noexcept
{
    frequency = clamp(hz, 20.0f, 5000.0f);
    update_delay();
}

void CombFilter::set_mix(float x) noexcept
{
    mix = clamp(x, 0.0f, 1.0f);
}

void CombFilter::set_sample_rate(float sr)
{
    sample_rate = sr;
    delay_line.set_sample_rate(sr);
    damping.set_sample_rate(sr);
    update_delay();
}

void CombFilter::reset() noexcept
{
    delay_line.reset();
    damping.reset();
}

void CombFilter::update_delay() noexcept
{
    // For example, 48000 Hz at 440 Hz gives a period of 109.09. The delay is then held between 1
    // and L − 1 so the read stays inside the buffer.
    period = sample_rate / frequency;
    const float longest = static_cast<float>(delay_line.size() - 1);
    const float at_least_one = period > 1.0f ? period : 1.0f;
    delay = at_least_one < longest ? at_least_one : longest;
}

std::size_t CombFilter::ring_samples(float sample_rate_hz, float frequency_hz, float feedback, float mix,
                                     float decay_db) noexcept
{
    // NaN settings count as 0, as the setters' clamps would not.
    const float wet = mix > 0.0f ? (mix < 1.0f ? mix : 1.0f) : 0.0f;
    if (wet <= 0.0f || !(sample_rate_hz > 0.0f)) {
        return 0;
    }
    const float gain = feedback > 0.0f ? (feedback < 0.95f ? feedback : 0.95f) : 0.0f;
    const float tuning = frequency_hz > 20.0f ? (frequency_hz < 5000.0f ? frequency_hz : 5000.0f) : 20.0f;
    // The loop as update_delay() and tap() lay it out: the read reaches at
    // most one sample past `delay` + 1.
    const auto longest = static_cast<double>(DelayLine::length_for(sample_rate_hz) - 1);
    // For example, 44100 Hz, 441 Hz, feedback 0.5 and 60 dB give delay 100 and loop 101. Each pass
    // loses 6.02 dB, so 10 passes are needed, and the result is (10 + 1) · 101 = 1111 samples.
    const double delay = std::min(std::max(static_cast<double>(sample_rate_hz) / static_cast<double>(tuning), 1.0), longest);
    const double loop = std::ceil(delay) + 1.0;
    // With no feedback the logarithm below is skipped, and one loop covers the single delayed
    // arrival.
    if (gain <= 0.0f) {
        return static_cast<std::size_t>(loop);
    }
    const double loss_per_pass_db = -20.0 * std::log10(static_cast<double>(gain));
    const double passes = std::ceil(std::max(static_cast<double>(decay_db), 0.0) / loss_per_pass_db);
    return static_cast<std::size_t>((passes + 1.0) * loop);
}

} // namespace dsp_kit
