#!/usr/bin/env python3
"""Generates the band tables of the kit's Mercator conversion.

The equatorial rows (band 5), the thresholds and the c9 divisors are fixed
values of the map service; every other row is fitted here.  Band 5 is a
polynomial fit of an ellipsoidal Mercator projection: its c1 gives the
equatorial radius (metres per degree of longitude), and the eccentricity is
recovered by matching band 5 to the projection over its 0..15 degree range.

Rows have the form
  first output  = c0 + c1 * |first input|
  second output = c2 + c3 t + ... + c8 t^6,  t = |second input| / c9

Forward rows (degrees -> map units) are least-squares fits of the projection
over the band, pinned at the band's lower threshold to the value of the band
below, so that neighbouring bands meet without a step.  Inverse rows (map units -> degrees) are fitted to the inverse of the
forward conversion as the kit evaluates it, so that a round trip through both
tables returns the input.  Pure Python; the normal equations are solved in
exact rational arithmetic because the monomial basis over a narrow band is
badly conditioned.

Usage: gen_projection_table.py [output.inc]   (default: ../ProjectionTable.inc)
"""

import math
import os
import sys
from fractions import Fraction

# Fixed values of the map service.
LL_BAND = [75.0, 60.0, 45.0, 30.0, 15.0, 0.0]
MC_BAND = [12890594.86, 8362377.87, 5591021.0, 3481989.83, 1678043.12, 0.0]
LL_DIVISOR = [82.5, 67.5, 52.5, 37.5, 22.5, 7.45]
MC_DIVISOR = [17337981.2, 10260144.86, 6856817.37, 4482777.06, 2555164.4, 826088.5]
LL_ROW5 = [-0.0003218135878613132, 111320.7020701615, 0.00369383431289,
           823725.6402795718, 0.46104986909093, 2351.343141331292,
           1.58060784298199, 8.77738589078284, 0.37238884252424, 7.45]
MC_ROW5 = [2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08,
           7.47137025468032, -3.53937994e-06, -0.02145144861037,
           -1.234426596e-05, 0.00010322952773, -3.23890364e-06, 826088.5]
# Longitude terms of band 0 (degrees -> map units).
LL_ROW0_X = [-0.0015702102444, 111320.7020616939]
MC_LIMIT = 20037508.342

SAMPLES = 240  # Chebyshev nodes per band


def eval_row(row, value):
    """The second output of a row, evaluated as the kit does in doubles."""
    t = abs(value) / row[9]
    return (row[2] + row[3] * t + row[4] * t * t + row[5] * t * t * t
            + row[6] * t ** 4 + row[7] * t ** 5 + row[8] * t ** 6)


RADIUS = LL_ROW5[1] * 180.0 / math.pi


def mercator_y(lat, e2):
    e = math.sqrt(e2)
    p = math.radians(lat)
    s = math.sin(p)
    return RADIUS * math.log(math.tan(math.pi / 4 + p / 2)
                             * ((1 - e * s) / (1 + e * s)) ** (e / 2))


def recover_e2():
    """Eccentricity squared that makes band 5 closest to the projection."""
    lats = [15.0 * k / 300 for k in range(1, 301)]

    def cost(e2):
        return sum((eval_row(LL_ROW5, l) - mercator_y(l, e2)) ** 2 for l in lats)

    lo, hi = 0.005, 0.009
    g = (math.sqrt(5) - 1) / 2
    for _ in range(120):
        a = hi - g * (hi - lo)
        b = lo + g * (hi - lo)
        if cost(a) < cost(b):
            hi = b
        else:
            lo = a
    return (lo + hi) / 2


def chebyshev(lo, hi, n=SAMPLES):
    return [lo + (hi - lo) * (1 - math.cos(math.pi * (k + 0.5) / n)) / 2 for k in range(n)]


def solve(a, b):
    n = len(a)
    m = [row[:] + [bb] for row, bb in zip(a, b)]
    for i in range(n):
        p = next(r for r in range(i, n) if m[r][i] != 0)
        m[i], m[p] = m[p], m[i]
        for r in range(n):
            if r != i and m[r][i] != 0:
                f = m[r][i] / m[i][i]
                m[r] = [x - f * y for x, y in zip(m[r], m[i])]
    return [m[i][n] / m[i][i] for i in range(n)]


def weighted_fit(ts, ys, ws, pins):
    """Weighted least-squares polynomial of degree 6 through exact pins."""
    n = 7
    k = len(pins)
    powers = [[t ** i for i in range(2 * n - 1)] for t in ts]
    a = [[Fraction(0)] * (n + k) for _ in range(n + k)]
    b = [Fraction(0)] * (n + k)
    for i in range(n):
        for j in range(n):
            a[i][j] = sum(w * p[i + j] for w, p in zip(ws, powers))
        b[i] = sum(w * y * p[i] for w, y, p in zip(ws, ys, powers))
    for p, (pt, py) in enumerate(pins):
        pt = Fraction(pt)
        for i in range(n):
            a[i][n + p] = a[n + p][i] = pt ** i
        b[n + p] = Fraction(py)
    return [float(c) for c in solve(a, b)[:n]]


def fit(ts, ys, pins, rounds=25):
    """Near-minimax fit: Lawson's iteratively reweighted least squares."""
    fts = [Fraction(t) for t in ts]
    fys = [Fraction(y) for y in ys]
    ws = [Fraction(1)] * len(ts)
    best = None
    for _ in range(rounds):
        c = weighted_fit(fts, fys, ws, pins)
        res = [abs(sum(ci * t ** i for i, ci in enumerate(c)) - y) for t, y in zip(ts, ys)]
        worst = max(res)
        if best is None or worst < best[0]:
            best = (worst, c)
        total = sum(float(w) * r for w, r in zip(ws, res))
        if total == 0:
            break
        ws = [Fraction(float(w) * r / total) for w, r in zip(ws, res)]
    return best[1]


def fit_bands(thresholds, divisors, limit, equator_row, value_of, x_terms):
    """Rows of bands 4..0 fitted to value_of, each pinned to the band below."""
    rows = [None] * 6
    rows[5] = equator_row
    for i in range(4, -1, -1):
        lo = thresholds[i]
        hi = thresholds[i - 1] if i > 0 else limit
        div = divisors[i]
        xs = chebyshev(lo, hi)
        pins = [(lo / div, eval_row(rows[i + 1], lo))]
        poly = fit([v / div for v in xs], [value_of(v) for v in xs], pins)
        rows[i] = x_terms(i) + poly + [div]
    return rows


def main():
    e2 = recover_e2()
    merc = lambda lat: mercator_y(lat, e2)
    # Latitude at which the projection reaches the edge of the map.
    lo, hi = 80.0, 89.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if merc(mid) < MC_LIMIT:
            lo = mid
        else:
            hi = mid
    lat_limit = hi + 0.01

    # Forward rows, equator upwards so that each band can pin to the one below.
    ll = fit_bands(LL_BAND, LL_DIVISOR, lat_limit, LL_ROW5, merc,
                   lambda i: LL_ROW0_X if i == 0 else [0.0, LL_ROW5[1]])

    def forward_y(lat):
        a = max(abs(lat), 1e-7)
        band = next(i for i in range(6) if a > LL_BAND[i])
        return eval_row(ll[band], lat)

    def inverse_y(y):
        lo, hi = 0.0, lat_limit + 1
        for _ in range(200):
            mid = (lo + hi) / 2
            if forward_y(mid) < y:
                lo = mid
            else:
                hi = mid
        return (lo + hi) / 2

    # Inverse rows, also equator upwards; longitude terms invert the forward ones.
    mc = fit_bands(MC_BAND, MC_DIVISOR, MC_LIMIT, MC_ROW5, inverse_y,
                   lambda i: [0.0 - ll[i][0] / ll[i][1], 1.0 / ll[i][1]])

    # Report how closely the fitted rows follow the projection and each other.
    report = []
    for i in range(5):
        lo_lat = LL_BAND[i]
        hi_lat = LL_BAND[i - 1] if i > 0 else lat_limit
        worst = max(abs(eval_row(ll[i], l) - merc(l)) for l in chebyshev(lo_lat, hi_lat, 400))
        lo_y = MC_BAND[i]
        hi_y = MC_BAND[i - 1] if i > 0 else MC_LIMIT
        worst_inv = max(abs(eval_row(mc[i], y) - inverse_y(y)) for y in chebyshev(lo_y, hi_y, 400))
        report.append("//   band %d: |forward - projection| <= %.3g m, "
                      "|inverse - exact inverse| <= %.3g deg" % (i, worst, worst_inv))

    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "ProjectionTable.inc")
    with open(out, "w") as f:
        f.write("// Generated by tools/gen_projection_table.py; do not edit.\n")
        f.write("// Ellipsoid: a = %r m, e^2 = %r.\n" % (RADIUS, e2))
        f.write("// Fit quality of the generated rows:\n")
        f.write("\n".join(report) + "\n")
        for name, table in (("kLLBand", LL_BAND), ("kMCBand", MC_BAND)):
            f.write("static const double %s[6] = {%s};\n" % (name, ", ".join(repr(v) for v in table)))
        for name, rows in (("kLL2MC", ll), ("kMC2LL", mc)):
            f.write("static const double %s[6][10] = {\n" % name)
            for row in rows:
                f.write("    {%s},\n" % ", ".join(repr(float(v)) for v in row))
            f.write("};\n")
    print("\n".join(report))


if __name__ == "__main__":
    main()
