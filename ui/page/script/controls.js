// The controls: dials, bars, toggles, drop-down menus, the carrier mode
// buttons with the mode cycling display, and the character mode boxes.
// Each is built from `uiState` once, sends its gestures through the bridge,
// and has a display update published on window (`updateMixUI`,
// `_updateLockFreq`, `_update_<id>`, ...) that sets it without sending.
'use strict';

const CARRIER_MODE_IDS = ['formant', 'stoch', 'swarm'];
const MOTION_RATE_SHORT_LABELS = ['4B', '2B', '1B', '1/2', '1/4', '1/8', '1/16', '1/4T', '1/8T'];
// Mode cycle period per division, as a fraction of one beat.
const CYCLE_DIV_BEATS = [1, 0.5, 0.25, 0.125];
const DIAL_RANGE_PX = 150;       // vertical drag that covers the whole dial range
const AMP_ON_THRESHOLD = 0.01;   // trigger amount above which the AMP row counts as on
const AMP_DEFAULT_AMOUNT = 0.5;  // amount sent when AMP is switched on from (near) zero

function percentText(n) {
    return Math.round(n * 100) + '%';
}

function decibelText(db) {
    const rounded = Math.round(db);
    return (rounded >= 0 ? '+' : '') + (rounded === 0 ? 0 : rounded) + 'dB';
}

// The controls are built from uiState on the load event, or earlier when a
// value arrives before it; every published update function builds them first.
let controlsBuilt = false;

function buildControls() {
    if (controlsBuilt) return;
    controlsBuilt = true;
    buildDials();
    buildBars();
    buildToggles();
    buildDropdowns();
    buildCarrierButtons();
    buildCharBoxes();
    buildPresetBrowser();
}

// Publishes a display update on window: it sets the control without sending.
function publish(name, update) {
    window[name] = function (...args) {
        buildControls();
        update(...args);
    };
}

// ===========================================================================
// Pointer helpers (mouse, or the first touch point)
// ===========================================================================

function pointerOf(event) {
    if (event.touches && event.touches.length > 0) {
        return { x: event.touches[0].clientX, y: event.touches[0].clientY };
    }
    if (event.changedTouches && event.changedTouches.length > 0) {
        return { x: event.changedTouches[0].clientX, y: event.changedTouches[0].clientY };
    }
    return { x: event.clientX, y: event.clientY };
}

// Runs one press-move-release gesture: onMove for every move until release.
function trackGesture(startEvent, onMove, onEnd) {
    const touch = startEvent.type === 'touchstart';
    const moveType = touch ? 'touchmove' : 'mousemove';
    const endTypes = touch ? ['touchend', 'touchcancel'] : ['mouseup'];
    function move(event) {
        event.preventDefault();
        onMove(pointerOf(event));
    }
    function end() {
        document.removeEventListener(moveType, move);
        endTypes.forEach((type) => document.removeEventListener(type, end));
        onEnd();
    }
    document.addEventListener(moveType, move, { passive: false });
    endTypes.forEach((type) => document.addEventListener(type, end));
}

function onPress(element, handler) {
    element.addEventListener('mousedown', (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        handler(event);
    });
    element.addEventListener('touchstart', (event) => {
        event.preventDefault();
        handler(event);
    }, { passive: false });
}

// ===========================================================================
// Dials: 150 px of vertical travel covers 0..1, pointer from -135 to +135 deg
// ===========================================================================

const dials = {};

function makeDial(id, format, fromNorm, toNorm) {
    const unit = document.getElementById('dial-' + id);
    const knob = unit.querySelector('.dial');
    const pointer = unit.querySelector('.dial-pointer');
    const valueText = unit.querySelector('.dial-value');
    const dial = { id: id, n: 0 };

    // Shows normalised value n and stores it in uiState (in display units).
    dial.show = function (n) {
        dial.n = clamp01(n);
        uiState[id] = fromNorm(dial.n);
        pointer.style.transform = 'rotate(' + (-135 + 270 * dial.n) + 'deg)';
        valueText.textContent = format(dial.n);
    };

    onPress(knob, (event) => {
        const startY = pointerOf(event).y;
        const startN = dial.n;
        window.beginEdit(id);
        trackGesture(event, (p) => {
            dial.show(clamp01(startN + (startY - p.y) / DIAL_RANGE_PX));
            window.setParam(id, dial.n);
        }, () => window.endEdit(id));
    });

    dial.toNorm = toNorm;
    dials[id] = dial;
    return dial;
}

function identity(x) {
    return x;
}

function tuningText(n) {
    const hz = plainOf('comb_tuning', n);
    return hz < 1000 ? Math.round(hz) + ' Hz' : (hz / 1000).toFixed(1) + ' kHz';
}

function buildDials() {
    // Dials whose uiState entry is in display units convert through the range.
    const plain = (id) => (n) => plainOf(id, n);
    const norm = (id) => (x) => normOf(id, x);
    makeDial('input_gain', (n) => decibelText(plainOf('input_gain', n)), plain('input_gain'), norm('input_gain'));
    makeDial('mix', percentText, identity, identity);
    makeDial('output_gain', (n) => decibelText(plainOf('output_gain', n)), plain('output_gain'), norm('output_gain'));
    makeDial('stereo_width', (n) => Math.round(n * 200) + '%', plain('stereo_width'), norm('stereo_width'));
    makeDial('char_amount', percentText, identity, identity);
    makeDial('comb_feedback', (n) => plainOf('comb_feedback', n).toFixed(2), identity, identity);
    makeDial('comb_tuning', tuningText, identity, identity);
    makeDial('comb_mix', percentText, identity, identity);
    Object.values(dials).forEach((dial) => dial.show(dial.toNorm(uiState[dial.id])));
}

publish('updateInputGainUI', (db) => dials.input_gain.show(normOf('input_gain', db)));
publish('updateMixUI', (n) => dials.mix.show(n));
publish('updateOutputUI', (db) => dials.output_gain.show(normOf('output_gain', db)));
publish('updateStereoWidthUI', (width) => dials.stereo_width.show(normOf('stereo_width', width)));
['char_amount', 'comb_feedback', 'comb_tuning', 'comb_mix'].forEach((id) => {
    publish('_update_' + id, (n) => dials[id].show(n));
});

// ===========================================================================
// Bars: the value is the pointer's horizontal position in the bar
// ===========================================================================

const bars = {};

// onChange(n) runs after a gesture moved the bar, before the value is sent.
function makeBar(id, format, onChange) {
    const bar = document.getElementById('bar-' + id);
    const thumb = bar.querySelector('.bar-thumb');
    const fill = bar.querySelector('.bar-fill');
    const valueText = document.getElementById('value-' + id);
    const control = { id: id, n: 0 };

    control.show = function (n) {
        control.n = clamp01(n);
        thumb.style.left = (control.n * 100) + '%';
        if (fill) fill.style.width = (control.n * 100) + '%';
        if (valueText && format) valueText.textContent = format(control.n);
    };

    // Position inside the bar's border: the left inner edge is 0, the right 1.
    function valueAt(x) {
        const rect = bar.getBoundingClientRect();
        const left = rect.left + bar.clientLeft;
        return clamp01((x - left) / bar.clientWidth);
    }

    function apply(x) {
        const n = valueAt(x);
        control.show(n);
        if (onChange) onChange(n);
        window.setParam(id, n);
    }

    onPress(bar, (event) => {
        window.beginEdit(id);
        apply(pointerOf(event).x);
        trackGesture(event, (p) => apply(p.x), () => window.endEdit(id));
    });

    bars[id] = control;
    return control;
}

function twoDecimals(n) {
    return n.toFixed(2);
}

const BAR_FORMATS = {
    carrier_env_amount: percentText,
    formant_position: twoDecimals,
    formant_width: twoDecimals,
    formant_morph_rate: (n) => plainOf('formant_morph_rate', n).toFixed(1) + ' Hz',
    stoch_spread: twoDecimals,
    stoch_density: twoDecimals,
    stoch_smoothing: twoDecimals,
    swarm_count: (n) => String(Math.round(plainOf('swarm_count', n))),
    swarm_spread: twoDecimals,
    swarm_drift: twoDecimals
};

function lockFreqHz(n) {
    return plainOf('lock_freq', n);
}

function lockFreqNorm(hz) {
    return normOf('lock_freq', hz);
}

function buildBars() {
    makeBar('lock_freq', null, (n) => { uiState.lock_freq = lockFreqHz(n); });
    makeBar('lock_motion_depth', percentText, (n) => { uiState.lock_motion_depth = n; });
    makeBar('trig_amount', percentText, (n) => {
        uiState.trig_amount = n;
        setAmpOn(n > AMP_ON_THRESHOLD);
    });
    Object.keys(BAR_FORMATS).forEach((id) => {
        makeBar(id, BAR_FORMATS[id], (n) => { uiState[id] = n; });
        bars[id].show(uiState[id]);
    });
    bars.lock_freq.show(lockFreqNorm(uiState.lock_freq));
    bars.lock_motion_depth.show(uiState.lock_motion_depth);
    bars.trig_amount.show(uiState.trig_amount);
}

publish('_updateLockFreq', (n) => {
    bars.lock_freq.show(n);
    uiState.lock_freq = lockFreqHz(bars.lock_freq.n);
});
publish('_updateMotionDepthUI', (n) => {
    bars.lock_motion_depth.show(n);
    uiState.lock_motion_depth = bars.lock_motion_depth.n;
});
publish('_updateTrigAmount', (n) => {
    bars.trig_amount.show(n);
    uiState.trig_amount = bars.trig_amount.n;
    setAmpOn(uiState.trig_amount > AMP_ON_THRESHOLD);
});
Object.keys(BAR_FORMATS).forEach((id) => {
    publish('_update_' + id, (n) => {
        bars[id].show(n);
        uiState[id] = bars[id].n;
    });
});

// ===========================================================================
// Toggles and rows
// ===========================================================================

function setToggle(toggleId, rowId, on) {
    const toggle = document.getElementById(toggleId);
    toggle.classList.toggle('on', on);
    toggle.querySelector('.toggle-state').textContent = on ? 'ON' : 'OFF';
    if (rowId) document.getElementById(rowId).classList.toggle('off', !on);
}

function setMotionOn(on) {
    uiState.lock_motion_enable = on;
    setToggle('toggle-freq', 'row-freq', on);
}

// AMP has no switch of its own: it is on while the trigger amount is above 0.01.
let ampOn = false;
function setAmpOn(on) {
    ampOn = on;
    setToggle('toggle-amp', 'row-amp', on);
}

publish('_updateMotionEnable', (on) => setMotionOn(Boolean(on)));

function buildToggles() {
    document.getElementById('toggle-freq').addEventListener('click', () => {
        const on = !uiState.lock_motion_enable;
        setMotionOn(on);
        sendChoice('lock_motion_enable', on ? 1.0 : 0.0);
    });
    document.getElementById('toggle-amp').addEventListener('click', () => {
        let amount = 0;
        if (!ampOn) {
            amount = uiState.trig_amount > AMP_ON_THRESHOLD ? uiState.trig_amount : AMP_DEFAULT_AMOUNT;
        }
        uiState.trig_amount = amount;
        bars.trig_amount.show(amount);
        setAmpOn(!ampOn);
        sendChoice('trig_amount', amount);
    });
    document.getElementById('toggle-cycle').addEventListener('click', () => {
        const on = !uiState.mode_cycle_enable;
        setCycleOn(on);
        sendChoice('mode_cycle_enable', on ? 1.0 : 0.0);
    });
    setMotionOn(uiState.lock_motion_enable);
    setAmpOn(uiState.trig_amount > AMP_ON_THRESHOLD);
    setToggle('toggle-cycle', null, uiState.mode_cycle_enable);
}

// ===========================================================================
// Drop-downs: the list opens above the field; a click elsewhere closes all
// ===========================================================================

const dropdowns = {};

function closeAllDropdowns(except) {
    document.querySelectorAll('.dropdown.open').forEach((dd) => {
        if (dd !== except) dd.classList.remove('open');
    });
}

// Exclusive lists (FREQ and AMP rows) close the other lists when opened and
// mark the chosen option; the CYCLE list does neither.
function makeDropdown(id, onChoose) {
    const root = document.getElementById('dd-' + id);
    const field = root.querySelector('.dropdown-field');
    const options = Array.from(root.querySelectorAll('.dropdown-option'));
    const exclusive = root.dataset.exclusive === 'true';
    const dropdown = { id: id, count: options.length };

    dropdown.show = function (index, label) {
        field.textContent = label !== undefined ? label : options[index].textContent;
        if (exclusive) {
            options.forEach((option, i) => option.classList.toggle('selected', i === index));
        }
    };

    field.addEventListener('click', () => {
        if (exclusive) closeAllDropdowns(root);
        root.classList.toggle('open');
    });
    options.forEach((option, index) => {
        option.addEventListener('click', (event) => {
            event.stopPropagation();
            dropdown.show(index);
            root.classList.remove('open');
            onChoose(index);
            sendChoice(id, index / (options.length - 1));
        });
    });

    dropdowns[id] = dropdown;
    return dropdown;
}

function buildDropdowns() {
    makeDropdown('lock_motion_rate', (i) => { uiState.lock_motion_rate = i; });
    makeDropdown('lock_motion_shape', (i) => { uiState.lock_motion_shape = i; });
    makeDropdown('trig_div', (i) => { uiState.trig_div = i; });
    makeDropdown('mode_cycle_div', (i) => { uiState.mode_cycle_div = i; });
    dropdowns.lock_motion_rate.show(uiState.lock_motion_rate);
    dropdowns.lock_motion_shape.show(uiState.lock_motion_shape);
    dropdowns.trig_div.show(uiState.trig_div);
    dropdowns.mode_cycle_div.show(uiState.mode_cycle_div);
    document.addEventListener('click', (event) => {
        if (!event.target.closest('.dropdown')) closeAllDropdowns(null);
    });
}

publish('_updateMotionRate', (index) => {
    uiState.lock_motion_rate = index;
    dropdowns.lock_motion_rate.show(index, MOTION_RATE_SHORT_LABELS[index]);
});
publish('_updateMotionShape', (index) => {
    uiState.lock_motion_shape = index;
    dropdowns.lock_motion_shape.show(index);
});
publish('_updateTrigDiv', (index) => {
    uiState.trig_div = index;
    dropdowns.trig_div.show(index);
});
publish('_updateModeCycleDiv', (index) => {
    uiState.mode_cycle_div = index;
    dropdowns.mode_cycle_div.show(index);
});

// ===========================================================================
// Carrier modes and the mode cycling display
// ===========================================================================

function showCarrierMode(index) {
    uiState.carrier_mode = index;
    CARRIER_MODE_IDS.forEach((mode, i) => {
        document.getElementById('mode-' + mode).classList.toggle('active', i === index);
        document.getElementById('bars-' + mode).classList.toggle('hidden', i !== index);
    });
}

publish('_updateCarrierMode', (index) => showCarrierMode(index));

// While CYCLE is on the page steps the shown mode itself, every period
// 60000/tempo ms times the division's share of a beat; the parameter is
// never touched. cycleStart is the performance.now() of the switch-on.
let cycleStart = 0;
let cycleIndex = 0;

function setCycleOn(on) {
    const was = uiState.mode_cycle_enable;
    uiState.mode_cycle_enable = on;
    setToggle('toggle-cycle', null, on);
    if (on && !was) {
        cycleStart = performance.now();
        cycleIndex = 0;
    } else if (!on && was) {
        showCarrierMode(0);
    }
}

publish('_updateModeCycleEnable', (on) => setCycleOn(Boolean(on)));

function modeCyclePeriod() {
    return (60000 / tempoBpm) * CYCLE_DIV_BEATS[uiState.mode_cycle_div];
}

// Milliseconds from `now` to the next step of the shown mode (Infinity while
// CYCLE is off): the drawing loop wakes for it between its own frames.
function modeCycleNextStepIn(now) {
    if (!uiState.mode_cycle_enable) return Infinity;
    const period = modeCyclePeriod();
    return period - (Math.max(0, now - cycleStart) % period);
}

function stepModeCycle(now) {
    if (!uiState.mode_cycle_enable) return;
    const period = modeCyclePeriod();
    const index = Math.floor(Math.max(0, now - cycleStart) / period) % optionCount('carrier_mode');
    if (index !== cycleIndex) {
        cycleIndex = index;
        showCarrierMode(index);
    }
}

function buildCarrierButtons() {
    CARRIER_MODE_IDS.forEach((mode, index) => {
        document.getElementById('mode-' + mode).addEventListener('click', () => {
            showCarrierMode(index);
            sendChoice('carrier_mode', index / (optionCount('carrier_mode') - 1));
        });
    });
    showCarrierMode(uiState.carrier_mode);
}

// ===========================================================================
// Character mode boxes
// ===========================================================================

const CHAR_BOX_IDS = ['char-clean', 'char-grit', 'char-warm', 'char-fold'];

function showCharMode(index) {
    uiState.char_mode = index;
    CHAR_BOX_IDS.forEach((boxId, i) => {
        const box = document.getElementById(boxId);
        box.classList.toggle('active', i === index);
        box.querySelector('.char-state').textContent = i === index ? 'on' : 'off';
    });
}

publish('_updateCharMode', (index) => showCharMode(index));

function buildCharBoxes() {
    CHAR_BOX_IDS.forEach((boxId, index) => {
        document.getElementById(boxId).addEventListener('click', () => {
            showCharMode(index);
            sendChoice('char_mode', index / (optionCount('char_mode') - 1));
        });
    });
    showCharMode(uiState.char_mode);
}
