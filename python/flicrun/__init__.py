"""FLI/FLC animations as flicrun reads, shows and writes them.

    import flicrun
    flic = flicrun.open("intro.flc")          # a path, or the file's bytes
    flic.info["frame_count"], len(flic)      # what `flicpack info --json` says; frames shown
    for frame in flic:                       # numpy arrays (H, W, 3) of RGB
        print(frame.shape, frame.duration)   # ... with their duration in milliseconds
    data = flicrun.encode(frames, durations=80)   # arrays in, the flic's bytes out
    exe = flicrun.make(data, target="linux-x86_64")  # the self-playing file

Frames are as the player shows them on its emulated screen (the picture's rectangle of it,
or the whole screen with ``whole_screen=True``), or with ``as_written=True`` as the file
defines them. ``mode="P"`` gives palette indices (H, W) with ``frame.palette`` (256, 3).
Every failure is a :class:`flicrun.Error` (a ValueError) with the library's message, or an
OSError for a file that cannot be read.
"""

import json as _json
import os as _os

import numpy as _np

from . import _flicrun

Error = _flicrun.Error
__version__ = _flicrun.version
targets = tuple(_flicrun.targets)

__all__ = ["Error", "Flic", "Frame", "open", "encode", "make", "targets"]


class Frame(_np.ndarray):
    """One frame: a numpy array with what the player makes of it.

    ``duration`` (ms), ``index`` (from 0), ``palette`` ((256, 3) uint8 for an indexed
    frame, else None), ``palette_changed``, ``picture`` (x, y, width, height of the picture
    on the screen) and ``screen`` (width, height).
    """

    def __array_finalize__(self, source):
        for name in ("duration", "index", "palette", "palette_changed", "picture", "screen"):
            setattr(self, name, getattr(source, name, None))


def _frame(raw, mode):
    pixels = raw["indices"] if mode == "P" else raw["rgb"]
    frame = _np.asarray(pixels).view(Frame)
    frame.duration = raw["duration"]
    frame.index = raw["index"]
    frame.palette = raw["palette"]
    frame.palette_changed = raw["palette_changed"]
    frame.picture = raw["picture"]
    frame.screen = raw["screen"]
    return frame


class Flic:
    """An open animation: a sequence of its frames. See :func:`open`."""

    def __init__(self, source, as_written=False, mode="RGB", whole_screen=False, player=None):
        if mode not in ("RGB", "P"):
            raise ValueError(f"mode {mode!r}: 'RGB' or 'P'")
        if isinstance(source, _os.PathLike):
            source = _os.fspath(source)
        if not isinstance(source, (bytes, bytearray, memoryview, str)):
            raise TypeError("flicrun.open takes a path or the file's bytes")
        self._flic = _flicrun.Flic(source, player=player)
        self.as_written = bool(as_written)
        self.mode = mode
        self.whole_screen = bool(whole_screen)
        self.header = self._flic.header()
        if mode == "P" and self.indexed is False:
            raise Error("mode 'P': the frames are direct colour, with no palette; open with mode='RGB'")
        self._info = None
        self._reader = None
        self._position = 0

    @property
    def indexed(self):
        """Whether the frames come with palette indices (256 colours)."""
        if self.as_written:
            return self.header["depth"] in (0, 8)
        return self.header["screen_bits"] == 8

    @property
    def size(self):
        """(width, height) of the frames."""
        if self.as_written:
            return self.header["width"], self.header["height"]
        if self.whole_screen:
            return self.header["screen"]
        return self.header["picture"][2], self.header["picture"][3]

    @property
    def info(self):
        """What `flicpack info --json` says of the file (played once, the first time)."""
        if self._info is None:
            self._info = _json.loads(self._flic.info_json())
        return self._info

    @property
    def warnings(self):
        return list(self._flic.warnings())

    @property
    def frames_shown(self):
        """The frames the player shows of its first pass."""
        return self._flic.count(False)

    @property
    def frames_written(self):
        """The frames the file defines, read as written."""
        return self._flic.count(True)

    def __len__(self):
        return self._flic.count(self.as_written)

    def _open_reader(self):
        self._reader = self._flic.reader(self.as_written, self.whole_screen, self.mode == "RGB")
        self._position = 0

    def __iter__(self):
        reader = self._flic.reader(self.as_written, self.whole_screen, self.mode == "RGB")
        while True:
            raw = reader.next()
            if raw is None:
                return
            yield _frame(raw, self.mode)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        if index < 0:
            index += len(self)
        if index < 0:
            raise IndexError("frame index out of range")
        # Frames come one after the other: going back starts from the first again.
        if self._reader is None or index < self._position:
            self._open_reader()
        while True:
            raw = self._reader.next()
            if raw is None:
                self._reader = None
                raise IndexError("frame index out of range")
            self._position += 1
            if self._position - 1 == index:
                return _frame(raw, self.mode)

    def __repr__(self):
        w, h = self.size
        view = "as written" if self.as_written else "as shown"
        return f"<flicrun.Flic {w}x{h}, {self.header['frames']} frames in the header, {view}>"


def open(source, as_written=False, mode="RGB", whole_screen=False, player=None):  # noqa: A001
    """Opens a FLI/FLC animation: a path or the file's bytes (a self-playing file or a web page
    of `flicpack make` too). ``player``: the player program a plain animation is attached to
    while it plays (only a damaged file's pictures depend on it)."""
    return Flic(source, as_written=as_written, mode=mode, whole_screen=whole_screen, player=player)


def _palette(p):
    a = _np.ascontiguousarray(_np.asarray(p, dtype=_np.uint8)).reshape(-1)
    if a.size > 768:
        raise ValueError("a palette holds at most 256 colours")
    return _np.pad(a, (0, 768 - a.size)).reshape(256, 3)


def encode(frames, durations=100, palette=None, depth=8, fli=False, background=0, keep_size=False,
           force=False, warnings=None):
    """The flic of these frames, as bytes: the smallest one the player shows as exactly them.

    frames: arrays (H, W, 3) of RGB, or (H, W) of palette indices with ``palette`` (one
    (256, 3) array, or one a frame). durations: ms, one for all or one a frame. depth: 8
    (256 colours), 16 (15-bit) or 24 (true colour). fli: write FLI (320x200 at most) instead
    of FLC. background: 0xRRGGBB around a smaller picture. RGB frames of more than 256
    colours need depth 16 or 24: the library reduces no colours. ``warnings``: a list that
    gets the encoder's warnings (timing changed, colours merged).
    """
    arrays = [_np.ascontiguousarray(_np.asarray(f, dtype=_np.uint8)) for f in frames]
    if not arrays:
        raise Error("no frame to encode")
    if isinstance(durations, (int, _np.integer)):
        durations = [int(durations)] * len(arrays)
    durations = [int(d) for d in durations]
    if len(durations) != len(arrays):
        raise ValueError(f"{len(durations)} durations for {len(arrays)} frames")
    if any(d < 0 or d > 0xFFFFFFFF for d in durations):
        raise ValueError("a duration is a number of milliseconds, 0 or more")
    palettes = []
    if arrays[0].ndim == 2:
        if palette is None:
            raise ValueError("frames of indices need a palette")
        per_frame = isinstance(palette, (list, tuple)) and len(palette) == len(arrays) and all(
            _np.asarray(p).size == 768 for p in palette)
        palettes = [_palette(p) for p in palette] if per_frame else [_palette(palette)] * len(arrays)
    data, _summary, said = _flicrun.encode(arrays, durations, palettes, int(depth), bool(fli), int(background),
                                           bool(keep_size), bool(force))
    if warnings is not None:
        warnings.extend(said)
    return data


def make(flic, target="linux-x86_64", player=None):
    """The self-playing file for ``target`` (see ``flicrun.targets``): the player program
    with the animation attached. ``player``: the player's path; default: the one installed
    with the library."""
    return _flicrun.make(bytes(flic), target, player)
