/* libflicrun's open and read calls on arbitrary bytes, through its C API alone: the file is
 * opened, described (info's JSON and warnings), and read to its end both as the player
 * shows it and as it is written. Every call must end in a status, and a failure in a
 * message; every frame handed over must be as large as it says, with its pixels readable
 * to the last byte. */
#include <flicrun/flic.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Fail(const char* what) {
  fprintf(stderr, "api fuzz: %s\n", what);
  abort();
}

static void CheckFailure(flicrun_status s) {
  if (s == FLICRUN_OK || s == FLICRUN_END) return;
  if (s > 0 || s < FLICRUN_ERROR_INTERNAL) Fail("a status that is none of the header's");
  if (s == FLICRUN_ERROR_INTERNAL || s == FLICRUN_ERROR_ARGUMENT) Fail(flicrun_last_error());
  if (flicrun_last_error()[0] == 0) Fail("a failure without a message");
}

static unsigned Touch(const uint8_t* p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; i += 61) sum += p[i];
  return n ? sum + p[n - 1] : sum;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  flicrun_open_options options;
  flicrun_open_options_init(&options);
  /* The player's largest screen; larger pictures only cost time here (the flic reader's
   * own target covers its limits). */
  options.limits.max_width = 1280;
  options.limits.max_height = 1024;
  flicrun_flic* flic = NULL;
  flicrun_status s = flicrun_open_memory(data, size, &options, &flic);
  CheckFailure(s);
  if (s != FLICRUN_OK) return 0;
  flicrun_header header;
  if (flicrun_get_header(flic, &header) != FLICRUN_OK) Fail("no header for an open flic");
  /* The description plays the whole first pass, a screenful a frame: files of many frames
   * (which any run of a few bytes can declare) are read frame by frame below instead, as
   * far as a fuzzer's run takes. */
  if (header.frames <= 500) {
    const char* json = flicrun_info_json(flic);
    if (!json || json[0] != '{') Fail("no description");
    for (size_t i = 0; i < flicrun_warning_count(flic); ++i)
      if (!flicrun_warning(flic, i)) Fail("a warning missing");
  }
  volatile unsigned sum = 0;
  for (int view = FLICRUN_VIEW_SHOWN; view <= FLICRUN_VIEW_WRITTEN; ++view) {
    flicrun_read_options read;
    flicrun_read_options_init(&read);
    read.view = (flicrun_view)view;
    read.whole_screen = size & 1;
    flicrun_reader* reader = NULL;
    s = flicrun_reader_open(flic, &read, &reader);
    CheckFailure(s);
    if (s != FLICRUN_OK) continue;
    flicrun_frame frame;
    uint32_t n = 0;
    while (n < 500 && (s = flicrun_reader_next(reader, &frame)) == FLICRUN_OK) {
      if (frame.index != n++) Fail("frames out of turn");
      if (!frame.rgb || frame.width == 0 || frame.height == 0) Fail("a frame without pixels");
      if (view == FLICRUN_VIEW_WRITTEN && (frame.width != header.width || frame.height != header.height))
        Fail("a frame of another size than the header's");
      if (!frame.indices != !frame.palette) Fail("indices without a palette");
      sum += Touch(frame.rgb, (size_t)frame.width * frame.height * 3);
      if (frame.indices) sum += Touch(frame.indices, (size_t)frame.width * frame.height) + Touch(frame.palette, 768);
      if (n == 2) {
        /* Pixels handed over are the caller's, to the last byte. */
        uint8_t* own = flicrun_reader_take_rgb(reader);
        if (!own && frame.rgb) Fail("RGB pixels not handed over");
        if (own) sum += Touch(own, (size_t)frame.width * frame.height * 3);
        flicrun_free(own);
        if (flicrun_reader_take_rgb(reader)) Fail("pixels handed over twice");
      }
    }
    CheckFailure(s);
    flicrun_reader_close(reader);
  }
  flicrun_close(flic);
  return 0;
}
