#!/usr/bin/env python3
"""Prints the one table of scripts/bench from the raw results in DIR.

Each row is a median over repeated runs with its spread (min-max over the runs), or a ratio
to a yardstick measured in the same run. A target, where there is one, is checked on the
median.
"""
import glob
import json
import os
import statistics
import sys

out = sys.argv[1]
rows = []  # (area, case, figure, values, target text, verdict)


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt(x):
    if x != x:
        return "-"
    if abs(x) >= 1000:
        return f"{x:,.0f}"
    if abs(x) >= 100:
        return f"{x:.0f}"
    if abs(x) >= 10:
        return f"{x:.1f}"
    if abs(x) >= 1:
        return f"{x:.2f}"
    return f"{x:.3f}"


def add(area, case, figure, values, target=None, below=None, above=None):
    values = [v for v in values if v == v]
    verdict = ""
    if below is not None and values:
        verdict = "yes" if median(values) < below else "NO"
    if above is not None and values:
        verdict = "yes" if median(values) > above else "NO"
    rows.append((area, case, figure, values, target or "", verdict))


def read_result(filename):
    """The JSON in DIR/FILENAME, or None where that step made no file."""
    path = os.path.join(out, filename)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


# Where it ran; the 8-bit window conversion's form sets the presentation targets.
machine = read_result("machine.json")
INDEXED_FORM = ((machine or {}).get("forms") or {}).get("indexed", "avx512")


def gbench(name):
    """Benchmark name -> {field: [value per repetition]} from a Google Benchmark file."""
    data = read_result(name + ".json")
    if data is None:
        return {}
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        fields = runs.setdefault(name, {})
        for key, value in b.items():
            if isinstance(value, (int, float)) and key not in (
                "repetitions", "repetition_index", "threads", "family_index",
                "per_family_instance_index", "iterations"):
                fields.setdefault(key, []).append(float(value))
        fields.setdefault("_unit", b.get("time_unit", "ns"))
    return runs


# ---- which form each decoder ran in ----------------------------------------------------
MACHINE_FORMS = (machine or {}).get("forms") or {}


def decoder_form(name, form=None):
    """The form the decoder of a benchmark (an animation or a decode_bench case) ran in: the
    8-bit word deltas' or the direct-colour word deltas' (the form asked for, else the one
    the process used); byte runs, literal pictures and line deltas have one form, plain."""
    lower = name.lower()
    if "directworddelta" in lower or lower.startswith(("15bit", "24bit", "32bit", "dense15", "dense24", "dense32")):
        kind = "direct_delta"
    elif "worddelta" in lower.replace("directworddelta", "") or lower.startswith(("8bit", "dense8")):
        kind = "word_delta"
    else:
        return "plain"
    form = form or MACHINE_FORMS.get(kind, "?")
    # The 320 x 200 8-bit benchmark animation has every other delta as a line delta.
    return f"{form}, line deltas plain" if lower == "8bit_320x200" else form


# ---- decoding, the whole player headless ------------------------------------------------
def player_runs(results, prefix):
    """(animation, case, fields) of each whole-player benchmark named PREFIX/anim/cache."""
    for name, f in results.items():
        if name.startswith(prefix + "/"):
            _, anim, cache = name.split("/")[:3]
            yield anim, f"{anim} {cache}", f


def add_frame_rows(area, case, kind, f, target=None, below=None):
    add(area, case, "frames/s (whole run)", f.get("fps", []))
    add(area, case, f"us per {kind} frame (median)", f.get("frame_us", []), target, below)
    add(area, case, f"us per {kind} frame (p90)", f.get("frame_p90_us", []))


play = gbench("play_bench")
for anim, case, f in player_runs(play, "Play"):
    case = f"{case}, {decoder_form(anim)}"
    frame_target, frame_below = None, None
    if anim == "8bit_1024x768":
        frame_target, frame_below = "< 300 us", 300
    elif anim.split("_")[0] in ("15bit", "24bit", "32bit"):
        frame_target, frame_below = "< 1000 us", 1000
    kind = "full picture" if anim.startswith(("byterun", "literal")) else "delta"
    add_frame_rows("decode /S0 /L3", case, kind, f, frame_target, frame_below)
    if anim.startswith(("byterun", "literal")):
        target, below = ("< 4", 4) if anim.startswith("byterun") else (None, None)
        add("decode /S0 /L3", case, "frame / memcpy of the picture", f.get("frame_x_pic", []),
            target, below)
    add("decode /S0 /L3", case, "screen MB/s written", f.get("screen_MBps", []))
    add("decode /S0 /L3", case, "run / memcpy of the bytes written", f.get("x_memcpy", []))
    add("decode /S0 /L3", case, "us entry to first frame (in process)", f.get("first_us", []))
for name, f in play.items():
    if name.startswith("BuildCache/"):
        blocks = int(name.split("/")[1])
        case = f"{blocks * 50000 / 2**20:.1f} MiB file"
        add("replay cache", case, "ms per MiB", f.get("ms_per_MiB", []))
        add("replay cache", case, "build / memcpy of the bytes", f.get("x_memcpy", []))

# ---- dense deltas: the whole player headless, per packet --------------------------------
DENSE_FRAME_TARGETS = {"dense8_1024x768": 200, "dense24_640x480": 150, "densefli_320x200": 25}
# Every decoder, in every form: under 3 ns a packet. The goals are absolute figures: no
# decoder is timed against another program, which would have to open a flic.
PACKET_GOAL_NS = 3

# The run in the process's own form, then the lower forms the processor has, each named.
dense_runs = [(None, gbench("dense_bench"))]
for path in sorted(glob.glob(os.path.join(out, "dense_bench.*.json"))):
    form = os.path.basename(path).split(".")[1]
    dense_runs.append((form, gbench(f"dense_bench.{form}")))
for form, results in dense_runs:
    for anim, case, f in player_runs(results, "Dense"):
        if form and anim.startswith("densefli"):
            continue
        area = "dense deltas /S0 /L5"
        case = f"{case}, {decoder_form(anim, form)}"
        below = DENSE_FRAME_TARGETS.get(anim)
        add_frame_rows(area, case, "delta", f, f"< {below} us" if below else None, below)
        add(area, case, "ns per packet", f.get("ns_per_packet", []), f"< {PACKET_GOAL_NS} ns", PACKET_GOAL_NS)
        add(area, case, "Mpackets/s", [v / 1e6 for v in f.get("packets_per_second", [])])
        add(area, case, "screen MB/s written",
            [b / us for b, us in zip(f.get("bytes_per_frame", []), f.get("frame_us", [])) if us > 0])
        add(area, case, "us memcpy of a frame's changed bytes", f.get("memcpy_us", []))
        add(area, case, "frame / that memcpy", f.get("frame_x_memcpy", []))
for name, entry in (read_result("dense_process.json") or {}).items():
    below = 250 if name == "dense8_1024x768" else None
    add("dense deltas /S0 /L5", f"{name}, whole process, headless", "ms process start to exit",
        entry["wall_ms"], f"< {below} ms" if below else None, below)

# ---- whole processes --------------------------------------------------------------------
proc = read_result("process.json")
if proc is not None:
    true_wall = proc["true"]["wall_ms"]
    start = proc["startup"]["wall_ms"]
    if "first_frame" in proc:
        first = proc["first_frame"]
        add("start-up", "320x200, /S1000, headless", "ms process start to first frame decoded",
            first["wall_ms"], "< 2.5 ms", 2.5)
        if "pair_wall_ms" in first:
            add("start-up", "/bin/true, run just before each", "ms process start to exit",
                first["pair_wall_ms"])
            add("start-up", "320x200, /S1000, headless", "first frame x /bin/true (pair by pair)",
                [a / b for a, b in zip(first["wall_ms"], first["pair_wall_ms"])], "< 1.8", 1.8)
    add("start-up", "320x200, /S0 /L1, headless", "ms process start to exit (2 frames)", start)
    if "flicpack_version" in proc:
        add("start-up", "flicpack --version", "ms process start to exit",
            proc["flicpack_version"]["wall_ms"], "< 4 ms", 4)
        if "pair_wall_ms" in proc["flicpack_version"]:
            add("start-up", "flicpack --version", "x /bin/true (pair by pair)",
                [a / b for a, b in zip(proc["flicpack_version"]["wall_ms"], proc["flicpack_version"]["pair_wall_ms"])])
    if "thumbnail" in proc:
        add("start-up", "flicpack thumbnail, 320x200, 400 frames, the first black",
            "ms process start to exit (frames 0 to 133 played)", proc["thumbnail"]["wall_ms"], "< 50 ms", 50)
    add("start-up", "/bin/true (yardstick)", "ms process start to exit", true_wall)
    add("start-up", "320x200, /S0 /L1, headless", "x /bin/true (pair by pair)",
        [a / b for a, b in zip(start, true_wall)])
    for name, entry in proc.items():
        if name in ("true", "startup", "first_frame", "flicpack_version", "thumbnail"):
            continue
        mib = entry["flic_bytes"] / 2**20
        limit = 8 + mib
        add("peak memory", f"{name}, /S0 /L2, headless", "MiB resident (peak)",
            [k / 1024 for k in entry["run"]["maxrss_kib"]], f"< {limit:.1f} MiB", limit)

# ---- waiting, jitter, presentation ------------------------------------------------------
for frontend in ("headless", "terminal", "window", "window1024"):
    files = sorted(glob.glob(os.path.join(out, f"wait_{frontend}_*.json")))
    runs = []
    for path in files:
        try:
            with open(path) as f:
                runs.append(json.load(f))
        except (OSError, ValueError):
            pass
    runs = [r for r in runs if r.get("period_us")]
    if not runs:
        continue
    label = {"window1024": "window, 1024x768"}.get(frontend, frontend) + ", 40 ms"
    if frontend != "window1024":
        add("waiting", label, "% of a core, playing (frames shown)",
            [r["cpu_pct"] for r in runs], "< 2 %", 2)
        add("waiting", label, "% of a core inside the waits",
            [r["idle_cpu_pct"] for r in runs])
        deviations = [[abs(v - 40000) for v in r["period_us"]] for r in runs]
        pooled = sorted(d for run in deviations for d in run)
        add("jitter", label, "us release jitter, median (per run)",
            [median(d) for d in deviations])
        add("jitter", label, f"us release jitter, p99 of all {len(pooled)} frames",
            [pooled[min(len(pooled) - 1, int(0.99 * (len(pooled) - 1) + 0.5))]], "< 1000 us", 1000)
        add("jitter", label, "us release jitter, p95 (per run)",
            [sorted(d)[int(0.95 * (len(d) - 1) + 0.5)] for d in deviations])
    if frontend.startswith("window"):
        # The whole under 600 us with the AVX-512 conversion; without it, what is ours (the
        # window system's share apart) under 800 us.
        big = frontend == "window1024"
        target, below = ("< 600 us", 600) if big and INDEXED_FORM == "avx512" else (None, None)
        add("presentation", label, "us per frame shown (snapshot + upload), median",
            [median(r["present_us"]) for r in runs], target, below)
        if all("server_us" in r for r in runs):
            add("presentation", label, "of which waiting for the window system, median",
                [median(r["server_us"]) for r in runs])
            target, below = ("< 800 us", 800) if big else (None, None)
            add("presentation", label, "the rest (ours), median",
                [median([p - q for p, q in zip(r["present_us"], r["server_us"])]) for r in runs],
                target, below)

# ---- the encoder: bytes beside the fixed choice, and speed -------------------------------
enc = gbench("encode_size_bench")
for name, f in enc.items():
    if name.startswith("Bytes/"):
        case = name.split("/")[1]
        dense = case.startswith(("dense_", "sparkle_"))
        add("encode bytes", case, "fixed choice (bytes)", f.get("fixed_bytes", []))
        add("encode bytes", case, "per-frame choice (bytes)", f.get("new_bytes", []))
        target, below = ("< 0.85", 0.85) if dense else ("<= 1", 1.0000001)
        add("encode bytes", case, "per-frame / fixed", f.get("new_x_fixed", []), target, below)
    elif name.startswith("Speed/"):
        add("encode speed", name.split("/")[1] + " indexed, one thread", "frames/s through Add()",
            f.get("frames_per_second", []), ">= 300", above=299.999)

# ---- export size: each format of flicpack export against the GIF of the same animation ---
for name, e in (read_result("export_size.json") or {}).items():
    for ext in ("apng", "webp", "mkv", "webm", "mp4"):
        if ext not in e:
            continue
        # Lossless WebP at most 0.8 of the GIF on the 8-bit animations.
        eight_bit = not name.startswith(("15bit", "24bit"))
        target, below = ("<= 0.8", 0.8000001) if ext == "webp" and eight_bit else (None, None)
        add("export size", name, f"{ext} x flicpack gif", [e[ext] / e["gif"]], target, below)
        add("export size", name, f"{ext} x gifsicle -O3", [e[ext] / e["gifsicle_O3"]])

# ---- GIF size: flicpack gif against gifsicle -O3 run on our own GIF ----------------------
for name, g in (read_result("gif_size.json") or {}).items():
    add("gif size", name, "bytes, flicpack gif --crop", [g["ours"]])
    add("gif size", name, "x gifsicle -O3 of the same GIF", [g["ours"] / g["gifsicle_O3"]],
        "< 1.02", below=1.02)

# ---- the players' sizes ------------------------------------------------------------------
for name, size in (read_result("player_size.json") or {}).items():
    if name == "windows-x86_64":
        add("player size", name, "bytes (static, stripped)", [size], "< 1.5 MiB", below=1.5 * 1024 * 1024)
    else:
        add("player size", name, "bytes", [size])

# ---- every other benchmark, as it reports itself ----------------------------------------
for path in sorted(glob.glob(os.path.join(out, "*_bench.json"))):
    bench = os.path.basename(path)[:-5]
    if bench in ("play_bench", "dense_bench", "encode_size_bench"):
        continue
    results = gbench(bench)
    if bench == "encode_cli_bench":
        # flicpack encode end to end: the time target, and the memory the two passes keep.
        for name, f in results.items():
            if name.startswith("BM_PlasmaGifEndToEnd"):
                add("encode", "plasma-local.gif end to end, one thread", "ms (read to written)",
                    f.get("real_time", []), "< 300", below=300)
                add("encode", "plasma-local.gif end to end, one thread", "MiB peak resident, added",
                    f.get("peak_MiB", []))
            elif name.startswith("BM_Gif640x480EndToEnd"):
                case = "640x480 GIF, 120 frames, >256 colours"
                add("encode", case, "ms (read to written)", f.get("real_time", []))
                add("encode", case, "MiB peak resident, added", f.get("peak_MiB", []))
                add("encode", case, "MiB of all its frames (not held)", f.get("all_frames_MiB", [])[:1])
            elif name.startswith("BM_TenThousandOnePixelImages"):
                add("encode", "10,000 one-pixel GIF images on 1024x768", "ms (read to written)",
                    f.get("real_time", []), "< 2000", below=2000)
            elif name.startswith("BM_MostOnePixelImages"):
                add("encode", "65,535 one-pixel GIF images on 1024x768", "ms (read to written)",
                    f.get("real_time", []), "< 1500", below=1500)
        continue
    if bench == "empty_frames_bench":
        # flicpack's commands over 65,535 empty 1024x768 frames (1 MiB): each within the
        # work bound.
        for name, f in results.items():
            command = name.split("/")[1] if "/" in name else name
            add("work bound", f"flicpack {command.replace('_', ' ')}, 65,535 empty 1024x768 frames (1 MiB)",
                "s of CPU", [t / 1000 for t in f.get("real_time", [])], "< 2 s", below=2)
        continue
    if bench == "robust_bench":
        # Hostile and damaged inputs: only how long the slowest of them takes.
        worst = max(results.items(), key=lambda kv: median(kv[1].get("real_time", [0])), default=None)
        if worst:
            name, f = worst
            add(bench, "slowest input: " + name.split("/min_time")[0],
                f"{f.get('_unit', 'ns')} per run", f.get("real_time", []))
        continue
    for name, f in results.items():
        unit = f.pop("_unit", "ns")
        if bench == "decode_bench":
            name = f"{name}, {decoder_form(name)}"
        if "real_time" in f:
            target, below = None, None
            # A whole screen into the window's layout, in the form in use and in the AVX2
            # and AVX-512 forms side by side.
            if unit == "us" and (name.startswith("SnapshotXrgbVesa/") or
                                 name.startswith(("SnapshotXrgbForm/avx2/", "SnapshotXrgbForm/avx512/"))):
                target, below = ("< 300 us", 300) if "8bit_1024x768" in name else ("< 250 us", 250)
            # The timing plan of encode and make: a prime delay near 2^32 took seconds.
            if unit == "us" and name.startswith("BM_TimingPlan/"):
                target, below = ("< 5000 us", 5000)
            add(bench, name, f"{unit} per iteration", f["real_time"], target, below)
        for key, values in f.items():
            if key in ("real_time", "cpu_time") or key.startswith("_"):
                continue
            # The same in every run: a property of the input (its size, its path), no
            # measurement.
            if len(values) > 1 and min(values) == max(values):
                continue
            # The library's readers against flicpack's own: the binding may cost 10%.
            if key == "x_flicpack":
                add(bench, name, key, values, ">= 0.9", above=0.899)
                continue
            if key == "bytes_per_second":
                add(bench, name, "MB/s", [v / 1e6 for v in values])
            elif key.endswith("_per_second"):
                add(bench, name, key[: -len("_per_second")] + "/s", values)
            else:
                add(bench, name, key, values)

# ---- the self-playing page in headless chromium ----------------------------------------
try:
    web = read_result("web.json")
except ValueError:
    web = {}
if web is not None:
    if web.get("overhead_bytes"):
        add("web page", "page without the animation", "KB", [b / 1000 for b in web["overhead_bytes"]],
            "< 250 KB", 250)
    for name, e in web.get("decode", {}).items():
        case = f"{name}, /S0 /L{e.get('passes', '?')}"
        pairs = list(zip(e["page_ms"], e["native_ms"]))
        add("web page", case, "page time / native player's", [p / n for p, n in pairs if n > 0],
            "< 2", 2)
        add("web page", case, "ms in the page (timer=)", e["page_ms"])
        if e.get("sync_ms"):
            add("web page", case, "page / player never suspended (suspension's cost)",
                [p / s for p, s in zip(e["page_ms"], e["sync_ms"]) if s > 0])
    add("web page", "320x200", "ms load start to first frame on the canvas",
        web.get("first_frame_ms", []), "< 150 ms", 150)
    add("web page", "320x200, 40 ms", "ms release jitter p99", web.get("jitter_p99_ms", []),
        "< 4 ms", 4)
    add("web page", "320x200, 40 ms", "ms release jitter p50", web.get("jitter_p50_ms", []))
    add("web page", "320x200, 40 ms", "% of a core, playing (page's thread)",
        web.get("cpu_playing_pct", []))
    add("web page", "320x200, waiting", "% of a core (page's thread)", web.get("cpu_waiting_pct", []),
        "< 2 %", 2)
    add("web page", "320x200, waiting", "% of a core (whole browser)",
        web.get("cpu_waiting_browser_pct", []))
    add("web page", "about:blank (yardstick)", "% of a core (whole browser)",
        web.get("cpu_blank_browser_pct", []))

# ---- the app (flicpack app) in headless chromium ----------------------------------------
try:
    app = read_result("web_app.json")
except ValueError:
    app = {}
if app is not None:
    add("web app", "320x200 dropped at once", "ms opening to its first frame",
        app.get("first_frame_ms", []), "< 300 ms", 300)
    add("web app", "opening", "ms to the core ready", app.get("ready_ms", []))
    play = app.get("play_1024x768") or {}
    if play.get("flic_fps"):
        rate = play["flic_fps"]
        add("web app", f"1024x768 8-bit, {rate:.1f} fps", "shown / the flic's rate",
            [v / rate for v in play.get("shown_fps", [])], ">= 0.95", above=0.949)
        add("web app", f"1024x768 8-bit, {rate:.1f} fps", "worker's pass / the flic's rate",
            [v / rate for v in play.get("render_fps", [])])
    gif = app.get("gif_100") or {}
    pairs = list(zip(gif.get("page_ms", []), gif.get("native_ms", [])))
    add("web app", "100-frame GIF, 320x200", "page / flicpack encode", [p / n for p, n in pairs if n > 0],
        "<= 2", 2.0000001)
    add("web app", "100-frame GIF, 320x200", "ms in the page", gif.get("page_ms", []))
    size = app.get("size") or {}
    if size.get("total"):
        add("web app", "the app", "KB", [size["total"] / 1000])
        for part, n in (size.get("parts") or {}).items():
            add("web app", "the app: " + part, "KB as stored", [n["stored"] / 1000])

# ---- the table --------------------------------------------------------------------------
# Its head: where it ran, since the targets hold for the machine named.
if machine is not None:
    forms = machine.get("forms", {})
    print(f"machine: {machine.get('model', '?')}, {machine.get('cores', '?')} cores; "
          f"best form of the processor: {forms.get('processor', '?')}")
    print(f"forms used: 8-bit to window {forms.get('indexed', '?')}, 15/16-bit {forms.get('hicolour', '?')}, "
          f"24/32-bit {forms.get('bgr', '?')}; word deltas {forms.get('word_delta', '?')}, "
          f"direct-colour word deltas {forms.get('direct_delta', '?')}"
          + (" (FLICRUN_SIMD asked for a lower form)" if forms.get("asked") != forms.get("processor") else ""))
    print("each decoder row names the form it ran in; the goals are absolute (a decoder: under "
          f"{PACKET_GOAL_NS} ns a packet in every form), none measured against another program")
    print()
header = ("area", "case", "figure", "median", "min-max", "runs", "target", "met")
table = [header]
for area, case, figure, values, target, verdict in rows:
    spread = f"{fmt(min(values))}-{fmt(max(values))}" if values else "-"
    table.append((area, case, figure, fmt(median(values)), spread, str(len(values)), target, verdict))
widths = [max(len(r[i]) for r in table) for i in range(len(header))]
numeric = {3, 4, 5}
for n, r in enumerate(table):
    cells = [c.rjust(widths[i]) if i in numeric else c.ljust(widths[i]) for i, c in enumerate(r)]
    print("| " + " | ".join(cells) + " |")
    if n == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
