// The drawings: the header clouds (drawn once), the LOCK POINT sweep and
// the four character mode animations, and the frame loop that draws them
// and steps the mode cycling display.
'use strict';

const INK = '#1a1816';
const PANEL = '#e2d6c2';
const CREAM = '#e8dcc8';

// ===========================================================================
// Drawing helpers
// ===========================================================================

function fract(x) {
    return x - Math.floor(x);
}

// Deterministic noise of position and time, 0..1.
function seededRandom(s) {
    return fract(Math.sin(s * 12.9898 + 78.233) * 43758.5453);
}

// The clouds' variant, without the offset.
function seededRand(s) {
    return fract(Math.sin(s * 12.9898) * 43758.5453);
}

function easeInOutCubic(t) {
    return t < 0.5 ? 4 * t * t * t : 1 - Math.pow(-2 * t + 2, 3) / 2;
}

function easeInOutSine(t) {
    return -(Math.cos(Math.PI * t) - 1) / 2;
}

function fillPaperBg(ctx, w, h) {
    ctx.fillStyle = PANEL;
    ctx.fillRect(0, 0, w, h);
    const gradient = ctx.createLinearGradient(0, 0, w, h);
    gradient.addColorStop(0, 'rgba(255,248,235,0.03)');
    gradient.addColorStop(0.5, 'rgba(0,0,0,0)');
    gradient.addColorStop(1, 'rgba(180,160,130,0.03)');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, w, h);
}

function makeSurface(w, h) {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    return canvas;
}

// ===========================================================================
// Header clouds, drawn once at start-up
// ===========================================================================

// Blobs as [x, y, radius] in header pixels, four formations.
const CLOUD_FORMATIONS = [
    [[140, 48, 33], [170, 35, 39], [205, 28, 36], [240, 35, 34], [275, 45, 29], [185, 55, 26],
        [220, 52, 29], [155, 60, 24], [255, 58, 21]],
    [[455, 108, 35], [500, 98, 42], [555, 92, 32], [595, 105, 48], [660, 98, 28], [480, 80, 28],
        [525, 58, 36], [570, 78, 25], [620, 65, 32], [548, 42, 26], [505, 52, 20], [605, 48, 22],
        [645, 82, 24], [465, 92, 25], [575, 35, 18], [535, 72, 22], [630, 55, 19]],
    [[830, 55, 29], [860, 42, 34], [895, 35, 31], [930, 42, 29], [960, 52, 24], [875, 60, 21],
        [910, 58, 24]],
    [[1010, 38, 13], [1030, 34, 16], [1050, 36, 13]]
];
const CLOUD_BLOBS = CLOUD_FORMATIONS.flat();

function cloudDensity(x, y) {
    let density = 0;
    for (let i = 0; i < CLOUD_BLOBS.length; i++) {
        const blob = CLOUD_BLOBS[i];
        const dx = x - blob[0];
        const dy = y - blob[1];
        const r = blob[2];
        const d = Math.sqrt(dx * dx + dy * dy);
        if (d < 2 * r) density += Math.max(0, 1 - d / r);
    }
    return Math.min(1, density);
}

function drawClouds() {
    const canvas = document.getElementById('cloud-canvas');
    const header = canvas.parentElement;
    const w = header.clientWidth || 100;
    const h = header.clientHeight || 100;
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = CREAM;
    ctx.fillRect(0, 0, w, h);

    const bg = [232, 220, 200];
    const image = ctx.getImageData(0, 0, w, h);
    const data = image.data;
    for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
            const density = cloudDensity(x, y);
            if (density <= 0.3) continue;
            const above = cloudDensity(x, y - 10);
            const left = cloudDensity(x - 8, y);
            const shadow = Math.min(1, 2 * Math.max(0, above - density) + 1.5 * Math.max(0, left - density));
            const brightness = 250 - 130 * shadow;
            const edge = Math.min(1, (density - 0.3) * 3);
            const o = (y * w + x) * 4;
            for (let c = 0; c < 3; c++) {
                data[o + c] = Math.round(bg[c] + (brightness - bg[c]) * edge);
            }
        }
    }
    ctx.putImageData(image, 0, 0);

    // Hatching on the shaded undersides.
    ctx.beginPath();
    for (let y = 0; y < h; y += 1.2) {
        for (let x = 0; x < w; x++) {
            const density = cloudDensity(x, y);
            if (density > 0.5 && cloudDensity(x, y - 10) - density > 0.1 && seededRand(0.3 * x + 5 * y) > 0.5) {
                ctx.moveTo(x, y);
                ctx.lineTo(x + 1.5, y);
            }
        }
    }
    ctx.strokeStyle = 'rgba(80,70,60,0.3)';
    ctx.lineWidth = 0.4;
    ctx.stroke();

    // Cross-hatching in the deepest shade.
    ctx.beginPath();
    for (let y = 0; y < h; y += 2) {
        for (let x = 0; x < w; x += 2) {
            const density = cloudDensity(x, y);
            if (density > 0.6 && cloudDensity(x, y - 12) - density > 0.2 && seededRand(3 * x + 7 * y) > 0.6) {
                ctx.moveTo(x, y);
                ctx.lineTo(x + 1.5, y + 1.5);
            }
        }
    }
    ctx.strokeStyle = 'rgba(60,55,50,0.25)';
    ctx.lineWidth = 0.3;
    ctx.stroke();

    // Stipple.
    ctx.fillStyle = '#5a5548';
    for (let i = 0; i < 800; i++) {
        const x = seededRand(3 * i) * w;
        const y = seededRand(3 * i + 1) * h;
        const density = cloudDensity(x, y);
        if (density > 0.75 && cloudDensity(x, y - 12) - density > 0.2 && seededRand(3 * i + 2) > 0.7) {
            ctx.fillRect(x, y, 0.5, 0.5);
        }
    }
}

// ===========================================================================
// LOCK POINT sweep
// ===========================================================================

const SWEEP_BAND_CELLS = [6, 5, 4, 3, 2];
const SWEEP_CYCLE_MS = 12000;
// [start, end, strength] of the hesitations of the sweep line
const SWEEP_ZONES = [[0.35, 0.42, 0.08], [0.50, 0.57, 0.12], [0.72, 0.78, 0.06]];

let sweepState = null;

// The checkerboard with its tear (tearShift 0: none), drawn into `ctx`.
function drawSweepBoard(ctx, w, h, tearY, tearShift) {
    fillPaperBg(ctx, w, h);
    ctx.fillStyle = INK;
    for (let band = 0; band < SWEEP_BAND_CELLS.length; band++) {
        const cell = SWEEP_BAND_CELLS[band];
        const x0 = band * 0.2 * w;
        const x1 = (band + 1) * 0.2 * w;
        for (let col = 0; x0 + col * cell < x1; col++) {
            const x = x0 + col * cell;
            for (let row = 0; row * cell < h; row++) {
                if ((col + row) % 2 !== 0) continue;
                if (seededRandom(col * 1000 + row) > x / w + 0.3) continue;
                const y = row * cell;
                const shift = tearShift !== 0 && y >= tearY && y < tearY + 8 ? tearShift : 0;
                ctx.fillRect(x + shift, y, cell, cell);
            }
        }
    }
}

// The board changes only when a tear starts or ends (at most every 80 ms)
// and the line moves a few pixels a second: the board is kept drawn, and a
// frame that would show the same picture as the last one draws nothing.
function drawSweep(ctx, w, h, t) {
    if (!sweepState || sweepState.w !== w || sweepState.h !== h) {
        sweepState = { w: w, h: h, board: makeSurface(w, h), boardKey: null, frameKey: null };
    }
    const s = sweepState;
    const g = Math.floor(t / 80);
    const tearOn = seededRandom(7 * g) > 0.7;
    const tearY = tearOn ? Math.floor(seededRandom(11 * g) * h) : 0;
    const tearShift = tearOn ? Math.floor((seededRandom(17 * g) - 0.5) * 40) : 0;

    const c = (t % SWEEP_CYCLE_MS) / SWEEP_CYCLE_MS;
    let p = easeInOutCubic(c);
    for (const [start, end, strength] of SWEEP_ZONES) {
        if (c >= start && c < end) {
            const l = (c - start) / (end - start);
            p -= Math.sin(4 * Math.PI * l) * strength + (seededRandom(Math.floor(t / 50)) - 0.5) * 0.02;
        }
    }
    p = clamp01(p);

    const boardKey = tearShift === 0 ? 'plain' : tearY + ':' + tearShift;
    const frameKey = boardKey + '@' + Math.round(4 * p * w);
    if (frameKey === s.frameKey) return;
    s.frameKey = frameKey;
    if (boardKey !== s.boardKey) {
        s.boardKey = boardKey;
        const board = s.board.getContext('2d');
        board.imageSmoothingEnabled = false;
        drawSweepBoard(board, w, h, tearY, tearShift);
    }
    ctx.globalAlpha = 1;
    ctx.drawImage(s.board, 0, 0);
    ctx.fillStyle = INK;
    ctx.globalAlpha = 0.8;
    ctx.fillRect(p * w - 1, 0, 3, h);
    ctx.globalAlpha = 1;
}

// ===========================================================================
// CLEAN: an organic blob that breaks into slices
// ===========================================================================

const CLEAN_POINTS = 8;
const CLEAN_MORPH_MS = 4000;
const CLEAN_SLICES = 20;
const CLEAN_CYCLE_MS = 6000;
const CLEAN_CALM_MS = 4500;
const CLEAN_FADE_MS = 800;
const CLEAN_LAYERS = [[0.5, 0.8], [0.75, 0.55], [1, 0.3]];   // [scale, opacity]

let cleanState = null;

function drawClean(ctx, w, h, t) {
    if (!cleanState) {
        cleanState = {
            radii: Array.from({ length: CLEAN_POINTS }, (_, i) => 25 + 35 * seededRandom(111 * i)),
            targets: Array.from({ length: CLEAN_POINTS }, (_, i) => 25 + 35 * seededRandom(222 * i)),
            morphStart: t,
            lastFrame: -1,
            slices: Array.from({ length: CLEAN_SLICES }, () => ({ active: false, offset: 0, dir: 1, speed: 1, start: 0 })),
            surface: null
        };
    }
    const s = cleanState;
    if (t < s.morphStart) s.morphStart = t;
    if (t - s.morphStart >= CLEAN_MORPH_MS) {
        s.radii = s.targets;
        s.targets = s.radii.map((_, i) => 25 + 35 * seededRandom(i + t * 0.001));
        s.morphStart = t;
    }
    const blend = easeInOutCubic((t - s.morphStart) / CLEAN_MORPH_MS);
    const radii = s.radii.map((r, i) => r + (s.targets[i] - r) * blend + 3 * Math.sin(t * 0.002 + i));

    if (!s.surface || s.surface.width !== w || s.surface.height !== h) s.surface = makeSurface(w, h);
    const off = s.surface.getContext('2d');
    off.clearRect(0, 0, w, h);
    off.fillStyle = INK;
    const cx = w / 2;
    const cy = h / 2;
    const step = (2 * Math.PI) / CLEAN_POINTS;
    for (const [scale, opacity] of CLEAN_LAYERS) {
        off.globalAlpha = opacity;
        off.beginPath();
        off.moveTo(cx + radii[0] * scale, cy);
        for (let i = 0; i < CLEAN_POINTS; i++) {
            const j = (i + 1) % CLEAN_POINTS;
            const mid = (i + 0.5) * step;
            const rc = 1.1 * ((radii[i] + radii[j]) / 2) * scale;
            const a = (i + 1) * step;
            off.quadraticCurveTo(cx + Math.cos(mid) * rc, cy + Math.sin(mid) * rc,
                cx + Math.cos(a) * radii[j] * scale, cy + Math.sin(a) * radii[j] * scale);
        }
        off.closePath();
        off.fill();
    }
    off.globalAlpha = 1;

    // Slices break away only in the last 1500 ms of each 6000 ms cycle.
    const f = Math.floor(t / 80);
    if (t % CLEAN_CYCLE_MS >= CLEAN_CALM_MS && f !== s.lastFrame) {
        s.slices.forEach((slice, i) => {
            if (!slice.active && seededRandom(7 * f + 13 * i) > 0.85) {
                slice.active = true;
                slice.offset = 0;
                slice.dir = seededRandom(t + i) < 0.5 ? -1 : 1;
                slice.speed = 0.8 + 1.5 * Math.random();
                slice.start = t;
            }
        });
    }
    s.lastFrame = f;

    fillPaperBg(ctx, w, h);
    const sliceH = h / CLEAN_SLICES;
    s.slices.forEach((slice, i) => {
        let alpha = 1;
        if (slice.active) {
            slice.offset += animationSteps * slice.dir * 1.5 * slice.speed;
            alpha = 1 - (t - slice.start) / CLEAN_FADE_MS;
            if (alpha <= 0 || Math.abs(slice.offset) > 1.2 * w || t < slice.start) {
                slice.active = false;
                slice.offset = 0;
                alpha = 1;
            }
        }
        const y = i * sliceH;
        ctx.globalAlpha = clamp01(alpha);
        ctx.drawImage(s.surface, 0, y, w, sliceH, slice.offset, y, w, sliceH);
    });
    ctx.globalAlpha = 1;
}

// ===========================================================================
// GRIT: drifting particles behind rain-streaked glass
// ===========================================================================

const GRIT_PARTICLES = 20;
const GRIT_STREAKS = 12;

let gritState = null;

function drawGrit(ctx, w, h, t) {
    if (!gritState) {
        gritState = {
            particles: Array.from({ length: GRIT_PARTICLES }, (_, i) => ({
                x: seededRandom(13 * i) * w,
                y: seededRandom(17 * i) * h,
                vx: (seededRandom(19 * i) - 0.5) * 0.5,
                vy: (seededRandom(23 * i) - 0.5) * 0.5,
                length: 15 + Math.floor(10 * seededRandom(29 * i)),
                phase: seededRandom(31 * i) * 100,
                trail: [],
                opacity: 0.5
            })),
            flickerFrame: -1,
            streaks: Array.from({ length: GRIT_STREAKS }, (_, i) => ({
                x: seededRandom(37 * i + 1) * w,
                width: 2 + 4 * seededRandom(41 * i + 2),
                sway: 0.5 + seededRandom(43 * i + 3)
            })),
            surface: null
        };
    }
    const s = gritState;
    const frame = Math.floor(t / 16);
    const newFlicker = frame !== s.flickerFrame;
    s.flickerFrame = frame;

    s.particles.forEach((p) => {
        for (let step = 0; step < animationSteps; step++) {
            const angle = Math.sin(0.02 * p.x + 0.0005 * t) * Math.cos(0.02 * p.y) * Math.PI;
            p.vx = (p.vx + Math.cos(angle) * 0.02) * 0.98;
            p.vy = (p.vy + Math.sin(angle) * 0.02) * 0.98;
            p.x += p.vx;
            p.y += p.vy;
            if (p.x < 0) p.x += w; else if (p.x >= w) p.x -= w;
            if (p.y < 0) p.y += h; else if (p.y >= h) p.y -= h;
            p.trail.push({ x: p.x, y: p.y });
        }
        while (p.trail.length > p.length) p.trail.shift();
        if (newFlicker) {
            const roll = Math.random();
            if (roll < 0.08) {
                p.opacity = 0.02 + 0.05 * Math.random();
            } else if (roll < 0.2) {
                p.opacity = 0.85 + 0.15 * Math.random();
            } else {
                p.opacity = 0.15 + 0.55 * seededRandom(frame + p.phase) + 0.15 * Math.random();
            }
        }
    });

    if (!s.surface || s.surface.width !== w || s.surface.height !== h) s.surface = makeSurface(w, h);
    const off = s.surface.getContext('2d');
    off.globalAlpha = 1;
    off.fillStyle = PANEL;
    off.fillRect(0, 0, w, h);
    off.strokeStyle = INK;
    off.fillStyle = INK;
    off.lineWidth = 1.5;
    s.particles.forEach((p) => {
        for (let i = 1; i < p.trail.length; i++) {
            const a = p.trail[i - 1];
            const b = p.trail[i];
            if (Math.abs(a.x - b.x) > w / 2 || Math.abs(a.y - b.y) > h / 2) continue;   // wrapped
            off.globalAlpha = (i / p.trail.length) * 0.6 * p.opacity;
            off.beginPath();
            off.moveTo(a.x, a.y);
            off.lineTo(b.x, b.y);
            off.stroke();
        }
        off.globalAlpha = p.opacity;
        off.beginPath();
        off.arc(p.x, p.y, 2, 0, 2 * Math.PI);
        off.fill();
    });
    off.globalAlpha = 1;

    fillPaperBg(ctx, w, h);
    for (let pass = 0; pass < 4; pass++) {
        ctx.globalAlpha = 0.2 + 0.08 * Math.random();
        const dx = (Math.random() - 0.5) * 3;
        const dy = (pass - 2) * 3 + Math.random() * 4;
        ctx.drawImage(s.surface, dx, dy);
    }
    ctx.fillStyle = PANEL;
    s.streaks.forEach((streak, i) => {
        ctx.globalAlpha = 0.15 + 0.1 * Math.random();
        const x = streak.x + Math.sin(t * 0.001 * streak.sway + i) * 3;
        ctx.fillRect(x, 0, streak.width, h);
    });
    ctx.globalAlpha = 0.25;
    ctx.drawImage(s.surface, 0, 0);
    ctx.globalAlpha = 1;
}

// ===========================================================================
// WARM: ordered dots with a ripple and a wandering pale quadrant
// ===========================================================================

const WARM_CELL = 10;
const WARM_MORPH_MS = 3000;
const WARM_VEIL_MS = 2000;
const WARM_VEIL_FADE_MS = 250;
const WARM_VEIL_GAP_MS = 400;
const WARM_VEIL_COLOUR = '#ddd0be';

let warmState = null;

function drawWarm(ctx, w, h, t) {
    const cols = Math.max(1, Math.floor(w / WARM_CELL));
    const rows = Math.max(1, Math.floor(h / WARM_CELL));
    if (!warmState || warmState.cols !== cols || warmState.rows !== rows) {
        const count = cols * rows;
        warmState = {
            cols: cols,
            rows: rows,
            sizes: Array.from({ length: count }, (_, i) => seededRandom(i)),
            targets: Array.from({ length: count }, (_, i) => seededRandom(i + t * 0.001 + 0.5)),
            morphStart: t,
            quadrant: warmState ? warmState.quadrant : Math.floor(4 * seededRandom(t)),
            previous: warmState ? warmState.previous : -1,
            veilMoved: warmState ? warmState.veilMoved : t
        };
    }
    const s = warmState;
    if (t < s.morphStart) s.morphStart = t;
    if (t < s.veilMoved) s.veilMoved = t;
    if (t - s.morphStart >= WARM_MORPH_MS) {
        s.sizes = s.targets;
        s.targets = s.sizes.map((_, i) => seededRandom(i + t * 0.001));
        s.morphStart = t;
    }
    if (t - s.veilMoved >= WARM_VEIL_MS) {
        s.previous = s.quadrant;
        s.quadrant = (s.quadrant + 1 + Math.floor(3 * seededRandom(t * 0.001))) % 4;
        s.veilMoved = t;
    }

    fillPaperBg(ctx, w, h);
    const blend = easeInOutSine((t - s.morphStart) / WARM_MORPH_MS);
    const x0 = (w - cols * WARM_CELL) / 2 + WARM_CELL / 2;
    const y0 = (h - rows * WARM_CELL) / 2 + WARM_CELL / 2;
    const rx = w / 2 + 0.2 * w * Math.sin(0.0004 * t);
    const ry = h / 2 + 0.2 * h * Math.cos(0.0003 * t);
    ctx.fillStyle = INK;
    for (let row = 0; row < rows; row++) {
        for (let col = 0; col < cols; col++) {
            const i = row * cols + col;
            const x = x0 + col * WARM_CELL;
            const y = y0 + row * WARM_CELL;
            const base = s.sizes[i] + (s.targets[i] - s.sizes[i]) * blend;
            const d = Math.hypot(x - rx, y - ry);
            const size = clamp01(base + 0.4 * Math.sin(0.08 * d - 0.003 * t));
            const radius = size * 4;
            if (radius <= 0.5) continue;
            ctx.globalAlpha = 0.3 + 0.6 * size;
            ctx.beginPath();
            ctx.arc(x, y, radius, 0, 2 * Math.PI);
            ctx.fill();
        }
    }

    // Quadrants clockwise from the top left.
    const since = t - s.veilMoved;
    let veiled = s.quadrant;
    let opacity = 0.85;
    if (s.previous >= 0 && since < WARM_VEIL_FADE_MS) {
        veiled = s.previous;
        opacity = 0.85 * Math.pow(1 - since / WARM_VEIL_FADE_MS, 2);
    } else if (s.previous >= 0 && since < WARM_VEIL_FADE_MS + WARM_VEIL_GAP_MS) {
        veiled = -1;
    }
    if (veiled >= 0) {
        const qx = veiled === 1 || veiled === 2 ? w / 2 : 0;
        const qy = veiled >= 2 ? h / 2 : 0;
        ctx.globalAlpha = opacity;
        ctx.fillStyle = WARM_VEIL_COLOUR;
        ctx.fillRect(qx, qy, w / 2, h / 2);
    }
    ctx.globalAlpha = 1;
}

// ===========================================================================
// FOLD: recursive squares
// ===========================================================================

const FOLD_CYCLE_MS = 5000;
const FOLD_FIRST_SEED = 12345;
const FOLD_MAX_DEPTH = 4;
const FOLD_MIN_SIZE = 8;

let foldState = null;

function drawFoldSquare(ctx, x, y, size, seed, depth, progress, frame, jitterFrame) {
    const delay = 0.15 * depth;
    const local = clamp01((progress - delay) / (1 - delay));
    if (local <= 0) return;

    if (seededRandom(seed + 200 * depth) > 0.3) {
        const grown = size * local;
        let ox = x + (size - grown) / 2;
        let oy = y + (size - grown) / 2;
        if (jitterFrame && seededRandom(seed * 0.37 + frame) > 0.5) {
            ox += (seededRandom(seed + frame * 3) - 0.5) * 6;
            oy += (seededRandom(seed + frame * 5) - 0.5) * 6;
        }
        const flicker = seededRandom(seed * 1.3 + frame * 7) > 0.9 ? 0.2 : 0;
        ctx.globalAlpha = Math.min(1, 0.3 + 0.4 * local + flicker);
        ctx.strokeRect(Math.round(ox) + 0.5, Math.round(oy) + 0.5, grown, grown);
    }

    const half = size / 2;
    if (depth < FOLD_MAX_DEPTH && half >= FOLD_MIN_SIZE && seededRandom(seed + 100 * depth) > 0.4 && local > 0.3) {
        drawFoldSquare(ctx, x, y, half, seed + 1, depth + 1, progress, frame, jitterFrame);
        drawFoldSquare(ctx, x + half, y, half, seed + 2, depth + 1, progress, frame, jitterFrame);
        drawFoldSquare(ctx, x, y + half, half, seed + 3, depth + 1, progress, frame, jitterFrame);
        drawFoldSquare(ctx, x + half, y + half, half, seed + 4, depth + 1, progress, frame, jitterFrame);
    }
}

function drawFold(ctx, w, h, t) {
    if (!foldState) foldState = { seed: FOLD_FIRST_SEED, cycleStart: t, surface: null };
    const s = foldState;
    if (t < s.cycleStart) s.cycleStart = t;
    if (t - s.cycleStart >= FOLD_CYCLE_MS) {
        s.seed = Math.floor(t);
        s.cycleStart = t;
    }
    const raw = (t - s.cycleStart) / FOLD_CYCLE_MS;
    const progress = easeInOutCubic(raw);

    if (!s.surface || s.surface.width !== w || s.surface.height !== h) s.surface = makeSurface(w, h);
    const off = s.surface.getContext('2d');
    off.clearRect(0, 0, w, h);
    off.strokeStyle = INK;
    off.lineWidth = 1;
    const frame = Math.floor(t / 50);
    const jitterFrame = seededRandom(frame * 3.1 + 0.7) > 0.75;
    const side = Math.min(w, h) / 2;
    for (let k = 0; k < 4; k++) {
        drawFoldSquare(off, (k % 2) * side, Math.floor(k / 2) * side, side, s.seed + 1000 * k, 0,
            progress, frame, jitterFrame);
    }
    off.globalAlpha = 1;

    fillPaperBg(ctx, w, h);
    if (progress > 0.85) {
        // Blur and fade out over the last 15% of the construction.
        const k = (progress - 0.85) / 0.15;
        const passes = 1 + Math.min(3, Math.floor(k * 4));
        const fade = 1 - 0.8 * k;
        for (let p = 0; p < passes; p++) {
            const angle = (p / passes) * 2 * Math.PI + seededRandom(frame + p) * 0.5;
            const r = 6 * k;
            ctx.globalAlpha = fade / passes;
            ctx.drawImage(s.surface, Math.cos(angle) * r, Math.sin(angle) * r);
        }
    } else {
        ctx.globalAlpha = 1;
        ctx.drawImage(s.surface, 0, 0);
    }
    ctx.globalAlpha = 1;
}

// ===========================================================================
// Animation loop
// ===========================================================================

const ANIMATIONS = [
    ['threshold-canvas', drawSweep],
    ['diffusion-std', drawClean],
    ['diffusion-flow', drawGrit],
    ['diffusion-ord', drawWarm],
    ['diffusion-sub', drawFold]
];

let animationClock = 0;
// The pending display frame, or the timer that asks for the next one.
let animationFrame = null;
let animationTimer = null;
// The drawings move 12 times a second, as drawn animation does ("on twos"),
// and the three character boxes that are off (shown dimmed) at half that.
// The web view paints in software: the canvas area repainted each second
// is what the editor's CPU cost follows. Between two drawn frames the loop
// sleeps on a timer instead of waking on every display frame.
const ANIMATION_INTERVAL_MS = 1000 / 12;
// A display frame this early is taken rather than waiting one more: the
// timer wakes half a 60 Hz frame before a frame or a mode step is due.
const ANIMATION_EARLY_MS = 8;
// The motion the drawings step per frame is tuned to 60 frames a second;
// a drawn frame steps it as many times as 60 Hz frames have passed.
const ANIMATION_STEP_MS = 1000 / 60;
const ANIMATION_MAX_STEPS = 10;
// When the last frame was drawn, and when each animation last drew (null:
// not since the loop started).
let lastFrameAt = null;
const animationDrawnAt = ANIMATIONS.map(() => null);
let animationSteps = 1;
// Animation frames drawn since the page started.
let animationFramesDrawn = 0;

function scheduleFrame(delay) {
    if (delay <= 0) {
        animationFrame = requestAnimationFrame(frame);
        return;
    }
    animationTimer = setTimeout(() => {
        animationTimer = null;
        animationFrame = requestAnimationFrame(frame);
    }, delay);
}

// A display frame: steps the mode cycling display, draws the animations
// when their interval has passed, and sleeps until the next of the two.
function frame(now) {
    animationFrame = null;
    if (!pageSeen()) return;
    stepModeCycle(now);
    if (lastFrameAt === null || now < lastFrameAt || now - lastFrameAt >= ANIMATION_INTERVAL_MS - ANIMATION_EARLY_MS) {
        lastFrameAt = now;
        drawAnimations(now);
    }
    const after = performance.now();
    const untilFrame = lastFrameAt + ANIMATION_INTERVAL_MS - after;
    scheduleFrame(Math.min(untilFrame, modeCycleNextStepIn(after)) - ANIMATION_EARLY_MS);
}

function drawAnimations(now) {
    const t = now - animationClock;
    ANIMATIONS.forEach(([id, draw], index) => {
        // The boxes that are off take turns: two one frame, the rest the next.
        const box = index - 1;
        if (box >= 0 && box !== uiState.char_mode && (animationFramesDrawn + box) % 2 !== 0) return;
        const last = animationDrawnAt[index];
        animationSteps = last === null || now < last ? 1
            : Math.min(ANIMATION_MAX_STEPS, Math.max(1, Math.round((now - last) / ANIMATION_STEP_MS)));
        animationDrawnAt[index] = now;
        const canvas = document.getElementById(id);
        draw(canvas.getContext('2d'), canvas.width, canvas.height, t);
    });
    animationFramesDrawn++;
}

function stopAnimationLoop() {
    if (animationFrame !== null) cancelAnimationFrame(animationFrame);
    if (animationTimer !== null) clearTimeout(animationTimer);
    animationFrame = null;
    animationTimer = null;
}

// Starts the drawing loop when the page can be seen and stops it when not.
function updateAnimationLoop() {
    if (!pageSeen()) {
        stopAnimationLoop();
    } else if (animationFrame === null && animationTimer === null) {
        lastFrameAt = null;
        animationDrawnAt.fill(null);
        scheduleFrame(0);
    }
}

function startAnimations() {
    for (const [id] of ANIMATIONS) {
        const canvas = document.getElementById(id);
        canvas.width = canvas.clientWidth || 100;
        canvas.height = canvas.clientHeight || 100;
        canvas.getContext('2d').imageSmoothingEnabled = false;
    }
    animationClock = performance.now();
    stopAnimationLoop();
    updateAnimationLoop();
}

