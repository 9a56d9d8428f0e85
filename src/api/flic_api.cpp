// The C API over the flic reader, the player on the emulated PC and the encoder: the
// library itself (its version, statuses, last error) and an opened animation (open from
// memory or a file, its header, its description). The frame readers are frame_reader.cpp's,
// the encoder encoder_api.cpp's, attaching to a player make_api.cpp's.
#include "flicrun/flic.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/barrier.h"
#include "api/handles.h"
#include "emulated/page_content.h"
#include "flic/container.h"

using namespace flicrun::api;

extern "C" {

uint32_t flicrun_version(void) { return FLICRUN_VERSION_NUMBER; }
const char* flicrun_version_string(void) { return FLICRUN_VERSION; }
// The pointer leads into this thread's string: a later failure on the same thread overwrites it,
// and a success does not clear it. Read it right after a failed call.
const char* flicrun_last_error(void) { return LastError().c_str(); }
// Pairs with the malloc in CopyOut, so callers built with another allocator still release the
// memory through the library's own.
void flicrun_free(void* data) { std::free(data); }

// Takes an int rather than the enum, so that a number outside the list still gets a text.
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

// Shared by both ways of opening. It throws ApiError for a refusal, so it must be called inside
// Guard, and it writes `*out` only after the last check; until then the unique_ptr frees the
// half-built handle.
static flicrun_status Open(std::vector<uint8_t> bytes, const std::string& default_name,
                           const flicrun_open_options* given, flicrun_flic** out) {
  flicrun_open_options options;
  flicrun_open_options_init(&options);
  if (given) {
    // The size is checked before the struct is copied, since with another layout the fields would
    // be read from the wrong places.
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
    // The player file has its own fixed limit of 2^30 bytes; the caller's max_file_size applies to
    // the animation only.
    std::vector<uint8_t> player = ReadFile(options.player_path, uint64_t(1) << 30);
    std::span<const uint8_t> program = flicpack::PlayerProgram(player);
    // Copied into the handle, because `player` ends with this block and a span does not own its
    // bytes.
    flic->player.assign(program.begin(), program.end());
  }
  // A page of `make --html` is opened at the animation it holds.
  std::optional<flicpack::PageContent> page;
  try {
    page = flicpack::ReadPage(bytes);
  } catch (const Failure& damaged) {
    // Guard would give the same status for this Failure, but without the name of the file in the
    // message.
    throw ApiError(FLICRUN_ERROR_NOT_FLIC, flic->name + ": " + damaged.what());
  }
  // Taken before `bytes` is replaced by the animation inside a page. For a page of 90000 bytes
  // that holds an animation of 60000, Analyse sees the 60000 and file_size is then set to 90000.
  const size_t file_size = bytes.size();
  if (page) bytes = std::move(page->animation);
  flicpack::Analysis a = flicpack::Analyse(bytes);
  if (page) {
    flic->page = true;
    a.page = true;
    a.file_size = file_size;
    a.page_options = page->options;
  }
  // An empty string means that the animation is accepted; otherwise the text is the reason and
  // becomes the error message.
  if (std::string refusal = flicpack::Refusal(a); !refusal.empty())
    throw ApiError(FLICRUN_ERROR_NOT_FLIC, flic->name + ": " + refusal);
  const flicrun_limits& l = options.limits;
  // The limits themselves are allowed: with the default of 4096 a width of 4096 passes and 4097 is
  // refused. For a page, these are the sizes of the animation it holds.
  if (a.width > l.max_width || a.height > l.max_height)
    throw ApiError(FLICRUN_ERROR_LIMIT, flic->name + ": " + std::to_string(a.width) + "x" + std::to_string(a.height) +
                                            ", larger than the limit of " + std::to_string(l.max_width) + "x" +
                                            std::to_string(l.max_height));
  if (a.frame_count > l.max_frames)
    throw ApiError(FLICRUN_ERROR_LIMIT, flic->name + ": " + std::to_string(a.frame_count) +
                                            " frames, more than the limit of " + std::to_string(l.max_frames));
  // Moved only now, as the checks above still read `a`.
  flic->analysis = std::move(a);
  // The bytes are const and shared, so whoever holds a copy of this pointer keeps them alive after
  // flicrun_close, and no holder can change them through it.
  flic->file = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  *out = flic.release();
  return FLICRUN_OK;
}

flicrun_status flicrun_open_memory(const void* data, size_t size, const flicrun_open_options* options,
                                   flicrun_flic** out) {
  FLICRUN_REQUIRE(out, "flicrun_open_memory: out is NULL");
  *out = nullptr;
  // Null with size 0 is let through: it makes an empty vector, which Open then judges like any
  // other input.
  FLICRUN_REQUIRE(data || size == 0, "flicrun_open_memory: data is NULL");
  return Guard(FLICRUN_ERROR_NOT_FLIC, [&] {
    const auto* p = static_cast<const uint8_t*>(data);
    // The limit is read from the options only if struct_size matches; otherwise the default serves
    // for this early check and Open refuses the options. Testing here, before the vector is built,
    // avoids copying data that is too large.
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
    // The path doubles as the default name, so messages show it unless the options give a name.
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
  // A negative delay becomes 0; cast directly, -1 would turn into 4294967295.
  out->delay_ms = uint32_t(std::max(a.delay_ms, 0));
  out->size = a.size;
  out->self_playing = a.self_playing;
  out->page = flic->page;
  out->animation_offset = a.animation_offset;
  out->animation_size = a.animation_size;
  // Without a screen these fields keep the zeros from clearing the struct, so a screen_width of 0
  // tells the caller that there is none.
  if (a.screen.kind != flicpack::ScreenKind::kNone) {
    out->screen_width = a.screen.width;
    out->screen_height = a.screen.height;
    out->screen_bits = a.screen.bits;
    out->screen_mode = a.screen.mode;
    out->picture = flicrun_rect{a.screen.crop_x, a.screen.crop_y, a.screen.crop_width, a.screen.crop_height};
  }
  return FLICRUN_OK;
}

// The text belongs to the handle, so it must not be passed to flicrun_free and ends with
// flicrun_close. Null means failure, with the reason in flicrun_last_error.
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

// Runs the description before counting. A result of 0 means no warnings or a failed description;
// calling flicrun_info_json first tells the two apart.
size_t flicrun_warning_count(flicrun_flic* flic) {
  if (!flicrun_info_json(flic)) return 0;
  return flic->analysis.warnings.size();
}

const char* flicrun_warning(flicrun_flic* flic, size_t index) {
  // Also covers a null flic: its count is 0, so any index returns here before the handle is used.
  if (index >= flicrun_warning_count(flic)) return nullptr;
  return flic->analysis.warnings[index].c_str();
}

// 0 stands both for an animation that does not play whole and for a failed description.
int flicrun_plays_whole(flicrun_flic* flic) {
  if (!flicrun_info_json(flic)) return 0;
  return flicpack::PlaysWhole(flic->analysis) ? 1 : 0;
}

}  // extern "C"
