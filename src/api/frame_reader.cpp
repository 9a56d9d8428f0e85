// The C API's frame readers: an animation's frames pulled one at a time, as the player
// shows them (ShownFrames) or as written (the flic reader), each handed over as a
// flicrun_frame of indexes, palette and RGB.
#include "flicrun/flic.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "api/barrier.h"
#include "api/handles.h"

using namespace flicrun::api;

namespace {

namespace enc = flicrun::encode;

}  // namespace

extern "C" {

void flicrun_read_options_init(flicrun_read_options* options) {
  if (!options) return;
  *options = flicrun_read_options{};
  options->struct_size = sizeof *options;
  options->view = FLICRUN_VIEW_SHOWN;
  options->want_rgb = 1;
}

flicrun_status flicrun_reader_open(flicrun_flic* flic, const flicrun_read_options* given, flicrun_reader** out) {
  // out is checked and cleared before anything else, so that a later refusal leaves the caller a
  // NULL reader rather than an old pointer.
  FLICRUN_REQUIRE(out, "flicrun_reader_open: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(flic, "flicrun_reader_open: flic is NULL");
  flicrun_read_options options;
  flicrun_read_options_init(&options);
  if (given) {
    // The copy below takes the whole struct, so a caller built with another size of it has to be
    // turned away first.
    FLICRUN_REQUIRE(given->struct_size == sizeof *given,
                    "flicrun_read_options: struct_size is not sizeof(flicrun_read_options) (call flicrun_read_options_init)");
    options = *given;
  }
  FLICRUN_REQUIRE(options.view == FLICRUN_VIEW_SHOWN || options.view == FLICRUN_VIEW_WRITTEN,
                  "flicrun_read_options: view is neither FLICRUN_VIEW_SHOWN nor FLICRUN_VIEW_WRITTEN");
  return Guard(FLICRUN_ERROR_NOT_SHOWN, [&] {
    auto reader = std::make_unique<flicrun_reader>();
    reader->view = options.view;
    reader->want_rgb = options.want_rgb != 0;
    // The reader shares ownership of the bytes: the written view reads them through a span that
    // owns nothing, so they have to outlive the flic handle if that goes first.
    reader->file = flic->file;
    if (options.view == FLICRUN_VIEW_SHOWN) {
      reader->shown = std::make_unique<flicrun::api::ShownFrames>(flic->file, flic->player, flic->name,
                                                                  options.whole_screen != 0, reader->want_rgb);
    } else {
      enc::FlicReadLimits limits;
      // FlicReadLimits takes 16-bit sizes here, so the 32-bit limit is clamped before the cast:
      // 70000 becomes 65535, where the cast alone would leave 4464.
      limits.max_width = uint16_t(std::min<uint32_t>(flic->limits.max_width, 65535));
      limits.max_height = uint16_t(std::min<uint32_t>(flic->limits.max_height, 65535));
      limits.max_frames = flic->limits.max_frames;
      try {
        reader->written.emplace(flic->Animation(), limits);
      } catch (const enc::FlicReadError& e) {
        throw ApiError(FLICRUN_ERROR_NOT_SHOWN, flic->name + ": " + e.what());
      }
    }
    *out = reader.release();
    return FLICRUN_OK;
  });
}

// Fills `frame` with pointers into buffers the reader owns, from whichever of `shown` and
// `written` flicrun_reader_open set up. They hold until the next call, which may reuse the
// buffers. Once `ended` is set, later calls return FLICRUN_END without asking the source again.
flicrun_status flicrun_reader_next(flicrun_reader* reader, flicrun_frame* frame) {
  FLICRUN_REQUIRE(reader && frame, "flicrun_reader_next: reader or frame is NULL");
  *frame = flicrun_frame{};
  if (reader->ended) return FLICRUN_END;
  return Guard(FLICRUN_ERROR_NOT_SHOWN, [&] {
    if (reader->shown) {
      flicrun::api::ShownFrame* f = reader->current = reader->shown->Next();
      if (!f) {
        reader->ended = true;
        reader->warning = reader->shown->Warning();
        return FLICRUN_END;
      }
      frame->index = f->index;
      frame->duration_ms = f->duration_ms;
      frame->palette_changed = f->palette_changed;
      frame->width = f->width;
      frame->height = f->height;
      frame->rgb = reader->want_rgb ? f->rgb.data() : nullptr;
      frame->indices = f->indices.empty() ? nullptr : f->indices.data();
      frame->palette = f->indices.empty() ? nullptr : f->palette.data();
      frame->picture = flicrun_rect{f->x, f->y, f->picture_width, f->picture_height};
      frame->screen_width = f->screen_width;
      frame->screen_height = f->screen_height;
      return FLICRUN_OK;
    }
    enc::FlicReader& r = *reader->written;
    if (!r.Next()) {
      reader->ended = true;
      reader->warning = r.Warning();
      return FLICRUN_END;
    }
    const enc::FlicLayout& l = r.Layout();
    frame->index = reader->index++;
    frame->duration_ms = r.DelayMs();
    frame->width = l.width;
    frame->height = l.height;
    frame->picture = flicrun_rect{0, 0, l.width, l.height};
    frame->screen_width = l.width;
    frame->screen_height = l.height;
    if (reader->want_rgb) {
      // Into a buffer of the reader's, which flicrun_reader_take_rgb can hand over.
      uint8_t* rgb = reader->rgb.Resize(size_t(l.width) * l.height * 3);
      r.RgbInto(rgb);
      frame->rgb = rgb;
    }
    // An empty last_palette marks the first frame, which reports a changed palette whatever it
    // holds.
    const bool first = reader->last_palette.empty();
    if (l.depth == 8) {
      frame->indices = r.Pixels().data();
      frame->palette = r.Colours().data();
      // 768 bytes are 256 colours of three components. `first` is tested before memcmp, which
      // would otherwise read 768 bytes from an empty vector.
      frame->palette_changed = first || std::memcmp(reader->last_palette.data(), r.Colours().data(), 768) != 0;
      reader->last_palette.assign(r.Colours().begin(), r.Colours().end());
    } else {
      frame->palette_changed = first;
      // There is no palette at this depth; the zeros only make last_palette non-empty, so that the
      // second frame is not taken for the first.
      reader->last_palette.assign(768, 0);
    }
    return FLICRUN_OK;
  });
}

// Passes a buffer of the current frame to the caller, who then has to free it; the reader
// allocates another at its next Resize(). The result is NULL before the first frame, after the
// end, and when that buffer is empty or already taken. The written view gives only RGB, since its
// indexes lie in the FlicReader's memory.
static uint8_t* Take(flicrun_reader* reader, bool rgb) {
  if (!reader || reader->ended) return nullptr;
  if (!reader->shown) return rgb ? reader->rgb.Release() : nullptr;
  if (!reader->current) return nullptr;
  return rgb ? reader->current->rgb.Release() : reader->current->indices.Release();
}

uint8_t* flicrun_reader_take_rgb(flicrun_reader* reader) { return Take(reader, true); }
uint8_t* flicrun_reader_take_indices(flicrun_reader* reader) { return Take(reader, false); }

const char* flicrun_reader_warning(flicrun_reader* reader) { return reader ? reader->warning.c_str() : ""; }

// Closing a shown reader part-way also stops the player's thread and waits for it, in
// ~ShownFrames.
void flicrun_reader_close(flicrun_reader* reader) { delete reader; }

flicrun_status flicrun_frame_count(flicrun_flic* flic, flicrun_view view, uint32_t* out) {
  FLICRUN_REQUIRE(flic && out, "flicrun_frame_count: flic or out is NULL");
  FLICRUN_REQUIRE(view == FLICRUN_VIEW_SHOWN || view == FLICRUN_VIEW_WRITTEN, "flicrun_frame_count: no such view");
  // Counting plays or decodes the animation to its end, so the number is kept in the handle, one
  // per view, and later calls read it from there.
  if (!flic->counts[view]) {
    flicrun_read_options options;
    flicrun_read_options_init(&options);
    options.view = view;
    options.want_rgb = 0;
    flicrun_reader* reader = nullptr;
    flicrun_status s = flicrun_reader_open(flic, &options, &reader);
    if (s != FLICRUN_OK) return s;
    uint32_t n = 0;
    flicrun_frame frame;
    while ((s = flicrun_reader_next(reader, &frame)) == FLICRUN_OK) ++n;
    flicrun_reader_close(reader);
    // Only a count that reached the end is stored; after a failure the next call counts afresh.
    if (s != FLICRUN_END) return s;
    flic->counts[view] = n;
  }
  *out = *flic->counts[view];
  return FLICRUN_OK;
}

}  // extern "C"
