.pragma library

function pixToInches(dpi) { return 1 / dpi }
function inchesToPix(dpi) { return dpi }
function inchesToCm() { return 2.54 }
function cmToInches() { return 1 / 2.54 }
function percentToPix(full) { return full / 100 }
function pixToPercent(full) { return 100 / full }

// Units: 0 pixels, 1 inches, 2 cm, 3 mm, anything else percent of full.
function convertToPixels(x, units, dpi, full) {
    switch (units) {
    case 0: return x
    case 1: return x * dpi
    case 2: return x / 2.54 * dpi
    case 3: return x * 0.1 / 2.54 * dpi
    default: return x * full / 100
    }
}

function unitFactor(from, to, dpi, full) {
    var m = [
        [1, 1 / dpi, 2.54 / dpi, 25.4 / dpi, 100 / full],
        [dpi, 1, 2.54, 25.4, dpi * 100 / full],
        [dpi / 2.54, 1 / 2.54, 1, 10, dpi / 2.54 * 100 / full],
        [0.1 * dpi / 2.54, 0.1 / 2.54, 0.1, 1, 0.1 * dpi / 2.54 * 100 / full],
        [full / 100, full / 100 / dpi, full / 100 / dpi * 2.54, full / 100 / dpi * 25.4, 1]
    ]
    if (from < 0 || from > 4 || to < 0 || to > 4) return 1
    return m[from][to]
}

function convertUnits(x, from, to, dpi, full) { return x * unitFactor(from, to, dpi, full) }

function clamp(x, lo, hi) { return Math.max(lo, Math.min(hi, x)) }

function bias(x, a) {
    x = clamp(x, 0, 1)
    a = clamp(a, 0.001, 0.999)
    return x / ((1 / a - 2) * (1 - x) + 1)
}

function minNecessaryDecimals(n) {
    for (var d = 0; d < 3; ++d) {
        if (Math.abs(Number(n.toFixed(d)) - n) < 0.001) return d
    }
    return 3
}

// Zoom factor as a percentage: no decimals from 100 %, otherwise as many as the value needs (two at most).
function zoomString(zoom) {
    var v = zoom * 100
    if (v >= 100) return v.toFixed(0) + "%"
    if (Math.abs(v * 10 - Math.round(v * 10)) > 1e-4) return v.toFixed(2) + "%"
    if (Math.abs(v - Math.round(v)) > 1e-4) return v.toFixed(1) + "%"
    return v.toFixed(0) + "%"
}
