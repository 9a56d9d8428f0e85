/* libflicrun: FLI/FLC animations as flicrun reads, shows and writes them.
 *
 * Open a flic (from memory or a path; a self-playing file or a web page of flicrun's is
 * opened at the animation it holds), ask what it is (its header, and the description and
 * warnings that `flicpack info` gives), and pull its frames one at a time, either as the
 * player shows them on its emulated screen or as the file writes them. Write a flic from
 * pictures with the encoder, and attach one to a player to make a self-playing file.
 *
 * Conventions, as in libpng and libwebp: plain C, opaque handles, every function returns a
 * status (or NULL/0) and never aborts or lets an exception out; the message of the last
 * failure on the calling thread is flicrun_last_error(). Every pointer and size is checked.
 * Handles may be used from any thread, one thread at a time each. What a function hands
 * back stays valid until the next call on the same handle, unless it says otherwise.
 * Memory: an open flic holds its file's bytes (at most limits.max_file_size) and a reader a
 * few pictures (at most limits.max_width x max_height each), whatever the number of frames.
 */
#ifndef FLICRUN_FLIC_H
#define FLICRUN_FLIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FLICRUN_BUILDING_LIBRARY) && defined(__GNUC__)
#define FLICRUN_API __attribute__((visibility("default")))
#else
#define FLICRUN_API
#endif

#define FLICRUN_VERSION_MAJOR 0
#define FLICRUN_VERSION_MINOR 1
#define FLICRUN_VERSION_PATCH 0
#define FLICRUN_VERSION "0.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH: compare it with flicrun_version(). */
#define FLICRUN_VERSION_NUMBER \
  (FLICRUN_VERSION_MAJOR * 10000 + FLICRUN_VERSION_MINOR * 100 + FLICRUN_VERSION_PATCH)

/* The version of the library linked (FLICRUN_VERSION_NUMBER when it was built). */
FLICRUN_API uint32_t flicrun_version(void);
FLICRUN_API const char* flicrun_version_string(void);

typedef enum flicrun_status {
  FLICRUN_OK = 0,
  FLICRUN_END = 1,              /* no frame left: not an error */
  FLICRUN_ERROR_ARGUMENT = -1,  /* a NULL pointer, a size or value out of range */
  FLICRUN_ERROR_NOT_FLIC = -2,  /* no FLI/FLC animation (nor a file holding one) */
  FLICRUN_ERROR_LIMIT = -3,     /* larger than the limits allow */
  FLICRUN_ERROR_NOT_SHOWN = -4, /* the player shows no picture of it, or the reader finds none */
  FLICRUN_ERROR_FILE = -5,      /* a file cannot be read */
  FLICRUN_ERROR_MEMORY = -6,
  FLICRUN_ERROR_UNSUPPORTED = -7, /* pictures the encoder cannot write as asked */
  FLICRUN_ERROR_NO_PLAYER = -8, /* no player program for the target */
  FLICRUN_ERROR_INTERNAL = -9
} flicrun_status;

/* The message of the last call on this thread that failed ("" when none has). The text
 * stays valid until the next failing call on this thread. */
FLICRUN_API const char* flicrun_last_error(void);
/* "FLICRUN_ERROR_LIMIT" and so on. */
FLICRUN_API const char* flicrun_status_name(int status);

/* Frees what the library allocated for the caller (flicrun_encoder_finish, flicrun_make). */
FLICRUN_API void flicrun_free(void* data);

/* ---- Opening ------------------------------------------------------------------------- */

typedef struct flicrun_limits {
  uint32_t max_width;      /* pixels of a picture; default 4096 */
  uint32_t max_height;     /* default 4096 */
  uint32_t max_frames;     /* default 65535, the most a flic holds */
  uint64_t max_file_size;  /* bytes of the file opened; default 1 GiB */
} flicrun_limits;

typedef struct flicrun_open_options {
  uint32_t struct_size;  /* sizeof(flicrun_open_options): flicrun_open_options_init sets it */
  flicrun_limits limits;
  /* The player program a plain animation is attached to while it is played, as
   * `flicpack make` would attach it; NULL: none. Only its length reaches the pictures, and
   * only those of a damaged file (which may make the player read past the animation). */
  const char* player_path;
  /* The name messages give the file; NULL: the path, or "(memory)". */
  const char* name;
} flicrun_open_options;

FLICRUN_API void flicrun_open_options_init(flicrun_open_options* options);

typedef struct flicrun_flic flicrun_flic;

/* The bytes are copied: the caller may free them once this returns. options may be NULL
 * (the defaults). */
FLICRUN_API flicrun_status flicrun_open_memory(const void* data, size_t size,
                                               const flicrun_open_options* options,
                                               flicrun_flic** out);
FLICRUN_API flicrun_status flicrun_open_file(const char* path, const flicrun_open_options* options,
                                             flicrun_flic** out);
/* Readers opened on it stay usable after it is closed. NULL is ignored. */
FLICRUN_API void flicrun_close(flicrun_flic* flic);

/* ---- What it is ---------------------------------------------------------------------- */

typedef struct flicrun_rect {
  uint16_t x, y, width, height;
} flicrun_rect;

typedef struct flicrun_header {
  uint16_t magic;        /* 0xAF11 (FLI) or 0xAF12 (FLC); others are played as FLC */
  int fli;               /* magic 0xAF11: speed in 1/70 s, at most 320 x 200 shown */
  uint16_t frames;       /* the header's frame count (the ring frame not counted) */
  uint16_t width, height;
  uint16_t depth;        /* as the header states it */
  uint16_t flags;
  uint32_t speed;        /* as stored */
  uint32_t delay_ms;     /* the player's wait between frames */
  uint32_t size;         /* the header's size field */
  int self_playing;      /* the animation came from a self-playing file */
  int page;              /* ... or from a web page of `flicpack make --html` */
  uint64_t animation_offset, animation_size; /* where it lies in the file */
  /* The screen the player chooses for it (0 x 0 when it finds none) and where the picture
   * lies on it. */
  uint16_t screen_width, screen_height, screen_bits, screen_mode;
  flicrun_rect picture;
} flicrun_header;

FLICRUN_API flicrun_status flicrun_get_header(const flicrun_flic* flic, flicrun_header* out);

/* One JSON object: what `flicpack info --json` says of the file (its header, records,
 * screen, one pass played by the player, the file as written, warnings and advice). The
 * first call plays the animation. NULL on failure. */
FLICRUN_API const char* flicrun_info_json(flicrun_flic* flic);
/* The warnings of the description, each one line. */
FLICRUN_API size_t flicrun_warning_count(flicrun_flic* flic);
FLICRUN_API const char* flicrun_warning(flicrun_flic* flic, size_t index); /* NULL past the end */
/* 1 when the player shows every frame of the first pass and ends normally, else 0. */
FLICRUN_API int flicrun_plays_whole(flicrun_flic* flic);

/* ---- Frames -------------------------------------------------------------------------- */

typedef enum flicrun_view {
  /* What the player shows after each frame of its first pass, on its emulated screen: the
   * pictures of the self-playing file made of it, exactly. */
  FLICRUN_VIEW_SHOWN = 0,
  /* The pictures the file defines, read by the format's rules where the player keeps to
   * its own (or stops). */
  FLICRUN_VIEW_WRITTEN = 1
} flicrun_view;

typedef struct flicrun_read_options {
  uint32_t struct_size;  /* sizeof(flicrun_read_options): flicrun_read_options_init sets it */
  flicrun_view view;     /* default FLICRUN_VIEW_SHOWN */
  /* FLICRUN_VIEW_SHOWN: the whole emulated screen instead of the picture's rectangle. */
  int whole_screen;
  /* Give frame.rgb (default 1). Without it only indexed frames carry pixels. */
  int want_rgb;
} flicrun_read_options;

FLICRUN_API void flicrun_read_options_init(flicrun_read_options* options);

typedef struct flicrun_frame {
  uint32_t index;           /* from 0 */
  uint32_t duration_ms;     /* how long it is shown before the next */
  int palette_changed;      /* its colours differ from the frame before's (1 for the first) */
  uint16_t width, height;   /* of the pixels below */
  const uint8_t* rgb;       /* width * height * 3: red, green, blue; NULL unless want_rgb */
  const uint8_t* indices;   /* width * height indexes into palette; NULL for direct colour */
  const uint8_t* palette;   /* 256 * 3 bytes, 8 bits a component; NULL with indices */
  /* Where the picture lies on the screen (SHOWN), or 0, 0, width, height (WRITTEN). */
  flicrun_rect picture;
  uint16_t screen_width, screen_height;
} flicrun_frame;

typedef struct flicrun_reader flicrun_reader;

/* options may be NULL (the defaults). */
FLICRUN_API flicrun_status flicrun_reader_open(flicrun_flic* flic, const flicrun_read_options* options,
                                               flicrun_reader** out);
/* FLICRUN_OK with the next frame in *frame (its pointers valid until the next call on the
 * reader), FLICRUN_END when there is none left, or an error. */
FLICRUN_API flicrun_status flicrun_reader_next(flicrun_reader* reader, flicrun_frame* frame);
/* The RGB pixels (or the indices) of the frame flicrun_reader_next gave last, handed over
 * to the caller without a copy: the buffer frame.rgb (frame.indices) points at becomes the
 * caller's, who frees it with flicrun_free. NULL where the reader has no buffer of its own
 * to give (the indices of a frame as written live in the reader's picture: copy them), or
 * it was taken already. */
FLICRUN_API uint8_t* flicrun_reader_take_rgb(flicrun_reader* reader);
FLICRUN_API uint8_t* flicrun_reader_take_indices(flicrun_reader* reader);
/* Once the reader has ended: why it ended before the file's last frame (where damage
 * stopped the reader, or what the player said when it stopped), else "". */
FLICRUN_API const char* flicrun_reader_warning(flicrun_reader* reader);
FLICRUN_API void flicrun_reader_close(flicrun_reader* reader);

/* The frames a reader of this view gives (reading them once, the first time). */
FLICRUN_API flicrun_status flicrun_frame_count(flicrun_flic* flic, flicrun_view view, uint32_t* out);

/* ---- Writing ------------------------------------------------------------------------- */

typedef enum flicrun_pixels {
  FLICRUN_PIXELS_INDEXED = 1,  /* one byte a pixel and a 768-byte palette (8-bit components) */
  FLICRUN_PIXELS_RGB = 2       /* three bytes a pixel: red, green, blue */
} flicrun_pixels;

typedef struct flicrun_encode_options {
  uint32_t struct_size;  /* sizeof(flicrun_encode_options): flicrun_encode_options_init sets it */
  uint16_t width, height;  /* of every picture added */
  flicrun_pixels pixels;   /* what flicrun_encoder_add is given; default RGB */
  /* 8 (256 colours), 16 (15-bit direct colour) or 24 (true colour); 0: 8. */
  uint16_t depth;
  int fli;               /* write FLI (320 x 200 at most, 8 bits) instead of FLC */
  uint32_t background;   /* 0xRRGGBB: what the screen shows around a smaller picture */
  /* Keep the pictures' own size: an 8-bit one narrower than 320 is not centred on a
   * 320-wide background, a 16/24-bit one not padded to its screen for the background. */
  int keep_size;
  int force;             /* write also pictures larger than the player shows at the depth */
  uint32_t delay_ms;     /* nonzero: one delay for every picture, whatever add says */
} flicrun_encode_options;

FLICRUN_API void flicrun_encode_options_init(flicrun_encode_options* options);

typedef struct flicrun_encoder flicrun_encoder;

FLICRUN_API flicrun_status flicrun_encoder_new(const flicrun_encode_options* options,
                                               flicrun_encoder** out);
/* One picture (width * height bytes for INDEXED with its palette, * 3 for RGB; palette
 * NULL for RGB) shown for duration_ms. The encoder keeps the pictures until it finishes:
 * the timing and the palette are chosen from all of them. */
FLICRUN_API flicrun_status flicrun_encoder_add(flicrun_encoder* encoder, const uint8_t* pixels,
                                               size_t size, const uint8_t* palette,
                                               uint32_t duration_ms);
/* The flic, in *data (freed with flicrun_free) of *size bytes. The encoder is done then. */
FLICRUN_API flicrun_status flicrun_encoder_finish(flicrun_encoder* encoder, uint8_t** data,
                                                  size_t* size);
/* What the encoding became, as `flicpack encode` says it: "64 colours, exact, 100 ms a
 * frame"; "" before flicrun_encoder_finish. */
FLICRUN_API const char* flicrun_encoder_summary(flicrun_encoder* encoder);
/* Warnings of the encoding (timing that changed, colours merged), one line each. */
FLICRUN_API size_t flicrun_encoder_warning_count(flicrun_encoder* encoder);
FLICRUN_API const char* flicrun_encoder_warning(flicrun_encoder* encoder, size_t index);
FLICRUN_API void flicrun_encoder_close(flicrun_encoder* encoder);

/* ---- Self-playing files -------------------------------------------------------------- */

/* The targets a self-playing file can be made for: "linux-x86_64", "linux-arm64",
 * "windows-x86_64"; NULL past the last. */
FLICRUN_API const char* flicrun_target(size_t index);

/* The self-playing file: the player program for `target` (NULL: this system's) with the
 * animation (a flic, or the one a self-playing file holds) attached. player_path names the
 * player program; NULL: the one installed with the library. *data is freed with
 * flicrun_free. */
FLICRUN_API flicrun_status flicrun_make(const void* animation, size_t size, const char* target,
                                        const char* player_path, uint8_t** data, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif /* FLICRUN_FLIC_H */
