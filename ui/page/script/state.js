// Page state and the protocol with the plug-in: `uiState` (the values the
// page shows), the gestures sent through the bridge, the values that come
// back (applied to the controls without sending anything) and the transport
// requests behind the tempo display.
//
// The editor page talks to the plug-in only through the bridge functions on
// window (setParam, beginEdit, endEdit, requestPresets, ...) and listens to
// the bridge's DOM events. Values travel normalised (0..1) in both directions.
//
// The page script is the files of this folder run as one script, in the
// order index.html names them (the build inlines them into a single
// script element): param_table.js, state.js, controls.js, presets.js,
// visuals.js, startup.js. At its top level a file uses only what the files
// before it define; functions call across files freely once everything has
// run. param_table.js is written by the build from the plug-in's own
// parameter table (PARAM_TABLE: range, skew, default and options of every
// parameter by id); ranges and option counts are read from it, never
// written here again.
'use strict';

// ===========================================================================
// Page state
// ===========================================================================

// The values the page shows, in display units (see the table of controls).
const uiState = {
    input_gain: 0.0,          // dB
    mix: 0.5,                 // normalised
    output_gain: 0.0,         // dB
    stereo_width: 1.0,        // width 0..2
    lock_freq: 440.0,         // Hz
    carrier_mode: 0,          // option index
    carrier_env_amount: 0,    // normalised
    trig_div: 1,              // option index
    trig_amount: 0,           // normalised
    char_mode: 0,             // option index
    lock_motion_enable: false,
    lock_motion_shape: 0,     // option index
    lock_motion_rate: 4,      // option index
    lock_motion_depth: 0.5,   // normalised
    mode_cycle_enable: false,
    mode_cycle_div: 0,        // option index
    // dials of the right panel, normalised
    char_amount: 0.5,
    comb_feedback: 0,
    comb_tuning: 0.5,
    comb_mix: 0,
    // carrier mode bars, normalised, starting at the parameters' defaults
    formant_position: 0.5,
    formant_width: 0.5,
    formant_morph_rate: 0,
    stoch_spread: 0.3,
    stoch_density: 0.5,
    stoch_smoothing: 0.5,
    swarm_count: 1 / 7,
    swarm_spread: 0.2,
    swarm_drift: 0.3
};
window.uiState = uiState;

function clamp01(x) {
    return Math.min(1, Math.max(0, x));
}

// Plain value of normalised n (in 0..1) in the parameter's range:
// min + (max - min) * n^(1/skew).
function plainOf(id, n) {
    const p = PARAM_TABLE[id];
    return p.min + (p.max - p.min) * (p.skew === 1 ? n : Math.pow(n, 1 / p.skew));
}

// Normalised value of a plain one: linear ranges map straight (not limited
// to 0..1), skewed ones limit the linear position to 0..1 first.
function normOf(id, plain) {
    const p = PARAM_TABLE[id];
    const linear = (plain - p.min) / (p.max - p.min);
    return p.skew === 1 ? linear : Math.pow(clamp01(linear), p.skew);
}

// Number of options of an enumeration.
function optionCount(id) {
    return PARAM_TABLE[id].options.length;
}

// ===========================================================================
// Gestures to the plug-in
// ===========================================================================

// A discrete choice is one whole gesture: begin, the value, end.
function sendChoice(id, value) {
    window.beginEdit(id);
    window.setParam(id, value);
    window.endEdit(id);
}

// ===========================================================================
// Values from the plug-in: reverse the control mappings, send nothing back
// ===========================================================================

const PARAM_APPLIERS = {
    input_gain: (n) => window.updateInputGainUI(plainOf('input_gain', n)),
    mix: (n) => window.updateMixUI(n),
    output_gain: (n) => window.updateOutputUI(plainOf('output_gain', n)),
    stereo_width: (n) => window.updateStereoWidthUI(plainOf('stereo_width', n)),
    lock_freq: (n) => window._updateLockFreq(n),
    lock_motion_enable: (n) => window._updateMotionEnable(n > 0.5),
    lock_motion_rate: (n) => window._updateMotionRate(optionIndex(n, 'lock_motion_rate')),
    lock_motion_depth: (n) => window._updateMotionDepthUI(n),
    lock_motion_shape: (n) => window._updateMotionShape(optionIndex(n, 'lock_motion_shape')),
    carrier_mode: (n) => window._updateCarrierMode(optionIndex(n, 'carrier_mode')),
    mode_cycle_enable: (n) => window._updateModeCycleEnable(n > 0.5),
    mode_cycle_div: (n) => window._updateModeCycleDiv(optionIndex(n, 'mode_cycle_div')),
    trig_div: (n) => window._updateTrigDiv(optionIndex(n, 'trig_div')),
    trig_amount: (n) => window._updateTrigAmount(n),
    char_mode: (n) => window._updateCharMode(optionIndex(n, 'char_mode'))
};
['carrier_env_amount', 'formant_position', 'formant_width', 'formant_morph_rate',
    'stoch_spread', 'stoch_density', 'stoch_smoothing', 'swarm_count', 'swarm_spread',
    'swarm_drift', 'char_amount', 'comb_feedback', 'comb_tuning', 'comb_mix'].forEach((id) => {
    PARAM_APPLIERS[id] = (n) => window['_update_' + id](n);
});

// The option of an enumeration nearest to normalised n.
function optionIndex(n, id) {
    const last = optionCount(id) - 1;
    return Math.min(last, Math.max(0, Math.round(n * last)));
}

// Values for ids the page doesn't show, and values that aren't numbers, are ignored.
function applyParam(name, value) {
    const apply = Object.prototype.hasOwnProperty.call(PARAM_APPLIERS, name) ? PARAM_APPLIERS[name] : null;
    if (apply && typeof value === 'number' && Number.isFinite(value)) {
        apply(clamp01(value));
    }
}

window.addEventListener('paramchange', (event) => {
    applyParam(event.detail.name, event.detail.value);
});

window.addEventListener('paramsloaded', (event) => {
    if (!Array.isArray(event.detail)) return;
    event.detail.forEach((entry) => {
        if (entry) applyParam(entry.name, entry.value);
    });
});

// ===========================================================================
// Transport: tempo display, requested every 500 ms while the page is visible
// ===========================================================================

const TRANSPORT_REQUEST_MS = 500;

// Last tempo received from the plug-in; drives the mode cycling display.
let tempoBpm = 120;

window.addEventListener('transport', (event) => {
    const bpm = Number(event.detail.bpm);
    if (!Number.isFinite(bpm)) return;
    document.getElementById('tempo-display').textContent = bpm.toFixed(1) + ' BPM';
    // A zero or negative tempo would make the cycling period endless or negative.
    if (bpm > 0) tempoBpm = bpm;
});

let transportTimer = null;

function startTransportRequests() {
    if (transportTimer === null) {
        transportTimer = setInterval(() => window.requestTransport(), TRANSPORT_REQUEST_MS);
    }
}

function stopTransportRequests() {
    if (transportTimer !== null) {
        clearInterval(transportTimer);
        transportTimer = null;
    }
}

// ===========================================================================
// Whether the page can be seen
// ===========================================================================

// Whether the editor's window can be seen, as the helper program last said
// (it says so when the window is unmapped or covered by other windows).
let editorShown = true;

function pageSeen() {
    return editorShown && !document.hidden;
}

// The animations (visuals.js), the transport requests and the bridge's poll
// run only while the page can be seen.
function updatePageActivity() {
    updateAnimationLoop();
    if (pageSeen()) startTransportRequests(); else stopTransportRequests();
    if (typeof window._setPollingPaused === 'function') window._setPollingPaused(!pageSeen());
}

// Called by the helper program.
function setEditorShown(shown) {
    editorShown = shown !== false;
    updatePageActivity();
}

document.addEventListener('visibilitychange', updatePageActivity);
