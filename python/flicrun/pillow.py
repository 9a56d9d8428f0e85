"""Pillow reads and writes FLI/FLC through flicrun: ``import flicrun.pillow`` once.

    import flicrun.pillow
    from PIL import Image
    im = Image.open("intro.flc")            # every frame as the player shows it
    im.n_frames, im.info["duration"]        # ms of the frame seeked to
    im.seek(3)                              # mode "P" with its palette, or "RGB"
    im.save("copy.flc", save_all=True)      # the smallest flic of these frames
    frames[0].save("out.flc", save_all=True, append_images=frames[1:], duration=80)

Pillow's own FLI reader is replaced before any file is opened: flicrun's answers for
"FLI" and is asked first, so that every flic (FLI, FLC, a self-playing file, a page) is
read by flicrun alone. Saving writes FLC, or FLI for a file name ending in .fli (or
``fli=True``); ``depth=16`` or ``24`` writes direct colour. A flic has no loop count: it
plays until a key is pressed, so ``loop`` other than 0 is refused.
"""

import numpy as _np
from PIL import Image, ImageFile, ImagePalette, ImageSequence

import flicrun

FORMAT = "FLI"


def _accept(prefix):
    """A flic by its header (type word AF11h or AF12h at offset 4), or a file that may hold
    one: a program (ELF, PE) with one attached, a web page of `flicpack make --html`."""
    if len(prefix) >= 6 and prefix[4:6] in (b"\x11\xaf", b"\x12\xaf"):
        return True
    if prefix[:4] == b"\x7fELF" or prefix[:2] == b"MZ":
        return True
    return prefix.lstrip(b" \t\r\n\xef\xbb\xbf")[:1] == b"<"


def _set_mode(image, mode):
    # Pillow 10 made mode a read-only property over _mode.
    if isinstance(getattr(type(image), "mode", None), property):
        image._mode = mode
    else:
        image.mode = mode


class FlicrunImageFile(ImageFile.ImageFile):
    """A flic as flicrun shows it: each frame the picture the player shows after it."""

    format = FORMAT
    format_description = "Autodesk FLI/FLC animation (flicrun)"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        data = self.fp.read()
        try:
            flic = flicrun.open(data)
            if flic.indexed:
                flic = flicrun.open(data, mode="P")
            self._frames = len(flic)
        except flicrun.Error as e:
            # Not a flic flicrun shows: Pillow goes on to the other formats (none of which
            # reads flics).
            raise SyntaxError(str(e)) from None
        if self._frames == 0:
            raise SyntaxError("the player shows no frame of it")
        self._flic = flic
        self._size = flic.size
        _set_mode(self, "P" if flic.indexed else "RGB")
        self.info["flicrun"] = True
        self.tile = []
        self._current = -1
        self._show(0)

    @property
    def n_frames(self):
        return self._frames

    @property
    def is_animated(self):
        return self._frames > 1

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._show(frame)

    def tell(self):
        return self._current

    def _show(self, index):
        frame = self._flic[index]
        self._current = index
        self.info["duration"] = frame.duration
        if self.mode == "P":
            self.im = Image.frombuffer("P", self._size, _np.ascontiguousarray(frame).tobytes(), "raw", "P", 0, 1).im
            self.palette = ImagePalette.raw("RGB", frame.palette.tobytes())
        else:
            self.im = Image.frombuffer("RGB", self._size, _np.ascontiguousarray(frame).tobytes(), "raw", "RGB", 0, 1).im
        self.tile = []

    def load(self):
        return Image.Image.load(self)


def _frames_of(im, save_all):
    frames = []
    sequence = [im] + list(im.encoderinfo.get("append_images", [])) if save_all else [im]
    for image in sequence:
        if save_all:
            for frame in ImageSequence.Iterator(image):
                frames.append(frame.copy())
        else:
            frames.append(image.copy())
    return frames


def _durations(im, frames):
    duration = im.encoderinfo.get("duration")
    if duration is None:
        ds = [f.info.get("duration", 100) for f in frames]
    elif isinstance(duration, (list, tuple)):
        ds = list(duration)
        if len(ds) != len(frames):
            raise ValueError(f"{len(ds)} durations for {len(frames)} frames")
    else:
        ds = [duration] * len(frames)
    return [int(round(d)) for d in ds]


def _save(im, fp, filename, save_all=False):
    loop = im.encoderinfo.get("loop", 0)
    if loop not in (0, None):
        raise ValueError("loop=%r: a flic has no loop count, it plays until a key is pressed (loop=0)" % (loop,))
    frames = _frames_of(im, save_all)
    durations = _durations(im, frames)
    name = filename.decode() if isinstance(filename, bytes) else str(filename or "")
    fli = im.encoderinfo.get("fli", name.lower().endswith(".fli"))
    depth = im.encoderinfo.get("depth", 8)
    if all(f.mode == "P" for f in frames) and depth == 8:
        arrays = [_np.asarray(f, dtype=_np.uint8) for f in frames]
        palettes = []
        for f in frames:
            colours = bytes((f.getpalette() or [])[:768])
            palettes.append(_np.frombuffer(colours.ljust(768, b"\0"), dtype=_np.uint8))
        data = flicrun.encode(arrays, durations=durations, palette=palettes if len(palettes) > 1 else palettes[0],
                              depth=depth, fli=fli)
    else:
        arrays = [_np.asarray(f.convert("RGB"), dtype=_np.uint8) for f in frames]
        data = flicrun.encode(arrays, durations=durations, depth=depth, fli=fli)
    fp.write(data)


def _save_all(im, fp, filename):
    _save(im, fp, filename, save_all=True)


def register():
    """Makes flicrun Pillow's reader and writer of FLI/FLC, ahead of Pillow's own reader.

    Pillow loads all its plugins once (Image.init) the first time a file matches none of
    the common ones; that would register its own FLI reader over this one. So they are all
    loaded here first, and then "FLI" is this reader alone, asked before any other format.
    """
    Image.init()
    Image.OPEN[FORMAT] = (FlicrunImageFile, _accept)
    while FORMAT in Image.ID:
        Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)
    Image.register_save(FORMAT, _save)
    Image.register_save_all(FORMAT, _save_all)
    Image.register_extensions(FORMAT, [".fli", ".flc"])
    Image.register_mime(FORMAT, "video/x-flic")


register()
