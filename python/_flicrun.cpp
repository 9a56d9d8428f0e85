// The Python module's native part: libflicrun's C API, with frames as numpy arrays. The
// Python side (flicrun/__init__.py) shapes it into open(), encode() and make().
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flicrun/flic.h"

namespace py = pybind11;

namespace {

// flicrun.Error: every failure of the library but a file that cannot be read (OSError).
PyObject* error_type = nullptr;

// Turns the library's last message into a Python exception: a file error gives OSError, lack of
// memory MemoryError, any other status flicrun.Error. The message is kept per thread, so this must
// run on the thread of the failed call, before another failure there replaces it, and with the GIL
// held.
[[noreturn]] void Raise(flicrun_status status) {
  const std::string message = flicrun_last_error();
  if (status == FLICRUN_ERROR_FILE) {
    PyErr_SetString(PyExc_OSError, message.c_str());
  } else if (status == FLICRUN_ERROR_MEMORY) {
    PyErr_SetString(PyExc_MemoryError, message.c_str());
  } else {
    PyErr_SetString(error_type, message.c_str());
  }
  throw py::error_already_set();
}

// Only negative statuses count as failures. A caller that gives FLICRUN_END a meaning tests for it
// first, as Reader::Next does.
void Check(flicrun_status status) {
  if (status < 0) Raise(status);
}

// Copies as many bytes as the product of the shape: {256, 3} copies 768, {200, 320, 3} copies
// 192000. `data` must hold at least that many and stays with its owner.
py::array_t<uint8_t> Array(const uint8_t* data, std::vector<py::ssize_t> shape) {
  py::array_t<uint8_t> a(shape);
  size_t n = 1;
  for (py::ssize_t s : shape) n *= size_t(s);
  std::memcpy(a.mutable_data(), data, n);
  return a;
}

// An array over pixels the library handed over: no copy; freed with the array.
py::array_t<uint8_t> Owned(uint8_t* data, std::vector<py::ssize_t> shape) {
  // With the capsule as its base, the array wraps the pointer instead of copying from it; when the
  // last reference goes, the capsule calls flicrun_free.
  py::capsule owner(data, [](void* p) { flicrun_free(p); });
  return py::array_t<uint8_t>(shape, data, owner);
}

class Reader {
 public:
  // Takes ownership of `r`. The unique_ptr makes the class move-only, so flicrun_reader_close runs
  // once however the object is passed to Python.
  Reader(flicrun_reader* r, bool want_indices) : reader_(r, flicrun_reader_close), want_indices_(want_indices) {}

  // The next frame as a dict, or None at the end. The player runs without the GIL.
  py::object Next() {
    flicrun_frame f;
    flicrun_status s;
    {
      // Nothing in this block may touch a Python object. The GIL is back at the closing brace,
      // before the dict or a raised error needs it.
      py::gil_scoped_release unlocked;
      s = flicrun_reader_next(reader_.get(), &f);
    }
    if (s == FLICRUN_END) return py::none();
    Check(s);
    py::dict d;
    d["index"] = f.index;
    d["duration"] = f.duration_ms;
    d["palette_changed"] = bool(f.palette_changed);
    py::object rgb = py::none(), indices = py::none();
    if (f.rgb) {
      // Taking the pixels passes their memory to the array; if the library gives null instead, the
      // array gets its own copy of f.rgb.
      uint8_t* own = flicrun_reader_take_rgb(reader_.get());
      rgb = own ? Owned(own, {f.height, f.width, 3}) : Array(f.rgb, {f.height, f.width, 3});
    }
    if (f.indices && want_indices_) {
      uint8_t* own = flicrun_reader_take_indices(reader_.get());
      indices = own ? Owned(own, {f.height, f.width}) : Array(f.indices, {f.height, f.width});
    }
    d["rgb"] = rgb;
    d["indices"] = indices;
    // The palette is copied, 768 bytes, so the array does not depend on the reader's memory. The
    // cast gives both arms of the conditional one type.
    d["palette"] = f.palette ? py::object(Array(f.palette, {256, 3})) : py::none();
    d["picture"] = py::make_tuple(f.picture.x, f.picture.y, f.picture.width, f.picture.height);
    d["screen"] = py::make_tuple(f.screen_width, f.screen_height);
    return d;
  }
  std::string Warning() { return flicrun_reader_warning(reader_.get()); }

 private:
  std::unique_ptr<flicrun_reader, void (*)(flicrun_reader*)> reader_;
  bool want_indices_;
};

class Flic {
 public:
  // `source`: bytes, or a path.
  Flic(py::object source, py::object name, py::object player) : flic_(nullptr, flicrun_close) {
    flicrun_open_options options;
    flicrun_open_options_init(&options);
    // These strings own the text that options.player_path and options.name point to, so they are
    // declared outside the ifs and live until the open call has returned.
    std::string player_path, name_text;
    if (!player.is_none()) {
      player_path = py::str(player);
      options.player_path = player_path.c_str();
    }
    if (!name.is_none()) {
      name_text = py::str(name);
      options.name = name_text.c_str();
    }
    flicrun_flic* f = nullptr;
    flicrun_status s;
    if (py::isinstance<py::bytes>(source) || py::isinstance<py::bytearray>(source) ||
        py::isinstance<py::memoryview>(source)) {
      py::buffer_info b = py::buffer(source).request();
      // Copied while the GIL is held, so Python code that runs during the open cannot change a
      // bytearray under the library. b.size counts items, not bytes: 100 items of 4 bytes make
      // 400.
      std::string copy(static_cast<const char*>(b.ptr), size_t(b.size * b.itemsize));
      // Declared last and so destroyed first: the GIL is back before `b` releases its buffer and
      // before Check can raise.
      py::gil_scoped_release unlocked;
      s = flicrun_open_memory(copy.data(), copy.size(), &options, &f);
    } else {
      std::string path = py::str(source);
      py::gil_scoped_release unlocked;
      s = flicrun_open_file(path.c_str(), &options, &f);
    }
    Check(s);
    flic_.reset(f);
  }

  py::dict Header() {
    flicrun_header h;
    Check(flicrun_get_header(flic_.get(), &h));
    py::dict d;
    d["magic"] = h.magic;
    d["fli"] = bool(h.fli);
    d["frames"] = h.frames;
    d["width"] = h.width;
    d["height"] = h.height;
    d["depth"] = h.depth;
    d["flags"] = h.flags;
    d["speed"] = h.speed;
    d["delay_ms"] = h.delay_ms;
    d["size"] = h.size;
    d["self_playing"] = bool(h.self_playing);
    d["page"] = bool(h.page);
    d["animation_offset"] = h.animation_offset;
    d["animation_size"] = h.animation_size;
    // Screen and picture values are zero when the animation has no screen, because
    // flicrun_get_header clears the struct and then skips them.
    d["screen"] = py::make_tuple(h.screen_width, h.screen_height);
    d["screen_bits"] = h.screen_bits;
    d["screen_mode"] = h.screen_mode;
    d["picture"] = py::make_tuple(h.picture.x, h.picture.y, h.picture.width, h.picture.height);
    return d;
  }

  std::string InfoJson() {
    const char* json;
    {
      py::gil_scoped_release unlocked;
      json = flicrun_info_json(flic_.get());
    }
    // The C call reports failure by null alone, without a status, so each failure here becomes
    // flicrun.Error with the message that was kept.
    if (!json) Raise(FLICRUN_ERROR_INTERNAL);
    return json;
  }

  std::vector<std::string> Warnings() {
    // flicrun_warning_count gives 0 on failure too. Describing the animation first raises the
    // error instead of returning an empty list, and does that work without the GIL.
    InfoJson();
    std::vector<std::string> out;
    for (size_t i = 0, n = flicrun_warning_count(flic_.get()); i < n; ++i) out.push_back(flicrun_warning(flic_.get(), i));
    return out;
  }

  Reader Open(bool as_written, bool whole_screen, bool want_rgb) {
    flicrun_read_options options;
    flicrun_read_options_init(&options);
    options.view = as_written ? FLICRUN_VIEW_WRITTEN : FLICRUN_VIEW_SHOWN;
    options.whole_screen = whole_screen;
    options.want_rgb = want_rgb;
    flicrun_reader* r = nullptr;
    Check(flicrun_reader_open(flic_.get(), &options, &r));
    // A reader gives Python either RGB or indices: with want_rgb false, Next fills in the indices.
    return Reader(r, !want_rgb);
  }

  uint32_t Count(bool as_written) {
    uint32_t n = 0;
    flicrun_status s;
    {
      py::gil_scoped_release unlocked;
      s = flicrun_frame_count(flic_.get(), as_written ? FLICRUN_VIEW_WRITTEN : FLICRUN_VIEW_SHOWN, &n);
    }
    Check(s);
    return n;
  }

 private:
  std::unique_ptr<flicrun_flic, void (*)(flicrun_flic*)> flic_;
};

using Pixels = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// frames: arrays of (H, W, 3) RGB or (H, W) indices; palettes: one (256, 3) array a frame
// for indices (empty for RGB); durations: one a frame.
py::tuple Encode(const std::vector<Pixels>& frames, const std::vector<uint32_t>& durations,
                 const std::vector<Pixels>& palettes, uint16_t depth, bool fli, uint32_t background,
                 bool keep_size, bool force) {
  if (frames.empty()) {
    PyErr_SetString(error_type, "no frame to encode");
    throw py::error_already_set();
  }
  const bool indexed = frames[0].ndim() == 2;
  flicrun_encode_options o;
  flicrun_encode_options_init(&o);
  auto fail = [](const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw py::error_already_set();
  };
  // The number of dimensions is tested before any size is read, since shape(1) and shape(2) exist
  // only in arrays with enough dimensions.
  if (frames[0].ndim() != 2 && !(frames[0].ndim() == 3 && frames[0].shape(2) == 3))
    fail("a frame is an (H, W, 3) array of RGB or an (H, W) array of palette indices");
  // The options hold 16-bit sizes: without this test a width of 65536 would become 0 in the cast
  // below.
  if (frames[0].shape(0) > 65535 || frames[0].shape(1) > 65535) fail("a frame is at most 65535 x 65535");
  o.width = uint16_t(frames[0].shape(1));
  o.height = uint16_t(frames[0].shape(0));
  o.pixels = indexed ? FLICRUN_PIXELS_INDEXED : FLICRUN_PIXELS_RGB;
  o.depth = depth;
  o.fli = fli;
  o.background = background;
  o.keep_size = keep_size;
  o.force = force;
  flicrun_encoder* raw = nullptr;
  Check(flicrun_encoder_new(&o, &raw));
  // From here on the encoder is closed on each way out, including the exceptions thrown in the
  // loop.
  std::unique_ptr<flicrun_encoder, void (*)(flicrun_encoder*)> encoder(raw, flicrun_encoder_close);
  for (size_t i = 0; i < frames.size(); ++i) {
    const Pixels& f = frames[i];
    if (f.ndim() != frames[0].ndim() || f.shape(0) != frames[0].shape(0) || f.shape(1) != frames[0].shape(1) ||
        (f.ndim() == 3 && f.shape(2) != 3))
      fail("frame " + std::to_string(i) + " has another shape than frame 0: every frame must have one size and kind");
    const uint8_t* palette = nullptr;
    if (indexed) {
      // flicrun_encoder_add reads 768 bytes through a bare pointer and cannot check the length, so
      // it is checked here. size() counts values, so a flat array of 768 passes as well as (256,
      // 3).
      if (i >= palettes.size() || palettes[i].size() != 768)
        fail("frame " + std::to_string(i) + ": indices need a palette of 256 colours, (256, 3) or 768 values");
      palette = palettes[i].data();
    }
    // With fewer durations than frames, at() throws and Python sees an IndexError; surplus ones
    // are ignored. Pixels converts its input to contiguous bytes, so data() and size() cover the
    // whole frame.
    Check(flicrun_encoder_add(encoder.get(), f.data(), size_t(f.size()), palette, durations.at(i)));
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  {
    py::gil_scoped_release unlocked;
    const flicrun_status s = flicrun_encoder_finish(encoder.get(), &data, &size);
    if (s < 0) {
      // Raise sets a Python error, which needs the GIL, so it is taken back for that call while
      // `unlocked` is still in scope.
      py::gil_scoped_acquire locked;
      Raise(s);
    }
  }
  py::bytes out(reinterpret_cast<const char*>(data), size);
  flicrun_free(data);
  std::vector<std::string> warnings;
  // The warnings and summary belong to the encoder and are filled in by finish, so they are read
  // after it and copied before the encoder closes on return.
  for (size_t i = 0, n = flicrun_encoder_warning_count(encoder.get()); i < n; ++i)
    warnings.push_back(flicrun_encoder_warning(encoder.get(), i));
  return py::make_tuple(out, std::string(flicrun_encoder_summary(encoder.get())), warnings);
}

py::bytes Make(py::buffer animation, py::object target, py::object player) {
  py::buffer_info b = animation.request();
  // The texts stay in locals because flicrun_make gets pointers into them. None is passed as null,
  // which keeps it distinct from an empty string.
  std::string target_text = target.is_none() ? std::string() : std::string(py::str(target));
  std::string player_text = player.is_none() ? std::string() : std::string(py::str(player));
  uint8_t* data = nullptr;
  size_t size = 0;
  Check(flicrun_make(b.ptr, size_t(b.size * b.itemsize), target.is_none() ? nullptr : target_text.c_str(),
                     player.is_none() ? nullptr : player_text.c_str(), &data, &size));
  py::bytes out(reinterpret_cast<const char*>(data), size);
  flicrun_free(data);
  return out;
}

}  // namespace

PYBIND11_MODULE(_flicrun, m) {
  m.doc() = "libflicrun's C API for the flicrun package";
  // Static, so that the type outlives this function: error_type is a bare pointer to it and holds
  // no reference. As its base is ValueError, `except ValueError` catches it together with Encode's
  // shape errors.
  static py::exception<std::runtime_error> error(m, "Error", PyExc_ValueError);
  error_type = error.ptr();
  m.attr("version") = flicrun_version_string();
  m.attr("header_version") = FLICRUN_VERSION;
  // Reader has no py::init, so Python code gets one only from Flic.reader.
  py::class_<Reader>(m, "Reader").def("next", &Reader::Next).def("warning", &Reader::Warning);
  py::class_<Flic>(m, "Flic")
      .def(py::init<py::object, py::object, py::object>(), py::arg("source"), py::arg("name") = py::none(),
           py::arg("player") = py::none())
      .def("header", &Flic::Header)
      .def("info_json", &Flic::InfoJson)
      .def("warnings", &Flic::Warnings)
      .def("reader", &Flic::Open, py::arg("as_written"), py::arg("whole_screen"), py::arg("want_rgb"))
      .def("count", &Flic::Count);
  m.def("encode", &Encode);
  m.def("make", &Make, py::arg("animation"), py::arg("target") = py::none(), py::arg("player") = py::none());
  std::vector<std::string> targets;
  // A null from flicrun_target marks the end of the list.
  for (size_t i = 0; flicrun_target(i); ++i) targets.push_back(flicrun_target(i));
  m.attr("targets") = targets;
}
