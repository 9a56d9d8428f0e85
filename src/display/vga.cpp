#include "display/vga.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "source/chunk_reader.h"

namespace flicrun {
namespace {

constexpr uint16_t kPaletteChunk256 = 4;  // components 0-255, stored >> 2

void SetStandardMode(Run& run, uint16_t width, uint16_t height, uint8_t mode) {
  run.screen.ScreenWidth = width;
  run.screen.ScreenHeight = height;
  run.platform.video.SetMode(mode);
}

}  // namespace

void SetMode13h(Run& run) { SetStandardMode(run, 320, 200, 0x13); }
void SetMode0Dh(Run& run) { SetStandardMode(run, 40, 200, 0x0D); }
void SetMode11h(Run& run) { SetStandardMode(run, 80, 480, 0x11); }

void LoadPaletteChunk(Run& run) {
  // The payload is read whole into the palette buffer; what does not fit is passed over,
  // so the reader ends at the chunk's end, where the chunk's size says the next one is.
  // The whole length counts: its low 16 bits alone would leave the stream short of the
  // chunk's end while the chunk is counted as consumed in full.
  uint32_t length = run.chunk.Size > 6 ? uint32_t(run.chunk.Size - 6) : 0;
  uint32_t kept = std::min<uint32_t>(length, kPaletteBufferSize);
  uint8_t* payload = run.PaletteBuffer.get();
  ReadBlock(run, payload, kept);
  if (kept < length) SkipBytes(run, length - kept);

  const bool shift = run.chunk.Type == kPaletteChunk256;
  int32_t packets = kept >= 2 ? int16_t(LoadWord(payload)) : 0;
  uint32_t pos = 2;
  uint32_t colour = 0;  // a byte index into the DAC table, three a colour
  // Packets that run past the payload, and colours past the 256th, are ignored.
  for (int32_t p = 0; p < packets && pos + 2 <= kept; ++p) {
    colour += 3u * payload[pos];
    uint32_t count = payload[pos + 1] ? payload[pos + 1] : 256;
    pos += 2;
    uint32_t n = std::min<uint32_t>(3 * count, kept - pos);
    for (uint32_t i = 0; i < n; ++i, ++colour) {
      if (colour < run.dac.size()) run.dac[colour] = shift ? payload[pos + i] >> 2 : payload[pos + i];
    }
    pos += n;
  }

  run.platform.video.SetDacBlock(0, 256, run.dac.data());
  run.reader.ChunkConsumed = run.chunk.Size;
}

}  // namespace flicrun
