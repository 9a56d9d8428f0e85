# Pillow with flicrun's plugin: FLI/FLC opened and saved through flicrun alone.
import io

import numpy as np
import pytest
from PIL import FliImagePlugin, Image, ImageSequence

import flicrun
import flicrun.pillow
from test_flicrun import pictures, sample_flics


@pytest.fixture(autouse=True)
def pillows_reader_refuses(monkeypatch):
    """Pillow's own FLI reader fails any test that lets it near a file."""
    def refuse(self):
        raise AssertionError("Pillow's own FLI reader was asked to open a file")
    monkeypatch.setattr(FliImagePlugin.FliImageFile, "_open", refuse)


def test_the_plugin_answers_for_fli():
    assert Image.OPEN["FLI"][0] is flicrun.pillow.FlicrunImageFile
    assert Image.ID[0] == "FLI" and Image.ID.count("FLI") == 1
    assert Image.EXTENSION[".flc"] == "FLI" and Image.EXTENSION[".fli"] == "FLI"
    # Loading every plugin again does not bring Pillow's reader back.
    Image.init()
    assert Image.OPEN["FLI"][0] is flicrun.pillow.FlicrunImageFile


def test_open_gives_the_frames_flicrun_shows(samples):
    for path in sample_flics(samples):
        im = Image.open(path)
        assert isinstance(im, flicrun.pillow.FlicrunImageFile)
        flic = flicrun.open(path)
        assert im.n_frames == len(flic)
        assert im.mode == ("P" if flic.indexed else "RGB")
        for n, frame in enumerate(flic):
            im.seek(n)
            assert im.tell() == n
            assert im.info["duration"] == frame.duration
            assert im.size == (frame.shape[1], frame.shape[0])
            assert np.array_equal(np.asarray(im.convert("RGB")), frame)
        with pytest.raises(EOFError):
            im.seek(im.n_frames)


def test_save_and_open_round_trip(tmp_path):
    frames = [Image.fromarray(f) for f in pictures(4)]
    out = tmp_path / "out.flc"
    frames[0].save(out, save_all=True, append_images=frames[1:], duration=[60, 120, 60, 60], loop=0)
    assert out.read_bytes()[4:6] == b"\x12\xaf"
    im = Image.open(out)
    assert isinstance(im, flicrun.pillow.FlicrunImageFile)
    # Held pictures are repeated frames of the common delay, as the player shows them.
    assert im.n_frames == 5
    shown = []
    for frame in ImageSequence.Iterator(im):
        shown.append((np.asarray(frame.convert("RGB")).copy(), frame.info["duration"]))
    assert [d for _, d in shown] == [60] * 5
    for (got, _), expected in zip([shown[0], shown[1], shown[3], shown[4]], pictures(4)):
        assert np.array_equal(got, expected)
    # Saved again from what it opened: the same pictures.
    again = io.BytesIO()
    im.save(again, format="FLI", save_all=True)
    assert list(flicrun.open(again.getvalue()))[4].tobytes() == shown[4][0].tobytes()


def test_save_keeps_palette_frames_and_writes_fli(tmp_path):
    palette = flicrun.encode  # noqa: F841  (the module is what is under test)
    indices = np.tile((np.arange(320) // 20).astype(np.uint8), (200, 1))
    frames = []
    for shift in (0, 16):
        im = Image.fromarray(indices, mode="P")
        im.putpalette([((i + shift) & 63) << 2 | ((i + shift) & 63) >> 4 for i in range(768)])
        frames.append(im)
    out = tmp_path / "out.fli"
    frames[0].save(out, save_all=True, append_images=frames[1:], duration=100)
    assert out.read_bytes()[4:6] == b"\x11\xaf"
    im = Image.open(out)
    assert im.mode == "P" and im.n_frames == 2
    for n, expected in enumerate(frames):
        im.seek(n)
        assert np.array_equal(np.asarray(im), indices)
        assert im.getpalette()[:768] == expected.getpalette()[:768]


def test_save_refuses_a_loop_count(tmp_path):
    with pytest.raises(ValueError, match="loop"):
        Image.fromarray(pictures(1)[0]).save(tmp_path / "x.flc", loop=1)


def test_bad_input_raises(tmp_path, samples):
    damaged = tmp_path / "damaged.flc"
    damaged.write_bytes(b"\0\0\0\0\x12\xaf" + b"\xff" * 10)
    with pytest.raises(Image.UnidentifiedImageError):
        Image.open(damaged)
    for path in sorted((samples / "bad").iterdir()):
        try:
            im = Image.open(path)
        except Image.UnidentifiedImageError:
            continue
        assert isinstance(im, flicrun.pillow.FlicrunImageFile)
        for n in range(im.n_frames):
            im.seek(n)
            im.load()
