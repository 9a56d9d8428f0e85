// The C API over the flic reader, the player on the emulated PC and the encoder. Each entry
// point is one barrier: its arguments are checked, its C++ runs inside a try, and whatever
// goes wrong becomes a status with the message kept for flicrun_last_error().
#include "flicrun/flic.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "api/shown_frames.h"
#include "flic/container.h"
#include "flic/error.h"
#include "emulated/flic_as_written.h"
#include "emulated/inspect.h"
#include "emulated/page_content.h"
#include "emulated/picture_encoder.h"
#include "flic/reader.h"

namespace {

namespace enc = flicrun::encode;
using flicpack::Failure;

// The message of the last failure, one a thread, as errno is.
thread_local std::string last_error;

// A failure of a given status, thrown inside an entry point and caught at its barrier.
struct ApiError : std::runtime_error {
  ApiError(flicrun_status s, const std::string& message) : std::runtime_error(message), status(s) {}
  flicrun_status status;
};

flicrun_status Fail(flicrun_status status, const std::string& message) {
  last_error = message;
  return status;
}

template <typename Body>
flicrun_status Guard(flicrun_status on_failure, Body&& body) {
  try {
    return body();
  } catch (const ApiError& e) {
    return Fail(e.status, e.what());
  } catch (const flicpack::UnsupportedPictures& e) {
    return Fail(FLICRUN_ERROR_UNSUPPORTED, e.what());
  } catch (const Failure& e) {
    return Fail(on_failure, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(FLICRUN_ERROR_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return Fail(FLICRUN_ERROR_INTERNAL, e.what());
  } catch (...) {
    return Fail(FLICRUN_ERROR_INTERNAL, "an unknown error");
  }
}

#define FLICRUN_REQUIRE(condition, what) \
  do {                                    \
    if (!(condition)) return Fail(FLICRUN_ERROR_ARGUMENT, what); \
  } while (0)

std::vector<uint8_t> ReadFile(const std::string& path, uint64_t max_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ApiError(FLICRUN_ERROR_FILE, path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw ApiError(FLICRUN_ERROR_FILE, path + ": cannot be read to its end");
  if (uint64_t(size) > max_size)
    throw ApiError(FLICRUN_ERROR_LIMIT, path + ": " + std::to_string(size) + " bytes, more than the limit of " +
                                            std::to_string(max_size));
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw ApiError(FLICRUN_ERROR_FILE, path + ": read error");
  return bytes;
}

flicrun_limits DefaultLimits() { return flicrun_limits{4096, 4096, 65535, uint64_t(1) << 30}; }

uint8_t* CopyOut(const std::vector<uint8_t>& bytes) {
  auto* out = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (!out) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

}  // namespace

struct flicrun_flic {
  // What the player plays: a plain animation or a self-playing file (a page's animation).
  std::shared_ptr<const std::vector<uint8_t>> file;
  std::string name;
  std::vector<uint8_t> player;
  flicrun_limits limits{};
  bool page = false;
  flicpack::Analysis analysis;
  bool described = false;
  std::string json;
  std::optional<uint32_t> counts[2];

  void Describe() {
    if (described) return;
    flicpack::PlayOnePass(analysis, *file, player);
    flicpack::DescribeAsWritten(analysis, *file, name, player);
    json = flicpack::FormatJson(analysis, name, false);
    described = true;
  }
  std::span<const uint8_t> Animation() const {
    return std::span<const uint8_t>(*file).subspan(analysis.animation_offset, analysis.animation_size);
  }
};

struct flicrun_reader {
  flicrun_view view = FLICRUN_VIEW_SHOWN;
  bool want_rgb = true;
  std::shared_ptr<const std::vector<uint8_t>> file;  // the written view reads these bytes
  std::unique_ptr<flicrun::api::ShownFrames> shown;
  flicrun::api::ShownFrame* current = nullptr;  // the shown frame handed out last
  flicrun::api::HeldPixels rgb;                 // the written frame's, in RGB
  std::optional<enc::FlicReader> written;
  std::vector<uint8_t> last_palette;
  uint32_t index = 0;
  bool ended = false;
  std::string warning;
};

struct flicrun_encoder {
  std::optional<flicpack::PictureEncoder> encoder;
  flicrun_pixels pixels = FLICRUN_PIXELS_RGB;
  bool finished = false;
  std::string summary;
  std::vector<std::string> warnings;
};

extern "C" {

uint32_t flicrun_version(void) { return FLICRUN_VERSION_NUMBER; }
const char* flicrun_version_string(void) { return FLICRUN_VERSION; }
const char* flicrun_last_error(void) { return last_error.c_str(); }
void flicrun_free(void* data) { std::free(data); }

const char* flicrun_status_name(int status) {
  switch (status) {
    case FLICRUN_OK: return "FLICRUN_OK";
    case FLICRUN_END: return "FLICRUN_END";
    case FLICRUN_ERROR_ARGUMENT: return "FLICRUN_ERROR_ARGUMENT";
    case FLICRUN_ERROR_NOT_FLIC: return "FLICRUN_ERROR_NOT_FLIC";
    case FLICRUN_ERROR_LIMIT: return "FLICRUN_ERROR_LIMIT";
    case FLICRUN_ERROR_NOT_SHOWN: return "FLICRUN_ERROR_NOT_SHOWN";
    case FLICRUN_ERROR_FILE: return "FLICRUN_ERROR_FILE";
    case FLICRUN_ERROR_MEMORY: return "FLICRUN_ERROR_MEMORY";
    case FLICRUN_ERROR_UNSUPPORTED: return "FLICRUN_ERROR_UNSUPPORTED";
    case FLICRUN_ERROR_NO_PLAYER: return "FLICRUN_ERROR_NO_PLAYER";
    case FLICRUN_ERROR_INTERNAL: return "FLICRUN_ERROR_INTERNAL";
    default: return "an unknown status";
  }
}

void flicrun_open_options_init(flicrun_open_options* options) {
  if (!options) return;
  *options = flicrun_open_options{};
  options->struct_size = sizeof *options;
  options->limits = DefaultLimits();
}

static flicrun_status Open(std::vector<uint8_t> bytes, const std::string& default_name,
                           const flicrun_open_options* given, flicrun_flic** out) {
  flicrun_open_options options;
  flicrun_open_options_init(&options);
  if (given) {
    if (given->struct_size != sizeof *given)
      throw ApiError(FLICRUN_ERROR_ARGUMENT, "flicrun_open_options: struct_size is not sizeof(flicrun_open_options) "
                                             "(call flicrun_open_options_init)");
    options = *given;
  }
  auto flic = std::make_unique<flicrun_flic>();
  flic->limits = options.limits;
  flic->name = options.name ? options.name : default_name;
  if (bytes.size() > options.limits.max_file_size)
    throw ApiError(FLICRUN_ERROR_LIMIT, flic->name + ": " + std::to_string(bytes.size()) +
                                            " bytes, more than the limit of " +
                                            std::to_string(options.limits.max_file_size));
  if (options.player_path) {
    std::vector<uint8_t> player = ReadFile(options.player_path, uint64_t(1) << 30);
    std::span<const uint8_t> program = flicpack::PlayerProgram(player);
    flic->player.assign(program.begin(), program.end());
  }
  // A page of `make --html` is opened at the animation it holds.
  std::optional<flicpack::PageContent> page;
  try {
    page = flicpack::ReadPage(bytes);
  } catch (const Failure& damaged) {
    throw ApiError(FLICRUN_ERROR_NOT_FLIC, flic->name + ": " + damaged.what());
  }
  const size_t file_size = bytes.size();
  if (page) bytes = std::move(page->animation);
  flicpack::Analysis a = flicpack::Analyse(bytes);
  if (page) {
    flic->page = true;
    a.page = true;
    a.file_size = file_size;
    a.page_options = page->options;
  }
  if (std::string refusal = flicpack::Refusal(a); !refusal.empty())
    throw ApiError(FLICRUN_ERROR_NOT_FLIC, flic->name + ": " + refusal);
  const flicrun_limits& l = options.limits;
  if (a.width > l.max_width || a.height > l.max_height)
    throw ApiError(FLICRUN_ERROR_LIMIT, flic->name + ": " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                                            ", larger than the limit of " + std::to_string(l.max_width) + "x" +
                                            std::to_string(l.max_height));
  if (a.frame_count > l.max_frames)
    throw ApiError(FLICRUN_ERROR_LIMIT, flic->name + ": " + std::to_string(a.frame_count) +
                                            " frames, more than the limit of " + std::to_string(l.max_frames));
  flic->analysis = std::move(a);
  flic->file = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  *out = flic.release();
  return FLICRUN_OK;
}

flicrun_status flicrun_open_memory(const void* data, size_t size, const flicrun_open_options* options,
                                   flicrun_flic** out) {
  FLICRUN_REQUIRE(out, "flicrun_open_memory: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(data || size == 0, "flicrun_open_memory: data is NULL");
  return Guard(FLICRUN_ERROR_NOT_FLIC, [&] {
    const auto* p = static_cast<const uint8_t*>(data);
    const uint64_t max = options && options->struct_size == sizeof *options ? options->limits.max_file_size
                                                                             : DefaultLimits().max_file_size;
    if (size > max)
      throw ApiError(FLICRUN_ERROR_LIMIT, std::string(options && options->name ? options->name : "(memory)") + ": " +
                                              std::to_string(size) + " bytes, more than the limit of " +
                                              std::to_string(max));
    return Open(std::vector<uint8_t>(p, p + size), "(memory)", options, out);
  });
}

flicrun_status flicrun_open_file(const char* path, const flicrun_open_options* options, flicrun_flic** out) {
  FLICRUN_REQUIRE(out, "flicrun_open_file: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(path, "flicrun_open_file: path is NULL");
  return Guard(FLICRUN_ERROR_NOT_FLIC, [&] {
    const uint64_t max = options && options->struct_size == sizeof *options ? options->limits.max_file_size
                                                                             : DefaultLimits().max_file_size;
    return Open(ReadFile(path, max), path, options, out);
  });
}

void flicrun_close(flicrun_flic* flic) { delete flic; }

flicrun_status flicrun_get_header(const flicrun_flic* flic, flicrun_header* out) {
  FLICRUN_REQUIRE(flic && out, "flicrun_get_header: flic or out is NULL");
  const flicpack::Analysis& a = flic->analysis;
  *out = flicrun_header{};
  out->magic = a.magic;
  out->fli = a.magic == flicpack::kFliMagic;
  out->frames = a.frame_count;
  out->width = a.width;
  out->height = a.height;
  out->depth = a.depth;
  out->flags = a.flags;
  out->speed = a.speed;
  out->delay_ms = uint32_t(std::max(a.delay_ms, 0));
  out->size = a.size;
  out->self_playing = a.self_playing;
  out->page = flic->page;
  out->animation_offset = a.animation_offset;
  out->animation_size = a.animation_size;
  if (a.screen.kind != flicpack::ScreenKind::kNone) {
    out->screen_width = a.screen.width;
    out->screen_height = a.screen.height;
    out->screen_bits = a.screen.bits;
    out->screen_mode = a.screen.mode;
    out->picture = flicrun_rect{a.screen.crop_x, a.screen.crop_y, a.screen.crop_width, a.screen.crop_height};
  }
  return FLICRUN_OK;
}

const char* flicrun_info_json(flicrun_flic* flic) {
  if (!flic) {
    Fail(FLICRUN_ERROR_ARGUMENT, "flicrun_info_json: flic is NULL");
    return nullptr;
  }
  const flicrun_status s = Guard(FLICRUN_ERROR_INTERNAL, [&] {
    flic->Describe();
    return FLICRUN_OK;
  });
  return s == FLICRUN_OK ? flic->json.c_str() : nullptr;
}

size_t flicrun_warning_count(flicrun_flic* flic) {
  if (!flicrun_info_json(flic)) return 0;
  return flic->analysis.warnings.size();
}

const char* flicrun_warning(flicrun_flic* flic, size_t index) {
  if (index >= flicrun_warning_count(flic)) return nullptr;
  return flic->analysis.warnings[index].c_str();
}

int flicrun_plays_whole(flicrun_flic* flic) {
  if (!flicrun_info_json(flic)) return 0;
  return flicpack::PlaysWhole(flic->analysis) ? 1 : 0;
}

void flicrun_read_options_init(flicrun_read_options* options) {
  if (!options) return;
  *options = flicrun_read_options{};
  options->struct_size = sizeof *options;
  options->view = FLICRUN_VIEW_SHOWN;
  options->want_rgb = 1;
}

flicrun_status flicrun_reader_open(flicrun_flic* flic, const flicrun_read_options* given, flicrun_reader** out) {
  FLICRUN_REQUIRE(out, "flicrun_reader_open: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(flic, "flicrun_reader_open: flic is NULL");
  flicrun_read_options options;
  flicrun_read_options_init(&options);
  if (given) {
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
    reader->file = flic->file;
    if (options.view == FLICRUN_VIEW_SHOWN) {
      reader->shown = std::make_unique<flicrun::api::ShownFrames>(flic->file, flic->player, flic->name,
                                                                  options.whole_screen != 0, reader->want_rgb);
    } else {
      enc::FlicReadLimits limits;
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
    const bool first = reader->last_palette.empty();
    if (l.depth == 8) {
      frame->indices = r.Pixels().data();
      frame->palette = r.Colours().data();
      frame->palette_changed = first || std::memcmp(reader->last_palette.data(), r.Colours().data(), 768) != 0;
      reader->last_palette.assign(r.Colours().begin(), r.Colours().end());
    } else {
      frame->palette_changed = first;
      reader->last_palette.assign(768, 0);
    }
    return FLICRUN_OK;
  });
}

static uint8_t* Take(flicrun_reader* reader, bool rgb) {
  if (!reader || reader->ended) return nullptr;
  if (!reader->shown) return rgb ? reader->rgb.Release() : nullptr;
  if (!reader->current) return nullptr;
  return rgb ? reader->current->rgb.Release() : reader->current->indices.Release();
}

uint8_t* flicrun_reader_take_rgb(flicrun_reader* reader) { return Take(reader, true); }
uint8_t* flicrun_reader_take_indices(flicrun_reader* reader) { return Take(reader, false); }

const char* flicrun_reader_warning(flicrun_reader* reader) { return reader ? reader->warning.c_str() : ""; }

void flicrun_reader_close(flicrun_reader* reader) { delete reader; }

flicrun_status flicrun_frame_count(flicrun_flic* flic, flicrun_view view, uint32_t* out) {
  FLICRUN_REQUIRE(flic && out, "flicrun_frame_count: flic or out is NULL");
  FLICRUN_REQUIRE(view == FLICRUN_VIEW_SHOWN || view == FLICRUN_VIEW_WRITTEN, "flicrun_frame_count: no such view");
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
    if (s != FLICRUN_END) return s;
    flic->counts[view] = n;
  }
  *out = *flic->counts[view];
  return FLICRUN_OK;
}

void flicrun_encode_options_init(flicrun_encode_options* options) {
  if (!options) return;
  *options = flicrun_encode_options{};
  options->struct_size = sizeof *options;
  options->pixels = FLICRUN_PIXELS_RGB;
  options->depth = 8;
}

flicrun_status flicrun_encoder_new(const flicrun_encode_options* options, flicrun_encoder** out) {
  FLICRUN_REQUIRE(out, "flicrun_encoder_new: out is NULL");
  *out = nullptr;
  FLICRUN_REQUIRE(options, "flicrun_encoder_new: options is NULL");
  FLICRUN_REQUIRE(options->struct_size == sizeof *options,
                  "flicrun_encode_options: struct_size is not sizeof(flicrun_encode_options) (call flicrun_encode_options_init)");
  FLICRUN_REQUIRE(options->pixels == FLICRUN_PIXELS_INDEXED || options->pixels == FLICRUN_PIXELS_RGB,
                  "flicrun_encode_options: pixels is neither FLICRUN_PIXELS_INDEXED nor FLICRUN_PIXELS_RGB");
  FLICRUN_REQUIRE(options->background <= 0xFFFFFF, "flicrun_encode_options: background is not 0xRRGGBB");
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    flicpack::PictureEncodeOptions o;
    o.width = options->width;
    o.height = options->height;
    o.indexed = options->pixels == FLICRUN_PIXELS_INDEXED;
    o.depth = options->depth;
    o.fli = options->fli != 0;
    o.background = options->background;
    o.keep_size = options->keep_size != 0;
    o.force = options->force != 0;
    o.delay_ms = options->delay_ms;
    auto encoder = std::make_unique<flicrun_encoder>();
    encoder->encoder.emplace(o);
    encoder->pixels = options->pixels;
    *out = encoder.release();
    return FLICRUN_OK;
  });
}

flicrun_status flicrun_encoder_add(flicrun_encoder* encoder, const uint8_t* pixels, size_t size,
                                   const uint8_t* palette, uint32_t duration_ms) {
  FLICRUN_REQUIRE(encoder && pixels, "flicrun_encoder_add: encoder or pixels is NULL");
  FLICRUN_REQUIRE(!encoder->finished, "flicrun_encoder_add: the encoder has finished");
  FLICRUN_REQUIRE(encoder->pixels == FLICRUN_PIXELS_RGB || palette,
                  "flicrun_encoder_add: indexed pixels need their palette");
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    std::span<const uint8_t> colours;
    if (encoder->pixels == FLICRUN_PIXELS_INDEXED) colours = std::span<const uint8_t>(palette, 768);
    encoder->encoder->Add(std::span<const uint8_t>(pixels, size), colours, duration_ms);
    return FLICRUN_OK;
  });
}

flicrun_status flicrun_encoder_finish(flicrun_encoder* encoder, uint8_t** data, size_t* size) {
  FLICRUN_REQUIRE(encoder && data && size, "flicrun_encoder_finish: encoder, data or size is NULL");
  *data = nullptr;
  *size = 0;
  FLICRUN_REQUIRE(!encoder->finished, "flicrun_encoder_finish: the encoder has finished");
  encoder->finished = true;
  return Guard(FLICRUN_ERROR_ARGUMENT, [&] {
    std::vector<uint8_t> flic = encoder->encoder->Finish();
    encoder->summary = encoder->encoder->Summary();
    encoder->warnings = encoder->encoder->Warnings();
    *data = CopyOut(flic);
    *size = flic.size();
    return FLICRUN_OK;
  });
}

const char* flicrun_encoder_summary(flicrun_encoder* encoder) { return encoder ? encoder->summary.c_str() : ""; }

size_t flicrun_encoder_warning_count(flicrun_encoder* encoder) { return encoder ? encoder->warnings.size() : 0; }

const char* flicrun_encoder_warning(flicrun_encoder* encoder, size_t index) {
  return encoder && index < encoder->warnings.size() ? encoder->warnings[index].c_str() : nullptr;
}

void flicrun_encoder_close(flicrun_encoder* encoder) { delete encoder; }

static const char* const kTargets[] = {"linux-x86_64", "linux-arm64", "windows-x86_64"};

const char* flicrun_target(size_t index) {
  return index < sizeof kTargets / sizeof kTargets[0] ? kTargets[index] : nullptr;
}

}  // extern "C"

namespace {

std::string HostTarget() {
#if defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-x86_64";
#endif
}

bool Readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The player of a target that came with the library: where an installation puts it
// beside the library (lib/../bin, lib/../share/flicrun), then where this one was to be
// installed.
std::string InstalledPlayer(const std::string& target) {
  const bool host = target == HostTarget();
  const std::string file = host ? "flicrun" : "flicrun-" + target + (target.rfind("windows-", 0) == 0 ? ".exe" : "");
  std::vector<std::string> places;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&flicrun_make), &info) && info.dli_fname) {
    std::string dir = info.dli_fname;
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    places.push_back(dir + (host ? "/../bin/" : "/../share/flicrun/") + file);
  }
#if defined(FLICRUN_INSTALLED_BINDIR) && defined(FLICRUN_INSTALLED_DATADIR)
  places.push_back(std::string(host ? FLICRUN_INSTALLED_BINDIR : FLICRUN_INSTALLED_DATADIR "/flicrun") + "/" + file);
#endif
  for (const std::string& p : places)
    if (Readable(p)) return p;
  return {};
}

}  // namespace

extern "C" flicrun_status flicrun_make(const void* animation, size_t size, const char* target,
                                       const char* player_path, uint8_t** data, size_t* out_size) {
  FLICRUN_REQUIRE(data && out_size, "flicrun_make: data or out_size is NULL");
  *data = nullptr;
  *out_size = 0;
  FLICRUN_REQUIRE(animation || size == 0, "flicrun_make: animation is NULL");
  return Guard(FLICRUN_ERROR_NOT_FLIC, [&] {
    const std::string name = target ? target : HostTarget();
    if (std::find_if(std::begin(kTargets), std::end(kTargets), [&](const char* t) { return name == t; }) ==
        std::end(kTargets))
      throw ApiError(FLICRUN_ERROR_ARGUMENT, name + ": not a target (linux-x86_64, linux-arm64, windows-x86_64)");
    const std::span<const uint8_t> given(static_cast<const uint8_t*>(animation), size);
    const flicpack::Located at = flicpack::LocateAnimation(given);
    const std::span<const uint8_t> anim = given.subspan(at.offset, at.size);
    flicpack::Analysis a = flicpack::Analyse(anim);
    if (std::string refusal = flicpack::Refusal(a); !refusal.empty())
      throw ApiError(FLICRUN_ERROR_NOT_FLIC, "the animation: " + refusal);
    const std::string path = player_path ? player_path : InstalledPlayer(name);
    if (path.empty())
      throw ApiError(FLICRUN_ERROR_NO_PLAYER, "no player for " + name + " is installed with libflicrun; name one");
    const std::vector<uint8_t> player = ReadFile(path, uint64_t(1) << 30);
    const std::span<const uint8_t> program = flicpack::PlayerProgram(player);
    const std::string system = flicpack::ProgramSystem(program);
    if (system != name)
      throw ApiError(FLICRUN_ERROR_NO_PLAYER, path + ": " + (system.empty() ? std::string("not a player program")
                                                                               : "a player for " + system) +
                                                  ", not for " + name);
    std::vector<uint8_t> made = flicpack::ComposeSelfPlaying(program, anim);
    *data = CopyOut(made);
    *out_size = made.size();
    return FLICRUN_OK;
  });
}
