#include "decode/dispatch.h"

#include <string>

#include "decode/decode_detail.h"
#include "platform/little_endian.h"
#include "display/vga.h"
#include "source/chunk_reader.h"
#include "source/replay_cache.h"
#include "run/messages.h"

namespace flicrun {
namespace {

enum class ScreenKind { kVesa, kLinear, kOneBit };

ScreenKind KindOf(const Run& run) {
  if (run.screen.UseVesa == 1) return ScreenKind::kVesa;
  return run.header.Depth == 1 ? ScreenKind::kOneBit : ScreenKind::kLinear;
}

[[noreturn]] void StopUnrecognized(Run& run, int32_t chunk_index) {
  const std::string t = std::to_string(run.chunk.Type);
  const std::string f = std::to_string(int16_t(run.player.FrameIndex));
  const std::string c = std::to_string(int16_t(chunk_index));
  const std::string n = std::to_string(run.header.FrameCount);
  std::string line;
  if (run.screen.UseVesa == 1) {
    line = std::string(run.in_buffer ? "ERROR: 1" : "ERROR: 2") + " Unrecognized chunk type, " +
           t + " in frame " + f + ", chunk " + c + " of " + n + ".";
  } else if (run.in_buffer) {
    line = "Unrecognized chunk type, " + t + " in frame " + f + "/chunk " + c + " of " + n + ".";
  } else {
    line = "4 Unrecognized chunk type, " + t + " in frame " + f + " of " + n + ".";
  }
  SetTextMode(run);
  if (run.cache.CacheInUse) ReleaseReplayCache(run);
  UninstallExitReport(run);
  WriteLine(run, line);
  run.platform.Halt(0);
}

void DecodeChunk(Run& run, int32_t chunk_index) {
  const ScreenKind kind = KindOf(run);
  switch (run.chunk.Type) {
    case 4:
    case 11:
      LoadPaletteChunk(run);
      return;
    case 7:
      if (kind == ScreenKind::kVesa ||
          (run.screen.ScreenWidth == 320 && run.screen.ScreenHeight == 200)) {
        DecodeWordDelta(run);
        return;
      }
      break;
    case 12:
      if (kind != ScreenKind::kVesa) {
        DecodeLineDelta(run);
        return;
      }
      break;
    case 15:
      DecodeByteRun(run);
      return;
    case 16:
      DecodeLiteral(run);
      return;
    case 18:
    case 30:
      SkipChunk(run);
      return;
    case 25:
      if (kind == ScreenKind::kVesa) {
        DecodeDirectByteRun(run);
        return;
      }
      break;
    case 27:
      if (kind == ScreenKind::kVesa && run.screen.BytesPerPixel >= 2) {
        DecodeDirectWordDelta(run);
        return;
      }
      break;
    default:
      break;
  }
  StopUnrecognized(run, chunk_index);
}

// The place in the cache's byte stream of the reader's next byte.
int64_t StreamPosition(const Run& run) {
  return int64_t(run.cache.BlockIndex) * kFrameDataSize + run.reader.BufferPos;
}

// Puts the cache stream back on the frame's end after decoding was cut short, wherever
// the decoders left it: behind it or ahead of it.
void PlaceAtFrameEnd(Run& run, int64_t frame_data_start) {
  ChunkReader& r = run.reader;
  r.FrameConsumed = std::max<int32_t>(run.frame.Size, 16);
  if (!run.cache.CacheInUse) return;  // file mode finds the next frame by its position
  int64_t end = frame_data_start + std::max<int64_t>(int64_t(run.frame.Size) - 16, 0);
  int64_t block = end / kFrameDataSize;
  int64_t pos = end % kFrameDataSize;
  // An end on a block boundary is taken as the end of the earlier block, so that no block
  // is fetched that the next read may not need.
  if (pos == 0 && block > 0) {
    --block;
    pos = kFrameDataSize;
  }
  if (block > UINT16_MAX) block = UINT16_MAX;  // beyond any cache: the fetch reports it
  if (uint16_t(block) != run.cache.BlockIndex) {
    run.cache.BlockIndex = uint16_t(block);
    FetchBlock(run, run.cache.BlockIndex);
  }
  r.BufferPos = int32_t(pos);
}

// The bytes of the current frame's data that exist: what its Size claims, cut to the
// end of the file or of the cache's stream. Reads beyond them only hand out stale bytes.
int64_t FrameDataThatExists(Run& run, int64_t frame_data_start) {
  int64_t claimed = std::max<int64_t>(int64_t(run.frame.Size) - 16, 0);
  uint32_t length = 0;
  if (!run.file || run.file->Length(length) != kDosOk) return claimed;
  int64_t end = length;
  int64_t start;
  if (run.cache.CacheInUse) {
    end -= run.positions.SecondFramePosition;
    start = frame_data_start;
  } else {
    start = int64_t(run.player.FrameIndex == 0 ? run.positions.FirstFramePosition
                                                : run.positions.PreviousFramePosition) + 16;
  }
  return std::clamp<int64_t>(end - start, 0, claimed);
}

}  // namespace

void decode_detail::PutBanked(Run& run, uint32_t address, const uint8_t* src, uint32_t n) {
  ScreenWindow& window = run.platform.video.Window();
  while (n > 0) {
    ShowBank(run, BankOf(address));
    uint32_t offset = address & 0xFFFF;
    uint32_t k = std::min(n, ScreenWindow::kSize - offset);
    window.Copy(uint16_t(offset), src, k);
    src += k;
    n -= k;
    address += k;
  }
}

void DecodeFrame(Run& run) {
  ChunkReader& r = run.reader;
  run.in_buffer = FrameInBuffer(run);
  const int64_t frame_data_start = StreamPosition(run);
  const int32_t chunk_count = int16_t(run.frame.ChunkCount);
  run.work_limit = 16 + FrameDataThatExists(run, frame_data_start) + decode_detail::kWorkAllowance;

  for (int32_t index = 1; index <= chunk_count; ++index) {
    uint8_t header[6];
    ReadBlock(run, header, 6);
    run.chunk.Size = int32_t(LoadLong(header));
    run.chunk.Type = LoadWord(header + 4);
    r.ChunkConsumed = 6;
    DecodeChunk(run, index);
    r.FrameConsumed = int32_t(uint32_t(r.FrameConsumed) + uint32_t(r.ChunkConsumed));
    if (int64_t(uint32_t(r.FrameConsumed)) > run.work_limit) {
      run.work_limit = INT64_MAX;
      PlaceAtFrameEnd(run, frame_data_start);
      return;
    }
  }

  run.work_limit = INT64_MAX;
  // The whole rest is skipped, however long, so that the stream stands on the frame's end.
  if (r.FrameConsumed < run.frame.Size)
    SkipBytes(run, uint32_t(run.frame.Size) - uint32_t(r.FrameConsumed));
}

void SkipChunk(Run& run) {
  // The whole payload, however long; a size below the header's own skips nothing.
  if (run.chunk.Size > 6) SkipBytes(run, uint32_t(run.chunk.Size) - 6);
}

}  // namespace flicrun
