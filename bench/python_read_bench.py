#!/usr/bin/env python3
"""The Python module's reading against flicpack's own readers, at 640x480.

    python_read_bench.py BUILD_DIR OUT_FILE [REPETITIONS]

The animation is api_bench's (120 frames, 640x480, 256 colours). Each repetition runs
api_bench once (flicpack's readers and the C API on that file) and then reads the file
through the module, every frame a numpy array (H, W, 3), as the player shows it and as it
is written. OUT_FILE gets Google Benchmark's JSON shape, for bench_table.py: per view,
python_fps, flicpack_fps and x_flicpack (python_fps / flicpack_fps; the goal is at least
0.9: the binding costs at most 10%).
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def main():
    build, out = sys.argv[1], sys.argv[2]
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    sys.path.insert(0, os.path.join(build, "python"))
    import flicrun

    bench = os.path.join(build, "bench", "api_bench")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.flc")
        subprocess.run([bench, "--write", path], check=True)
        data = open(path, "rb").read()
        runs = []
        for rep in range(reps):
            said = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3"],
                                  env=dict(os.environ, FLICRUN_BENCH_FLIC=path), check=True,
                                  capture_output=True, text=True)
            native = {b["name"].split("/")[1]: b for b in json.loads(said.stdout)["benchmarks"]}
            for view, as_written in (("Shown640x480", False), ("Written640x480", True)):
                frames, seconds, t_end = 0, 0.0, time.perf_counter() + 0.3
                while time.perf_counter() < t_end or frames == 0:
                    t0 = time.perf_counter()
                    flic = flicrun.open(data, as_written=as_written)
                    for frame in flic:
                        frames += 1
                        frame[240, 320]
                    seconds += time.perf_counter() - t0
                fps = frames / seconds
                flicpack_fps = native[view]["flicpack_fps"]
                runs.append({"name": f"PythonRead/{view}", "run_name": f"PythonRead/{view}",
                             "run_type": "iteration", "repetition_index": rep, "time_unit": "ms",
                             "real_time": 1000 / fps * 120, "python_fps": fps, "api_fps": native[view]["api_fps"],
                             "flicpack_fps": flicpack_fps, "x_flicpack": fps / flicpack_fps})
    with open(out, "w") as f:
        json.dump({"benchmarks": runs}, f, indent=1)
    for r in runs:
        print(f"{r['name']}: python {r['python_fps']:.0f} fps, C API {r['api_fps']:.0f}, "
              f"flicpack {r['flicpack_fps']:.0f}: x{r['x_flicpack']:.3f}")


if __name__ == "__main__":
    main()
