#!/usr/bin/env python3
"""Writes the spread and protocol files shipped in this folder.

The files are plain XML that a surveyor could have typed; this script only
saves typing and keeps the electrode numbering of spreads and protocols in
step. Run it from anywhere: python3 config/protocols/generate.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def fmt(v):
    return ("%g" % v) if isinstance(v, float) else str(v)


def electrode(eid, name, kind, address, x=None, y=None, z=None, usage=None):
    parts = ["      <Electrode>", "<Id>%d</Id>" % eid, "<Name>%s</Name>" % name]
    for tag, v in (("X", x), ("Y", y), ("Z", z)):
        if v is not None:
            parts.append("<%s>%s</%s>" % (tag, fmt(v), tag))
    if usage is not None:
        parts.append("<Usage>%s</Usage>" % usage)
    parts.append("<SwitchId>%d</SwitchId><SwitchAddress>%d</SwitchAddress></Electrode>" % (kind, address))
    return "".join(parts)


def spread(path, name, description, pole_mode, cables, positions=()):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<Spread>",
           "  <Name>%s</Name>" % name,
           "  <Description>%s</Description>" % description,
           "  <PoleMode>%s</PoleMode>" % pole_mode]
    for kind, pname, offset, nxt, excludes in positions:
        out.append("  <%s><Name>%s</Name>%s%s%s</%s>" % (
            kind, pname,
            "".join("<%s>%s</%s>" % (t, fmt(v), t) for t, v in zip("XYZ", offset) if v is not None),
            "".join("<Exclude>%s</Exclude>" % e for e in excludes),
            "<NextRollalong>%d</NextRollalong>" % nxt, kind))
    for cname, electrodes in cables:
        out.append("  <Cable>")
        out.append("    <Name>%s</Name>" % cname)
        out.extend(electrodes)
        out.append("  </Cable>")
    out.append("</Spread>")
    with open(os.path.join(HERE, path), "w") as f:
        f.write("\n".join(out) + "\n")


def protocol(path, name, description, spread_file, array_code, measures, user_select=None):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<Protocol>",
           "  <Name>%s</Name>" % name,
           "  <Description>%s</Description>" % description,
           "  <SpreadFile>%s</SpreadFile>" % spread_file,
           "  <Arraycode>%d</Arraycode>" % array_code]
    if user_select:
        out.append("  <UserSelect>")
        for sname, moves in user_select:
            out.append("    <Select>%s%s</Select>" % (sname, "".join(
                "<Move>%d<X>%s</X></Move>" % (e, fmt(x)) for e, x in moves)))
        out.append("  </UserSelect>")
    out.append("  <Sequence>")
    for (a, b), rxs in measures:
        out.append("    <Measure><Tx>%d %d</Tx>%s</Measure>" % (
            a, b, "".join("<Rx>%d %d</Rx>" % mn for mn in rxs)))
    out.append("  </Sequence>")
    out.append("</Protocol>")
    with open(os.path.join(HERE, path), "w") as f:
        f.write("\n".join(out) + "\n")


# --- 2D line: 4 cables x 16 electrodes on the internal relay boards ---------
# A line's first station is position 1 ("No Move": the spread where the file
# lays it); each later one rolls the spread on by position 2.
LINE64 = "line64_internal.xml"
spread(LINE64, "2D line 64 electrodes internal",
       "4 cables of 16 electrodes on the internal relay boards, electrode 1 at x=0, one spacing apart; "
       "electrode 65 is a remote current electrode on the C2 terminal for pole-dipole",
       "NoPol",
       [("Cable %d" % (c + 1), [electrode(16 * c + k + 1, "E%d" % (16 * c + k + 1), 1, 16 * c + k + 1, x=16 * c + k)
                                for k in range(16)]) for c in range(4)]
       + [("Remote", [electrode(65, "B remote", 0, 2, usage="tx")])],
       positions=[("Rollalong", "No Move", (0, None, None), 2, []),
                  ("Rollalong", "Roll 16 electrodes", (16, None, None), 2, [])])

N = 64
wenner = [((i, i + 3 * a), [(i + a, i + 2 * a)]) for a in range(1, 11) for i in range(1, N - 3 * a + 1)]
protocol("line64_wenner.xml", "Wenner 64 electrodes a=1-10",
         "Wenner A M N B, a = 1 to 10 spacings", LINE64, 1, wenner)

schlumberger = [((i, i + (2 * n + 1) * a), [(i + n * a, i + n * a + a)])
                for a in range(1, 4) for n in range(1, 7) for i in range(1, N - (2 * n + 1) * a + 1)]
protocol("line64_schlumberger.xml", "Wenner-Schlumberger 64 electrodes",
         "A M N B with MN = a (1 to 3 spacings) and AM = NB = n a, n = 1 to 6", LINE64, 7, schlumberger)


def dipole_dipole(count, a_values, n_max):
    out = []
    for a in a_values:
        for i in range(1, count + 1):
            b = i + a
            rx = [(b + n * a, b + n * a + a) for n in range(1, n_max + 1) if b + n * a + a <= count]
            if rx:
                out.append(((i, b), rx))
    return out


protocol("line64_dipole_dipole.xml", "Dipole-dipole 64 electrodes",
         "A B M N with AB = MN = a (1 to 3 spacings) and BM = n a, n = 1 to 8", LINE64, 3,
         dipole_dipole(N, (1, 2, 3), 8))

pole_dipole = []
for a in (1, 2):
    for i in range(1, N + 1):
        fwd = [(i + n * a, i + n * a + a) for n in range(1, 9) if i + n * a + a <= N]
        rev = [(i - n * a, i - n * a - a) for n in range(1, 9) if i - n * a - a >= 1]
        for rx in (fwd, rev):
            if rx:
                pole_dipole.append(((i, 0), rx))
protocol("line64_pole_dipole.xml", "Pole-dipole 64 electrodes",
         "A with the remote B (electrode 0: any remote current electrode), MN = a (1 or 2 spacings), "
         "AM = n a, n = 1 to 8, forward and reverse", LINE64, 6, pole_dipole)

# --- Longer line: 8 cables x 16 electrodes on two external selector units ---
LINE128 = "line128_selectors.xml"
spread(LINE128, "2D line 128 electrodes selectors",
       "8 cables of 16 electrodes on two external selector units (64 each), electrode 1 at x=0",
       "NoPol",
       [("Cable %d" % (c + 1), [electrode(16 * c + k + 1, "E%d" % (16 * c + k + 1), 2, 16 * c + k + 1, x=16 * c + k)
                                for k in range(16)]) for c in range(8)],
       positions=[("Rollalong", "No Move", (0, None, None), 2, []),
                  ("Rollalong", "Roll 32 electrodes", (32, None, None), 2, [])])
protocol("line128_dipole_dipole.xml", "Dipole-dipole 128 electrodes",
         "A B M N with AB = MN = a (1 to 4 spacings) and BM = n a, n = 1 to 8", LINE128, 3,
         dipole_dipole(128, (1, 2, 3, 4), 8))

# --- 3D grid: 8 x 8 electrodes, each cable snakes over two grid lines --------
GRID = "grid3d_8x8.xml"


def grid_xy(eid):
    c, k = divmod(eid - 1, 16)
    return (k, 2 * c) if k < 8 else (15 - k, 2 * c + 1)


spread(GRID, "3D grid 8 x 8 internal",
       "4 cables of 16 electrodes on the internal relay boards; cable c runs out along y=2c-2 and back "
       "along y=2c-1 (x from 0 to 7 and back)",
       "NoPol",
       [("Cable %d" % (c + 1), [electrode(16 * c + k + 1, "E%d" % (16 * c + k + 1), 1, 16 * c + k + 1,
                                          x=grid_xy(16 * c + k + 1)[0], y=grid_xy(16 * c + k + 1)[1])
                                for k in range(16)]) for c in range(4)],
       positions=[("CreateStation", "Block A", (0, 0, None), 2, []),
                  ("CreateStation", "Block B", (0, 8, None), -1, [])])
by_xy = {grid_xy(e): e for e in range(1, 65)}
grid_dd = []
for line in range(8):
    for along_x in (True, False):
        ids = [by_xy[(k, line)] if along_x else by_xy[(line, k)] for k in range(8)]
        for i in range(6):
            rx = [(ids[j], ids[j + 1]) for j in range(i + 2, 7)]
            if rx:
                grid_dd.append(((ids[i], ids[i + 1]), rx))
protocol("grid3d_dipole_dipole.xml", "3D dipole-dipole 8 x 8",
         "Dipole-dipole with a = 1 along every grid line in x and in y", GRID, 11, grid_dd)

# --- VES: the instrument's own terminals, with remote electrodes -------------
VES = "ves_terminals.xml"
spread(VES, "VES terminals with remote electrodes",
       "A, B, M, N on the instrument's C1, C2, P1, P2 terminals, laid out for AB/2 = 1.5 m and MN/2 = 0.5 m "
       "(spacing 1 m); electrodes 5 and 6 are remote electrodes on C2 and P2 for pole soundings",
       "P1P2",
       [("Terminals", [electrode(1, "A", 0, 1, x=-1.5), electrode(2, "B", 0, 2, x=1.5),
                       electrode(3, "M", 0, 3, x=-0.5), electrode(4, "N", 0, 4, x=0.5)]),
        ("Remote", [electrode(5, "B remote", 0, 2, usage="tx"), electrode(6, "N remote", 0, 4, usage="rx")])])
ves_steps = [(ab, 0.5) for ab in (1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 10.0)] + \
            [(ab, 2.5) for ab in (10.0, 15.0, 20.0, 30.0, 40.0, 60.0)] + \
            [(ab, 10.0) for ab in (60.0, 80.0, 100.0, 150.0, 200.0)]
protocol("ves_schlumberger.xml", "VES Schlumberger AB/2 1.5-200 m",
         "Schlumberger sounding, one Select per AB/2 with MN/2 0.5, 2.5 and 10 m and overlaps at 10 and 60 m",
         VES, 7, [((1, 2), [(3, 4)])],
         user_select=[("AB/2=%g MN/2=%g" % (ab, mn), [(1, -ab), (2, ab), (3, -mn), (4, mn)])
                      for ab, mn in ves_steps])

# --- Borehole: two boreholes with 16 electrodes each and a surface line -----
BORE = "crosshole_2x16.xml"
spread(BORE, "Cross-hole 2 boreholes and surface line",
       "Borehole 1 at x=8 and borehole 2 at x=23, electrodes 1 to 16 spacings deep (z is depth, "
       "positive down); 32 surface electrodes at x=0 to 31; all on the internal relay boards",
       "NoPol",
       [("Borehole 1", [electrode(k, "H1-%d" % k, 1, k, x=8, z=k) for k in range(1, 17)]),
        ("Borehole 2", [electrode(16 + k, "H2-%d" % k, 1, 16 + k, x=23, z=k) for k in range(1, 17)]),
        ("Surface 1", [electrode(33 + k, "S%d" % (k + 1), 1, 33 + k, x=k, z=0) for k in range(16)]),
        ("Surface 2", [electrode(49 + k, "S%d" % (k + 17), 1, 49 + k, x=16 + k, z=0) for k in range(16)])])
crosshole = []
for d in range(1, 17):
    rx = [(k, k + 1) for k in range(1, 16) if d not in (k, k + 1)] + \
         [(16 + k, 17 + k) for k in range(1, 16) if d not in (k, k + 1)]
    crosshole.append(((d, 16 + d), rx))
protocol("crosshole_bipole.xml", "Cross-hole bipole 2 x 16",
         "Current from borehole 1 to borehole 2 at the same depth; potential dipoles of neighbouring "
         "electrodes along both holes", BORE, 11, crosshole)
