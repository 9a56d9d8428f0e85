/* libflicrun from C, through the installed header alone: animations made with its encoder
 * are read back as written and as the player shows them, pixel for pixel; every failure is
 * a status with a message, never a crash.
 *
 *   api_test [PLAYER [SAMPLES]]
 * PLAYER: the player program, for flicrun_make; SAMPLES: a folder of flics, each of which
 * is opened and read to its end in both views. */
#include <flicrun/flic.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the library's open, read, encode and make calls and counts each expectation, so one run
   reports all failed checks and not just the first. Most tests draw a picture from a frame number
   with Picture, encode it through Encode, open the bytes again and redraw the same picture to
   compare. The counters are the only state shared between tests; main runs these in turn and makes
   its exit code from the failure count. Objects follow one order: encoder to bytes, bytes to flic,
   flic to reader, and each test releases what it got. */
static int failures = 0;
static int checks = 0;

/* Goes on after a failure, so code that needs the result must still test it itself, as the `if
   (!f) return` lines do. The condition is evaluated once, which matters because many conditions
   make the call under test. The message printed is the library's last one and may stem from an
   earlier call. The do/while makes the macro one statement, usable after an unbraced if. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    ++checks;                                                                       \
    if (!(condition)) {                                                             \
      ++failures;                                                                   \
      fprintf(stderr, "%s:%d: failed: %s (last error: %s)\n", __FILE__, __LINE__, \
              #condition, flicrun_last_error());                                    \
    }                                                                               \
  } while (0)

/* A 6-bit component as the player's screen shows it in 8 bits. */
static uint8_t Six(int v) { return (uint8_t)((v & 63) << 2 | (v & 63) >> 4); }

/* A picture of a few colours that moves with n: a bar over stripes; each colour one the
 * 6-bit screen shows as it is. */
static void Picture(uint8_t* rgb, int w, int h, int n) {
  /* At 320 x 200 this gives 25 bands down (y / 8) times 8 across (x / 40), 200 colours, and one
     more for the bar: 201, which one 256-colour palette holds. The bar is narrower than a 40-pixel
     stripe and hides none entirely, so each frame has the same set of colours. */
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = rgb + ((size_t)y * w + x) * 3;
      /* The bar is 9 pixels wide and starts 7 further right with each frame: n = 2 covers x = 14
         to 22. It is cut at the right edge, not wrapped round. */
      int bar = x >= n * 7 % w && x < n * 7 % w + 9;
      p[0] = bar ? Six(63) : Six(y / 8 * 2);
      p[1] = bar ? 0 : Six(x / 40 * 8);
      p[2] = bar ? Six(32) : Six(16);
    }
}

/* An animation of `frames` pictures of w x h, made by the encoder. */
static uint8_t* Encode(int w, int h, int frames, uint16_t depth, int fli, const uint32_t* delays, size_t* size) {
  /* Fields not set below keep what the init call gave them, so it has to come first. */
  flicrun_encode_options o;
  flicrun_encode_options_init(&o);
  o.width = (uint16_t)w;
  o.height = (uint16_t)h;
  o.depth = depth;
  o.fli = fli;
  flicrun_encoder* e = NULL;
  if (flicrun_encoder_new(&o, &e) != FLICRUN_OK) return NULL;
  uint8_t* rgb = malloc((size_t)w * h * 3);
  for (int n = 0; n < frames; ++n) {
    Picture(rgb, w, h, n);
    /* Without a delay list each frame lasts 100 ms, the duration the callers expect back. A
       refused picture leaves only the loop, so the buffer and the encoder are still released. */
    if (flicrun_encoder_add(e, rgb, (size_t)w * h * 3, NULL, delays ? delays[n] : 100) != FLICRUN_OK) break;
  }
  free(rgb);
  uint8_t* data = NULL;
  /* The bytes go to the caller, who uses them after the encoder is closed here and releases them
     with flicrun_free, not free. */
  flicrun_status s = flicrun_encoder_finish(e, &data, size);
  flicrun_encoder_close(e);
  return s == FLICRUN_OK ? data : NULL;
}

static void TestVersion(void) {
  /* Compares the linked library with the header this test was compiled against; a mismatch of the
     two shows up here first. */
  CHECK(flicrun_version() == FLICRUN_VERSION_NUMBER);
  CHECK(strcmp(flicrun_version_string(), FLICRUN_VERSION) == 0);
  CHECK(strcmp(flicrun_status_name(FLICRUN_ERROR_LIMIT), "FLICRUN_ERROR_LIMIT") == 0);
}

/* Each view gives back the pictures encoded, their durations and the picture's place. */
static void TestRoundTrip(uint16_t depth) {
  const int w = 320, h = 200, frames = 5;
  size_t size = 0;
  uint8_t* flic = Encode(w, h, frames, depth, 0, NULL, &size);
  CHECK(flic != NULL);
  if (!flic) return;
  flicrun_flic* f = NULL;
  CHECK(flicrun_open_memory(flic, size, NULL, &f) == FLICRUN_OK);
  /* Freed before anything is read, so all the checks below also show that an open flic does not
     lean on the caller's buffer. */
  flicrun_free(flic);
  if (!f) return;
  flicrun_header header;
  CHECK(flicrun_get_header(f, &header) == FLICRUN_OK);
  CHECK(header.frames == frames && header.width == w && header.height == h && header.depth == depth);
  CHECK(header.magic == 0xAF12 && !header.fli && header.delay_ms == 100);
  /* 15-bit colour plays on 640x480 at least; the others on the 320x200 screen. */
  CHECK(header.screen_width == (depth == 16 ? 640 : 320) && header.screen_height == (depth == 16 ? 480 : 200));
  uint8_t* expected = malloc((size_t)w * h * 3);
  /* Counting from one view to the other relies on the two enum values being neighbours, with the
     shown view first. */
  for (int view = FLICRUN_VIEW_SHOWN; view <= FLICRUN_VIEW_WRITTEN; ++view) {
    flicrun_read_options ro;
    flicrun_read_options_init(&ro);
    ro.view = (flicrun_view)view;
    flicrun_reader* r = NULL;
    CHECK(flicrun_reader_open(f, &ro, &r) == FLICRUN_OK);
    if (!r) continue;
    flicrun_frame frame;
    int n = 0;
    flicrun_status s;
    /* The loop stops at any status but OK; the checks after it tell a proper end from an error and
       make sure that no frame is missing. */
    while ((s = flicrun_reader_next(r, &frame)) == FLICRUN_OK) {
      Picture(expected, w, h, n);
      CHECK(frame.index == (uint32_t)n && frame.width == w && frame.height == h);
      CHECK(frame.duration_ms == 100);
      CHECK(frame.picture.width == w && frame.picture.height == h);
      /* The place is on the screen, even though the pixels given are the picture alone. A 320-wide
         picture on the 640-wide screen starts at (640 - 320) / 2 = 160; on the 320-wide screen,
         and in the written view, it starts at 0. */
      CHECK(frame.picture.x == (view == FLICRUN_VIEW_SHOWN && depth == 16 ? 160 : 0));
      if (depth == 16) {
        /* 5 bits a component: each within what the rounding to 31 steps loses. */
        int close = 1;
        /* 31 steps over 0 to 255 are about 8.2 apart, so the nearest one is at most about 4.1
           away, or 4 in whole values. One flag gathers all the components, so a bad frame counts
           as one failure and not thousands. */
        for (size_t i = 0; i < (size_t)w * h * 3; ++i)
          if (abs((int)frame.rgb[i] - (int)expected[i]) > 4) close = 0;
        CHECK(close);
      } else {
        CHECK(memcmp(frame.rgb, expected, (size_t)w * h * 3) == 0);
      }
      if (depth == 8) {
        CHECK(frame.indices != NULL && frame.palette != NULL);
        /* Only the first frame brings colours: the bar moves, but the set of colours stays the
           same from frame to frame. */
        CHECK(frame.palette_changed == (n == 0));
        /* The indices through the palette are the picture. */
        int same = 1;
        for (size_t i = 0; i < (size_t)w * h; ++i)
          if (memcmp(frame.palette + frame.indices[i] * 3, frame.rgb + i * 3, 3) != 0) same = 0;
        CHECK(same);
      } else {
        CHECK(frame.indices == NULL && frame.palette == NULL);
      }
      ++n;
    }
    CHECK(s == FLICRUN_END);
    CHECK(n == frames);
    CHECK(strcmp(flicrun_reader_warning(r), "") == 0);
    CHECK(flicrun_reader_take_rgb(r) == NULL);  /* nothing after the end */
    flicrun_reader_close(r);
    /* Pixels handed over are the caller's: they outlive the reader and what it reads next. */
    r = NULL;
    /* A new reader starts at the first frame again, whatever the one before it has read. */
    CHECK(flicrun_reader_open(f, &ro, &r) == FLICRUN_OK);
    CHECK(r && flicrun_reader_next(r, &frame) == FLICRUN_OK);
    uint8_t* own = r ? flicrun_reader_take_rgb(r) : NULL;
    /* The pixels are handed over in place: the pointer is the one the frame already showed. A
       second take for the same frame gives NULL, so there is one owner only. */
    CHECK(own != NULL && own == frame.rgb);
    CHECK(r && flicrun_reader_take_rgb(r) == NULL);
    if (depth == 8 && view == FLICRUN_VIEW_SHOWN) {
      uint8_t* indices = flicrun_reader_take_indices(r);
      CHECK(indices != NULL && indices == frame.indices);
      flicrun_free(indices);
    }
    /* The taken buffer is still held here, so the next frame has to arrive in another one. */
    CHECK(r && flicrun_reader_next(r, &frame) == FLICRUN_OK && frame.rgb != own);
    flicrun_reader_close(r);
    /* Compared only after a further read and the close, when a buffer still tied to the reader
       would have been overwritten or released. The 16-bit case is left out because its rounding
       rules out an exact match. */
    Picture(expected, w, h, 0);
    if (own && depth != 16) CHECK(memcmp(own, expected, (size_t)w * h * 3) == 0);
    flicrun_free(own);
    r = NULL;
    CHECK(flicrun_reader_open(f, &ro, &r) == FLICRUN_OK);
    if (r) {
      while (flicrun_reader_next(r, &frame) == FLICRUN_OK) {
      }
    }
    /* Asking again after the end gives the end again, not an error or the first frame. */
    CHECK(flicrun_reader_next(r, &frame) == FLICRUN_END);
    flicrun_reader_close(r);
    uint32_t count = 0;
    CHECK(flicrun_frame_count(f, (flicrun_view)view, &count) == FLICRUN_OK && count == (uint32_t)frames);
  }
  free(expected);
  const char* json = flicrun_info_json(f);
  /* The text is matched with its exact spacing, and the 5 is `frames` written out; change them
     together. */
  CHECK(json != NULL && strstr(json, "\"frame_count\": 5") != NULL && strstr(json, "\"plays_whole\": true") != NULL);
  CHECK(flicrun_plays_whole(f) == 1);
  CHECK(flicrun_warning_count(f) == 0 && flicrun_warning(f, 0) == NULL);
  flicrun_close(f);
}

/* A narrow picture is centred on the 320-wide screen: the shown view crops it back out,
 * or gives the whole screen with the picture's place. */
static void TestPictureRectangle(void) {
  const int w = 100, h = 60;
  size_t size = 0;
  uint8_t* flic = Encode(w, h, 2, 8, 0, NULL, &size);
  CHECK(flic != NULL);
  if (!flic) return;
  flicrun_flic* f = NULL;
  CHECK(flicrun_open_memory(flic, size, NULL, &f) == FLICRUN_OK);
  flicrun_free(flic);
  if (!f) return;
  flicrun_read_options ro;
  flicrun_read_options_init(&ro);
  ro.whole_screen = 1;
  flicrun_reader* r = NULL;
  CHECK(flicrun_reader_open(f, &ro, &r) == FLICRUN_OK);
  flicrun_frame frame;
  CHECK(r && flicrun_reader_next(r, &frame) == FLICRUN_OK);
  if (r) {
    /* With whole_screen set, the frame has the screen's size and not the picture's, and the
       picture's place says where to look in it. */
    CHECK(frame.width == 320 && frame.height == 200 && frame.screen_width == 320);
    /* 320 wide as written, centred on the screen's height. */
    CHECK(frame.picture.width == 320 && frame.picture.height == h && frame.picture.x == 0 && frame.picture.y == 70);
    uint8_t* expected = malloc((size_t)w * h * 3);
    Picture(expected, w, h, 0);
    int same = 1;
    /* The picture starts (200 - 60) / 2 = 70 lines down and (320 - 100) / 2 = 110 pixels in, so
       its first pixel is at byte (70 * 320 + 110) * 3 = 67530. Rows are compared one by one
       because the screen's rows are wider than the picture's. */
    for (int y = 0; y < h; ++y)
      if (memcmp(frame.rgb + ((size_t)(y + 70) * 320 + 110) * 3, expected + (size_t)y * w * 3, (size_t)w * 3) != 0)
        same = 0;
    CHECK(same);
    free(expected);
  }
  flicrun_reader_close(r);
  flicrun_close(f);
}

/* Delays of their own become one frame delay and holds; FLI counts in 1/70 s. */
static void TestTiming(void) {
  /* All three are multiples of 100 ms, so with 100 as the common delay they become 1 + 3 + 2 = 6
     frames, 600 ms in all. */
  const uint32_t delays[3] = {100, 300, 200};
  size_t size = 0;
  uint8_t* flic = Encode(320, 200, 3, 8, 0, delays, &size);
  flicrun_flic* f = NULL;
  CHECK(flic && flicrun_open_memory(flic, size, NULL, &f) == FLICRUN_OK);
  flicrun_free(flic);
  if (!f) return;
  flicrun_reader* r = NULL;
  CHECK(flicrun_reader_open(f, NULL, &r) == FLICRUN_OK);
  flicrun_frame frame;
  uint32_t total = 0, n = 0;
  while (r && flicrun_reader_next(r, &frame) == FLICRUN_OK) {
    CHECK(frame.duration_ms == 100);
    total += frame.duration_ms;
    ++n;
  }
  CHECK(n == 6 && total == 600);
  flicrun_reader_close(r);
  flicrun_close(f);

  flic = Encode(320, 200, 2, 8, 1, NULL, &size);
  CHECK(flic && flicrun_open_memory(flic, size, NULL, &f) == FLICRUN_OK);
  flicrun_free(flic);
  if (!f) return;
  flicrun_header header;
  flicrun_get_header(f, &header);
  /* 100 ms is 7 ticks of 1/70 s, a whole number, so the delay comes back exactly. A delay that is
     no whole number of ticks could not be checked this way. */
  CHECK(header.fli && header.magic == 0xAF11 && header.speed == 7 && header.delay_ms == 100);
  flicrun_close(f);
}

/* Indexed pictures keep their indices and palettes; a palette change is said. */
static void TestIndexed(void) {
  flicrun_encode_options o;
  flicrun_encode_options_init(&o);
  o.width = 320;
  o.height = 200;
  o.pixels = FLICRUN_PIXELS_INDEXED;
  flicrun_encoder* e = NULL;
  CHECK(flicrun_encoder_new(&o, &e) == FLICRUN_OK);
  if (!e) return;
  uint8_t* indices = malloc(320 * 200);
  uint8_t palette[768];
  /* Sixteen upright bands of 20 columns, indices 0 to 15, the same in all three frames. Only the
     palette differs, so a reported change can come from nothing else. */
  for (int i = 0; i < 320 * 200; ++i) indices[i] = (uint8_t)(i % 320 / 20);
  for (int n = 0; n < 3; ++n) {
    /* Frames 0 and 1 share a palette and frame 2 has it shifted by 16 steps. Byte 3, the first
       component of colour 1, is Six(3) = 12 at first and Six(19) = 77 in frame 2. */
    for (int i = 0; i < 768; ++i) palette[i] = Six(i + (n == 2 ? 16 : 0));
    CHECK(flicrun_encoder_add(e, indices, 320 * 200, palette, 50) == FLICRUN_OK);
  }
  /* Refused pictures must leave no trace in the encoder: a missing palette and a buffer one line
     short are tried here, and the readers below still have to find exactly three frames. */
  CHECK(flicrun_encoder_add(e, indices, 320 * 200, NULL, 50) == FLICRUN_ERROR_ARGUMENT);
  CHECK(flicrun_encoder_add(e, indices, 320 * 199, palette, 50) == FLICRUN_ERROR_ARGUMENT);
  CHECK(strstr(flicrun_last_error(), "bytes") != NULL);
  uint8_t* data = NULL;
  size_t size = 0;
  CHECK(flicrun_encoder_finish(e, &data, &size) == FLICRUN_OK);
  CHECK(strstr(flicrun_encoder_summary(e), "own palettes") != NULL);
  uint8_t* twice = NULL;
  size_t twice_size = 0;
  /* An encoder can be finished once; a second try is refused and hands out nothing to release. */
  CHECK(flicrun_encoder_finish(e, &twice, &twice_size) == FLICRUN_ERROR_ARGUMENT && twice == NULL);
  flicrun_encoder_close(e);
  flicrun_flic* f = NULL;
  CHECK(data && flicrun_open_memory(data, size, NULL, &f) == FLICRUN_OK);
  flicrun_free(data);
  if (!f) {
    free(indices);
    return;
  }
  for (int view = FLICRUN_VIEW_SHOWN; view <= FLICRUN_VIEW_WRITTEN; ++view) {
    flicrun_read_options ro;
    flicrun_read_options_init(&ro);
    ro.view = (flicrun_view)view;
    /* Without RGB the frame carries NULL there and only the indices and the palette. The indices
       must come back with the numbers they were given, not merely with the same colours. */
    ro.want_rgb = 0;
    flicrun_reader* r = NULL;
    CHECK(flicrun_reader_open(f, &ro, &r) == FLICRUN_OK);
    flicrun_frame frame;
    int n = 0;
    while (r && flicrun_reader_next(r, &frame) == FLICRUN_OK) {
      CHECK(frame.rgb == NULL && frame.indices != NULL);
      CHECK(memcmp(frame.indices, indices, 320 * 200) == 0);
      CHECK(frame.palette_changed == (n == 0 || n == 2));
      CHECK(frame.palette[3] == Six(n == 2 ? 19 : 3));
      ++n;
    }
    CHECK(n == 3);
    flicrun_reader_close(r);
  }
  free(indices);
  flicrun_close(f);
}

/* Bad calls and bad input: a status and a message, and nothing else happens. */
static void TestFailures(void) {
  /* Starts as a pointer that is not NULL, so the check shows that a failed open writes NULL and
     does not just leave the variable alone. */
  flicrun_flic* f = (flicrun_flic*)1;
  CHECK(flicrun_open_memory(NULL, 10, NULL, &f) == FLICRUN_ERROR_ARGUMENT && f == NULL);
  CHECK(strlen(flicrun_last_error()) > 0);
  CHECK(flicrun_open_memory("x", 1, NULL, NULL) == FLICRUN_ERROR_ARGUMENT);
  CHECK(flicrun_open_file(NULL, NULL, &f) == FLICRUN_ERROR_ARGUMENT);
  CHECK(flicrun_open_file("/nonexistent/x.flc", NULL, &f) == FLICRUN_ERROR_FILE && f == NULL);
  CHECK(strstr(flicrun_last_error(), "/nonexistent/x.flc") != NULL);
  const char junk[] = "this is no animation at all, just text that goes on for a while";
  CHECK(flicrun_open_memory(junk, sizeof junk, NULL, &f) == FLICRUN_ERROR_NOT_FLIC);
  CHECK(strstr(flicrun_last_error(), "not a FLI/FLC animation") != NULL);
  CHECK(flicrun_get_header(NULL, NULL) == FLICRUN_ERROR_ARGUMENT);
  CHECK(flicrun_info_json(NULL) == NULL);
  CHECK(flicrun_reader_next(NULL, NULL) == FLICRUN_ERROR_ARGUMENT);
  /* Closing NULL is allowed for all three kinds of object; nothing is checked, since getting past
     these calls is the test. */
  flicrun_close(NULL);
  flicrun_reader_close(NULL);
  flicrun_encoder_close(NULL);

  size_t size = 0;
  uint8_t* flic = Encode(320, 200, 4, 8, 0, NULL, &size);
  if (!flic) return;
  /* Limits. */
  flicrun_open_options oo;
  flicrun_open_options_init(&oo);
  oo.limits.max_width = 200;
  CHECK(flicrun_open_memory(flic, size, &oo, &f) == FLICRUN_ERROR_LIMIT && f == NULL);
  CHECK(strstr(flicrun_last_error(), "320x200") != NULL);
  /* Set afresh so that the width limit no longer applies and the file size, one byte too small, is
     what refuses the animation. */
  flicrun_open_options_init(&oo);
  oo.limits.max_file_size = size - 1;
  CHECK(flicrun_open_memory(flic, size, &oo, &f) == FLICRUN_ERROR_LIMIT);
  /* The size limit is still too low here, yet the status is the argument error: the struct's size
     is judged before the limits in it. */
  oo.struct_size = 4;
  CHECK(flicrun_open_memory(flic, size, &oo, &f) == FLICRUN_ERROR_ARGUMENT);
  /* Cut short: the frames before the cut, then the end with a warning. */
  for (size_t cut = 128; cut < size; cut += size / 7) {
    /* The first cut keeps just the 128-byte file header, and each later one a seventh of the file
       more. Opening has to succeed for all of them. */
    CHECK(flicrun_open_memory(flic, cut, NULL, &f) == FLICRUN_OK);
    if (!f) continue;
    for (int view = FLICRUN_VIEW_SHOWN; view <= FLICRUN_VIEW_WRITTEN; ++view) {
      flicrun_read_options ro;
      flicrun_read_options_init(&ro);
      ro.view = (flicrun_view)view;
      flicrun_reader* r = NULL;
      if (flicrun_reader_open(f, &ro, &r) != FLICRUN_OK) continue;
      flicrun_frame frame;
      flicrun_status s;
      int n = 0;
      while ((s = flicrun_reader_next(r, &frame)) == FLICRUN_OK) ++n;
      /* A cut file may end properly or with an error, and errors are the negative statuses. It may
         never give more than the 4 frames encoded. */
      CHECK(s == FLICRUN_END || s < 0);
      CHECK(n <= 4);
      flicrun_reader_close(r);
    }
    CHECK(flicrun_info_json(f) != NULL);
    CHECK(flicrun_warning_count(f) > 0);
    flicrun_close(f);
  }
  /* A reader closed before its end, and one that outlives its flic. */
  CHECK(flicrun_open_memory(flic, size, NULL, &f) == FLICRUN_OK);
  flicrun_reader* early = NULL;
  flicrun_reader* late = NULL;
  flicrun_frame frame;
  CHECK(f && flicrun_reader_open(f, NULL, &early) == FLICRUN_OK && flicrun_reader_next(early, &frame) == FLICRUN_OK);
  flicrun_reader_close(early);
  CHECK(f && flicrun_reader_open(f, NULL, &late) == FLICRUN_OK);
  /* The flic is closed before this reader has read anything, and it must still deliver all 4
     frames. Readers therefore keep what they need themselves. */
  flicrun_close(f);
  int n = 0;
  while (late && flicrun_reader_next(late, &frame) == FLICRUN_OK) ++n;
  CHECK(n == 4);
  flicrun_reader_close(late);
  flicrun_free(flic);

  /* More colours than one palette holds: the encoder says what to do instead. */
  flicrun_encode_options o;
  flicrun_encode_options_init(&o);
  o.width = 64;
  o.height = 64;
  flicrun_encoder* e = NULL;
  CHECK(flicrun_encoder_new(&o, &e) == FLICRUN_OK);
  uint8_t* rgb = malloc(64 * 64 * 3);
  /* Each of the 64 * 64 = 4096 pixels gets a colour of its own: the column sets the first
     component and the row the second. */
  for (int i = 0; i < 64 * 64; ++i) {
    rgb[i * 3] = (uint8_t)(i % 64 * 4);
    rgb[i * 3 + 1] = (uint8_t)(i / 64 * 4);
    rgb[i * 3 + 2] = 0;
  }
  CHECK(e && flicrun_encoder_add(e, rgb, 64 * 64 * 3, NULL, 100) == FLICRUN_OK);
  uint8_t* data = NULL;
  /* The picture is accepted when added; the colours are found too many only at the finish, which
     then gives no data. */
  CHECK(e && flicrun_encoder_finish(e, &data, &size) == FLICRUN_ERROR_UNSUPPORTED && data == NULL);
  CHECK(strstr(flicrun_last_error(), "4096 colours") != NULL);
  flicrun_encoder_close(e);
  /* The same pixels pass at 24 bits, where no palette limits the number of colours. */
  o.depth = 24;
  CHECK(flicrun_encoder_new(&o, &e) == FLICRUN_OK);
  CHECK(e && flicrun_encoder_add(e, rgb, 64 * 64 * 3, NULL, 100) == FLICRUN_OK);
  CHECK(e && flicrun_encoder_finish(e, &data, &size) == FLICRUN_OK && data != NULL);
  flicrun_free(data);
  flicrun_encoder_close(e);
  free(rgb);
  o.depth = 12;
  /* `e` still holds the encoder closed above, so the check also shows that a refused call sets it
     to NULL. */
  CHECK(flicrun_encoder_new(&o, &e) == FLICRUN_ERROR_ARGUMENT && e == NULL);
  o.depth = 16;
  o.fli = 1;
  CHECK(flicrun_encoder_new(&o, &e) == FLICRUN_ERROR_ARGUMENT && strstr(flicrun_last_error(), "FLI") != NULL);
}

/* The self-playing file: the player with the animation attached, opened at it again. */
static void TestMake(const char* player) {
  size_t size = 0, made_size = 0;
  uint8_t* flic = Encode(320, 200, 3, 8, 0, NULL, &size);
  uint8_t* made = NULL;
  CHECK(flicrun_make(flic, size, "no-such-system", player, &made, &made_size) == FLICRUN_ERROR_ARGUMENT);
  /* Unlike the name before it, this system is known, but the player handed in is built for another
     one, which has a status of its own. */
  CHECK(flicrun_make(flic, size, "windows-x86_64", player, &made, &made_size) == FLICRUN_ERROR_NO_PLAYER);
  CHECK(strstr(flicrun_last_error(), "not for windows-x86_64") != NULL);
  CHECK(flicrun_make("junk", 4, NULL, player, &made, &made_size) == FLICRUN_ERROR_NOT_FLIC);
  CHECK(flicrun_make(flic, size, NULL, player, &made, &made_size) == FLICRUN_OK);
  /* The animation lies behind the player and is followed by 4 more bytes, so it starts at
     made_size - 4 - size: 1000 bytes of animation in a file of 51004 start at 50000. */
  CHECK(made && made_size == size + 4 + (made_size - size - 4) && memcmp(made + made_size - 4 - size, flic, size) == 0);
  flicrun_flic* f = NULL;
  CHECK(made && flicrun_open_memory(made, made_size, NULL, &f) == FLICRUN_OK);
  if (f) {
    flicrun_header header;
    flicrun_get_header(f, &header);
    CHECK(header.self_playing && header.animation_size == size && header.animation_offset == made_size - 4 - size);
    uint32_t count = 0;
    CHECK(flicrun_frame_count(f, FLICRUN_VIEW_SHOWN, &count) == FLICRUN_OK && count == 3);
    flicrun_close(f);
  }
  /* A self-playing file given as the animation is taken at the animation it holds. */
  uint8_t* again = NULL;
  size_t again_size = 0;
  /* The result has to match the first one byte for byte, so the player already in the input is not
     packed in a second time. */
  CHECK(flicrun_make(made, made_size, NULL, player, &again, &again_size) == FLICRUN_OK);
  CHECK(again_size == made_size && again && memcmp(again, made, made_size) == 0);
  flicrun_free(again);
  flicrun_free(made);
  flicrun_free(flic);
  /* Depends on the order and length of the target list: index 3 is already past its end. */
  CHECK(strcmp(flicrun_target(0), "linux-x86_64") == 0 && flicrun_target(3) == NULL);
}

/* Every sample opens or is refused with a message, and reads to its end in both views. */
static void TestSamples(const char* folder, int any_name) {
  /* A folder that cannot be opened is passed over with no check counted, so the "bad" subfolder
     may be absent. */
  DIR* dir = opendir(folder);
  if (!dir) return;
  struct dirent* entry;
  int opened = 0;
  while ((entry = readdir(dir)) != NULL) {
    const char* dot = strrchr(entry->d_name, '.');
    /* Leaves out "." and ".." along with hidden files. */
    if (entry->d_name[0] == '.') continue;
    /* The ending is compared in all lower or all upper case only; ".Flc" is passed over. With
       any_name set, files of every ending are tried. */
    if (!any_name && (!dot || (strcmp(dot, ".fli") != 0 && strcmp(dot, ".flc") != 0 && strcmp(dot, ".FLI") != 0 &&
                              strcmp(dot, ".FLC") != 0)))
      continue;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
    flicrun_flic* f = NULL;
    flicrun_status s = flicrun_open_file(path, NULL, &f);
    if (s != FLICRUN_OK) {
      CHECK(s < 0 && strlen(flicrun_last_error()) > 0);
      continue;
    }
    ++opened;
    for (int view = FLICRUN_VIEW_SHOWN; view <= FLICRUN_VIEW_WRITTEN; ++view) {
      flicrun_read_options ro;
      flicrun_read_options_init(&ro);
      ro.view = (flicrun_view)view;
      flicrun_reader* r = NULL;
      if (flicrun_reader_open(f, &ro, &r) != FLICRUN_OK) {
        CHECK(strlen(flicrun_last_error()) > 0);
        continue;
      }
      flicrun_frame frame;
      while ((s = flicrun_reader_next(r, &frame)) == FLICRUN_OK)
        CHECK(frame.width > 0 && frame.height > 0 && frame.rgb != NULL);
      /* A sample may stop with an error instead of the end, but then there must be a message. */
      CHECK(s == FLICRUN_END || strlen(flicrun_last_error()) > 0);
      flicrun_reader_close(r);
    }
    CHECK(flicrun_info_json(f) != NULL);
    flicrun_close(f);
  }
  closedir(dir);
  /* The main folder must hold at least one sample that opens, or the loop would have proved
     nothing. In the other folder all may be refused. */
  if (!any_name) CHECK(opened > 0);
}

/* An empty first argument skips the player test, so samples can be given without a player. */
int main(int argc, char** argv) {
  TestVersion();
  TestRoundTrip(8);
  TestRoundTrip(16);
  TestRoundTrip(24);
  TestPictureRectangle();
  TestTiming();
  TestIndexed();
  TestFailures();
  if (argc > 1 && argv[1][0]) TestMake(argv[1]);
  if (argc > 2 && argv[2][0]) {
    char bad[4096];
    snprintf(bad, sizeof bad, "%s/bad", argv[2]);
    TestSamples(argv[2], 0);
    TestSamples(bad, 1);
  }
  printf("%d checks, %d failed\n", checks, failures);
  return failures ? 1 : 0;
}
