# The module against flicpack itself: the frames that `flicpack frames` exports, the
# description `flicpack info --json` gives, the file `flicpack encode` writes; and bad input,
# which must raise an exception with the library's message.
import json
import subprocess

import numpy as np
import pytest
from PIL import Image

import flicrun


def six(v):
    """A 6-bit component as the player's screen shows it in 8 bits."""
    v = np.asarray(v, dtype=np.uint16) & 63
    return (v << 2 | v >> 4).astype(np.uint8)


def pictures(count, width=320, height=200):
    """Frames of a few colours that the 6-bit screen shows as they are: a bar that moves."""
    frames = []
    ys, xs = np.mgrid[0:height, 0:width]
    for n in range(count):
        rgb = np.stack([six(ys // 8 * 2), six(xs // 40 * 8), np.full(xs.shape, six(16), dtype=np.uint8)], axis=-1)
        bar = (xs >= n * 7 % width) & (xs < n * 7 % width + 9)
        rgb[bar] = (six(63), 0, six(32))
        frames.append(rgb.astype(np.uint8))
    return frames


def sample_flics(samples):
    return sorted(p for p in samples.iterdir() if p.suffix.lower() in (".fli", ".flc"))


def exported(flicpack, path, folder, *options):
    # A player that stops (at a missing ring frame, say) exports the frames up to there and
    # says so in its exit status.
    subprocess.run([flicpack, "frames", str(path), "-o", str(folder), *options], capture_output=True)
    return [np.asarray(Image.open(p).convert("RGB")) for p in sorted(folder.glob("*.png"))]


@pytest.mark.parametrize("whole_screen", [False, True])
def test_frames_are_those_flicpack_exports(samples, flicpack, tmp_path, whole_screen):
    flics = sample_flics(samples)
    assert flics
    for i, path in enumerate(flics):
        out = tmp_path / f"{i}"
        expected = exported(flicpack, path, out, "--screen" if whole_screen else "--crop")
        flic = flicrun.open(path, whole_screen=whole_screen)
        frames = list(flic)
        assert len(frames) == len(flic) == flic.frames_shown
        # flicpack exports the ring frame too, where the file has one: the first pass ends
        # with it.
        assert len(expected) - len(frames) in (0, 1), path
        for n, (frame, png) in enumerate(zip(frames, expected)):
            assert frame.shape == png.shape, (path, n)
            assert np.array_equal(frame, png), (path, n)
            assert frame.index == n


def test_indexed_frames_show_their_rgb(samples):
    for path in sample_flics(samples):
        rgb = flicrun.open(path)
        if not rgb.indexed:
            continue
        indexed = flicrun.open(path, mode="P")
        for a, p in zip(rgb, indexed):
            assert p.shape == a.shape[:2] and p.dtype == np.uint8
            assert p.palette.shape == (256, 3)
            assert np.array_equal(p.palette[p], a)
            assert p.duration == a.duration


def test_info_is_flicpacks(samples, flicpack, player):
    # Attached to the same player as flicpack's: a damaged file (hopper.fli lacks its ring
    # frame) makes the player read on into the player's bytes.
    for path in sample_flics(samples):
        said = subprocess.run([flicpack, "info", "--json", str(path)], capture_output=True, text=True)
        expected = json.loads(said.stdout)[0]
        assert flicrun.open(str(path), player=player).info == expected


def test_round_trip_of_each_depth():
    frames = pictures(4)
    for depth in (8, 16, 24):
        data = flicrun.encode(frames, durations=[40, 80, 40, 120], depth=depth)
        for as_written in (False, True):
            flic = flicrun.open(data, as_written=as_written)
            got = list(flic)
            # Held pictures are repeated frames of the greatest common delay.
            assert [f.duration for f in got] == [40] * 7
            shown = [got[0], got[1], got[3], got[4]]
            for frame, expected in zip(shown, frames):
                if depth == 16:
                    assert np.abs(frame.astype(int) - expected).max() <= 4
                else:
                    assert np.array_equal(frame, expected)
        assert flicrun.open(data).header["depth"] == depth


def test_indexed_frames_keep_their_palettes():
    indices = np.tile((np.arange(320) // 20).astype(np.uint8), (200, 1))
    palettes = [six(np.arange(768) + shift).reshape(256, 3) for shift in (0, 0, 16)]
    data = flicrun.encode([indices] * 3, durations=50, palette=palettes)
    flic = flicrun.open(data, mode="P")
    got = list(flic)
    assert [f.palette_changed for f in got] == [True, False, True]
    for frame, palette in zip(got, palettes):
        assert np.array_equal(frame, indices)
        assert np.array_equal(frame.palette, palette)


def test_encode_writes_what_flicpack_encode_writes(flicpack, tmp_path):
    frames = pictures(3, 200, 150)
    for n, f in enumerate(frames):
        Image.fromarray(f).save(tmp_path / f"{n:03}.png")
    out = tmp_path / "out.flc"
    subprocess.run([flicpack, "encode", str(tmp_path), "-o", str(out), "--delay", "70"], check=True,
                   capture_output=True)
    assert flicrun.encode(frames, durations=70) == out.read_bytes()


def test_fli_and_timing_warnings():
    said = []
    data = flicrun.encode(pictures(2), durations=50, fli=True, warnings=said)
    flic = flicrun.open(data)
    assert flic.header["fli"] and flic.header["speed"] == 4
    assert any("1/70 s" in w for w in said)


def test_make_attaches_to_the_player(player):
    data = flicrun.encode(pictures(3), durations=100)
    made = flicrun.make(data, target="linux-x86_64", player=player)
    assert made.startswith(open(player, "rb").read(4)) and made[-4 - len(data):-4] == data
    flic = flicrun.open(made)
    assert flic.header["self_playing"]
    assert len(flic) == 3
    with pytest.raises(flicrun.Error, match="not for windows-x86_64"):
        flicrun.make(data, target="windows-x86_64", player=player)
    with pytest.raises(flicrun.Error, match="not a target"):
        flicrun.make(data, target="amiga")


def test_bad_input_raises_with_the_message(samples, tmp_path):
    with pytest.raises(flicrun.Error, match="not a FLI/FLC animation"):
        flicrun.open(b"this is no animation, only text of some length" * 4)
    with pytest.raises(OSError, match="nonexistent"):
        flicrun.open(str(tmp_path / "nonexistent.flc"))
    with pytest.raises(TypeError):
        flicrun.open(12)
    data = flicrun.encode(pictures(2), durations=100)
    # Cut short anywhere: frames up to the cut, or an exception; never a crash.
    for cut in range(0, len(data), max(1, len(data) // 23)):
        try:
            flic = flicrun.open(data[:cut])
            assert isinstance(flic.info, dict)
            for as_written in (False, True):
                list(flicrun.open(data[:cut], as_written=as_written))
        except flicrun.Error as e:
            assert str(e)
    for path in sorted((samples / "bad").iterdir()):
        try:
            flic = flicrun.open(path)
            flic.info
            list(flic)
            list(flicrun.open(path, as_written=True))
        except flicrun.Error as e:
            assert str(e)
    with pytest.raises(flicrun.Error, match="mode 'P'"):
        flicrun.open(flicrun.encode(pictures(1), depth=24), mode="P")


def test_bad_frames_raise():
    many = np.random.default_rng(1).integers(0, 256, (64, 64, 3), dtype=np.uint8)
    with pytest.raises(flicrun.Error, match="libimagequant"):
        flicrun.encode([many])
    assert flicrun.open(flicrun.encode([many], depth=24))[0].tobytes() == many.tobytes()
    with pytest.raises(ValueError, match="another shape"):
        flicrun.encode([np.zeros((10, 10, 3)), np.zeros((10, 11, 3))])
    with pytest.raises(ValueError, match="palette"):
        flicrun.encode([np.zeros((10, 10), dtype=np.uint8)])
    with pytest.raises(ValueError, match="durations"):
        flicrun.encode(pictures(2), durations=[10])
    with pytest.raises(flicrun.Error, match="depth 12"):
        flicrun.encode(pictures(1), depth=12)
    with pytest.raises(flicrun.Error, match="no frame"):
        flicrun.encode([])


def test_indexing():
    data = flicrun.encode(pictures(5), durations=100)
    flic = flicrun.open(data)
    frames = list(flic)
    assert np.array_equal(flic[3], frames[3])
    assert np.array_equal(flic[1], frames[1])  # back: read again from the start
    assert np.array_equal(flic[-1], frames[4])
    assert [f.index for f in flic[1:4]] == [1, 2, 3]
    with pytest.raises(IndexError):
        flic[5]
