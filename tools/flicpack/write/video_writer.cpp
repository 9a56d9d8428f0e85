// The writers of the export module, flicpack-video.so, which flicpack loads to write these
// formats (write/video_module.h).
//
// The formats and what each is asked for:
//   APNG   FFmpeg's APNG encoder in its muxer, which loops as asked: each frame only the
//          changed rectangle, in which the encoder can also leave the unchanged pixels
//          transparent over the frame before (far smaller when small things move far
//          apart). It gets one palette when the whole animation has at most 255 colours,
//          with a transparent entry at index 0, else RGBA, all opaque. The encoder may
//          clear a frame to transparent for the next (dispose op 1), and it takes the
//          cleared pixels to be zero bytes: index 0 in a palette, which must therefore be
//          the transparent entry (else browsers show pixels the encoder takes as that
//          colour as holes), and transparent black in RGBA, as browsers have it. A palette
//          of 256 colours has no room for it, so those are written as RGBA. Not RGB,
//          although a quarter fewer bytes to deflate: the encoder then never leaves
//          unchanged pixels transparent, and the files came out 1.7 to 4 times larger
//          for half the time. No line filters, which only cost on pixel art. Into a pipe, where the muxer cannot go
//          back to write the number of frames, that number is the survey's, put into the
//          animation control chunk as it passes;
//   WebP   libwebp's animation encoder, lossless, which likewise keeps only what changed.
//          It is called here directly, not through FFmpeg's wrapper of it: the wrapper
//          tells it no end time, and it then gives the last frame the average duration;
//   MKV    FFV1 in RGB (BGR0), lossless, every frame a key frame;
//   WebM   VP9 profile 1 in planar RGB, lossless (GBRP); with a quality, 4:2:0 at that
//          constant rate factor. WebM gives the pixels' shape as a display size in pixels,
//          which the muxer makes the width times the aspect, rounded (267 x 200 for 320 x
//          200 at 5:6); an exact one (320 x 240) is put where the muxer wrote its own;
//   MP4    H.264 in 4:2:0 (what every player and site takes), at a constant rate factor,
//          with its index in front of the frames (faststart), so that browsers play it
//          while it arrives; the muxer moves it there at the end, reading the file back.
// Every stream counts in milliseconds and every frame carries its own duration, so the
// player's timing goes through unchanged, however uneven. Pictures are enlarged here, by
// whole multiples with nearest neighbour, so that pixel art keeps its edges; only the
// colour conversion to 4:2:0 is left to swscale.
//
// FFmpeg's output goes through an AVIOContext over OutputFile, so these files are written
// and replaced like every other output of flicpack. Errors inside FFmpeg's callbacks are
// kept and raised once FFmpeg has returned: no exception crosses its C frames.
#include "write/video_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}
#include <webp/encode.h>
#include <webp/mux.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <numeric>
#include <mutex>
#include <new>
#include <unordered_map>

#include "services/files.h"
#include "write/video_module.h"

namespace flicpack {

using flicrun::Picture;

namespace {

// FFmpeg's own messages would reach stderr unprefixed and several lines long; the last
// error it logs is kept instead, to end the one line flicpack prints. x264 reports through
// FFmpeg's log once it has an encoder, but what fails before (an allocation while the
// encoder opens, above all) it writes to stderr itself, whatever its log level: around
// the encoder's calls stderr is a file in memory, and an error found there is kept too.
std::mutex g_log_mutex;
std::string g_last_error;
constexpr const char* kOutOfMemory = "out of memory";

void KeepLastError(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!text.empty()) g_last_error = text;
}

void QuietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepLastError); });
}

// While one lives, what is written to stderr goes to a file in memory; its error lines
// ("x264 [error]: ...") become the last error when it ends.
class EncoderStderr {
 public:
  EncoderStderr() {
    static const int file = memfd_create("flicpack-encoder-messages", MFD_CLOEXEC);
    // Emptied and rewound, so that what this call writes starts the file, where it is read.
    if (file < 0 || ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0) return;
    std::fflush(stderr);
    saved_ = dup(2);
    if (saved_ < 0) return;
    if (dup2(file, 2) < 0) {
      close(saved_);
      saved_ = -1;
      return;
    }
    file_ = file;
  }
  ~EncoderStderr() {
    if (file_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    char text[4096];
    ssize_t n = pread(file_, text, sizeof text - 1, 0);
    if (n <= 0) return;
    std::string all(text, size_t(n)), error;
    for (size_t at = 0; at < all.size();) {
      size_t end = std::min(all.find('\n', at), all.size());
      std::string line = all.substr(at, end - at);
      at = end + 1;
      size_t mark = line.find("[error]: ");
      if (mark != std::string::npos) error = line.substr(mark + 9);
    }
    if (error.empty()) return;
    if (error.rfind("malloc of size", 0) == 0) error = kOutOfMemory;
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_last_error = error;
  }
  EncoderStderr(const EncoderStderr&) = delete;
  EncoderStderr& operator=(const EncoderStderr&) = delete;

 private:
  int file_ = -1, saved_ = -1;
};

// A call into the encoder, with its stderr kept: what it wrote there is the last error by
// the time the call's result is checked.
template <typename Call>
int Encoder(Call call) {
  EncoderStderr kept;
  return call();
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string why = text;
  // "Generic error in an external library (out of memory)" says less than its last words.
  if (g_last_error == kOutOfMemory) why = kOutOfMemory;
  else if (!g_last_error.empty()) why += " (" + g_last_error + ")";
  g_last_error.clear();
  return why;
}

// A change to the first bytes of the output: it is given what has come so far and says
// whether it has done its work or needs more. Into a stream it is made as the bytes pass;
// a file is changed once the muxer is done with it, since muxers go back and write their
// headers again.
enum class Patched { kNeedMore, kDone };
using HeaderPatch = std::function<Patched(std::vector<uint8_t>&)>;

// OutputFile as FFmpeg's output: its position and size are tracked here, since FFmpeg
// asks for both. While a patch waits for its bytes, what is written is held back.
struct Sink {
  OutputFile* out = nullptr;
  int64_t position = 0, size = 0;
  std::exception_ptr error;
  HeaderPatch patch;
  std::vector<uint8_t> held;

  // The held bytes go out, patched or (when the patch never got what it looks for) not.
  void Release() {
    patch = nullptr;
    std::vector<uint8_t> bytes = std::move(held);
    held.clear();
    if (!bytes.empty()) out->Write(bytes.data(), bytes.size());
  }
};

// Keeps the failure being handled unless one came before it: once the output has failed,
// FFmpeg goes on writing, seeking and reading it back, and each of those fails too, on a
// file already closed; the first failure is the one that says why.
void KeepFirst(std::exception_ptr& error) {
  if (!error) error = std::current_exception();
}

int WritePacket(void* opaque, uint8_t* data, int size) {
  auto* sink = static_cast<Sink*>(opaque);
  try {
    if (sink->patch) {
      sink->held.insert(sink->held.end(), data, data + size);
      if (sink->patch(sink->held) == Patched::kDone) sink->Release();
    } else {
      sink->out->Write(data, size_t(size));
    }
  } catch (...) {
    KeepFirst(sink->error);
    return AVERROR(EIO);
  }
  sink->position += size;
  sink->size = std::max(sink->size, sink->position);
  return size;
}

// Where a seek of FFmpeg's goes from `position` in a file of `size` bytes; -1 for none.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int whence) {
  return whence == SEEK_SET   ? offset
         : whence == SEEK_CUR ? position + offset
         : whence == SEEK_END ? size + offset
                              : -1;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* sink = static_cast<Sink*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return sink->size;
  int64_t target = SeekTarget(sink->position, sink->size, offset, whence);
  if (target < 0) return AVERROR(EINVAL);
  try {
    if (sink->patch) sink->Release();  // the bytes held are where they go before the seek
    sink->out->Seek(uint64_t(target));
  } catch (...) {
    KeepFirst(sink->error);
    return AVERROR(EIO);
  }
  sink->position = target;
  return target;
}

// MP4's index goes in front of the frames once they are all written (faststart): the muxer
// then opens its output a second time to read the frames back while it moves them. That
// second opening is answered here with a reader over the same file, which never moves
// where the writer stands.
struct ReadBack {
  OutputFile* out = nullptr;
  int64_t position = 0, size = 0;
  std::exception_ptr* error = nullptr;
};

int ReadBackPacket(void* opaque, uint8_t* data, int size) {
  auto* r = static_cast<ReadBack*>(opaque);
  size_t n = 0;
  try {
    n = r->out->ReadAt(uint64_t(r->position), data, size_t(size));
  } catch (...) {
    KeepFirst(*r->error);
    return AVERROR(EIO);
  }
  if (n == 0) return AVERROR_EOF;
  r->position += int64_t(n);
  return int(n);
}

int64_t ReadBackSeek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<ReadBack*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return r->size;
  int64_t target = SeekTarget(r->position, r->size, offset, whence);
  if (target < 0) return AVERROR(EINVAL);
  r->position = target;
  return target;
}

int OpenReadBack(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  auto* sink = static_cast<Sink*>(s->opaque);
  // Only reading what was written is offered: nothing else is ever opened by name.
  if (!sink || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  auto* reader = new (std::nothrow) ReadBack{sink->out, 0, sink->size, &sink->error};
  AVIOContext* io = buffer && reader ? avio_alloc_context(buffer, kBuffer, 0, reader, ReadBackPacket,
                                                          nullptr, ReadBackSeek)
                                     : nullptr;
  if (!io) {
    av_free(buffer);
    delete reader;
    return AVERROR(ENOMEM);
  }
  *pb = io;
  return 0;
}

int CloseReadBack(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<ReadBack*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}

// ---- an APNG's number of frames, into a pipe ----------------------------------------------

// The muxer writes the animation control chunk before it knows how many frames follow, and
// puts the number there by going back at the end, which a pipe cannot: so into a pipe the
// number surveyed goes into the chunk as it passes. A PNG that reaches its image data
// without one is a still image, and has nothing to change.
Patched SetApngFrameCount(std::vector<uint8_t>& b, uint32_t frames) {
  for (size_t at = 8;;) {
    if (b.size() < at + 8) return Patched::kNeedMore;
    const uint64_t length = uint64_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (b.size() - at < 12 + length) return Patched::kNeedMore;
    const char* type = reinterpret_cast<const char*>(&b[at + 4]);
    if (std::memcmp(type, "acTL", 4) == 0 && length == 8) {
      for (int k = 0; k < 4; ++k) b[at + 8 + size_t(k)] = uint8_t(frames >> (24 - 8 * k));
      // PNG's CRC-32: over the type and the data, started and ended inverted.
      const uint32_t crc = ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, &b[at + 4], 12);
      for (int k = 0; k < 4; ++k) b[at + 16 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
      return Patched::kDone;
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fcTL", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
      return Patched::kDone;
    at += 12 + size_t(length);
  }
}

// ---- WebM's display size -------------------------------------------------------------------

// EBML, as Matroska and WebM are written: each element is an ID (a variable-length number
// that keeps its length marker), the size of its data (a variable-length number; all ones
// for "unknown") and the data.
struct Element {
  uint64_t id = 0, size = 0;
  size_t data = 0;  // where the data starts
  bool unknown_size = false;
};

// A variable-length number at b[at]: its length in bytes, 0 when it is not all there.
size_t ReadVint(const std::vector<uint8_t>& b, size_t at, bool keep_marker, uint64_t& value) {
  if (at >= b.size() || b[at] == 0) return 0;
  const size_t length = size_t(std::countl_zero(b[at])) + 1;
  if (b.size() - at < length) return 0;
  value = keep_marker ? b[at] : b[at] & (0xFFu >> length);
  for (size_t i = 1; i < length; ++i) value = value << 8 | b[at + i];
  return length;
}

bool ReadElement(const std::vector<uint8_t>& b, size_t at, Element& e) {
  const size_t n = ReadVint(b, at, true, e.id);
  if (n == 0) return false;
  const size_t m = ReadVint(b, at + n, false, e.size);
  if (m == 0) return false;
  e.data = at + n + m;
  e.unknown_size = e.size == (uint64_t(1) << (7 * m)) - 1;
  return true;
}

constexpr uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B,
                   kTrackEntry = 0xAE, kVideo = 0xE0, kDisplayWidth = 0x54B0,
                   kDisplayHeight = 0x54BA, kCluster = 0x1F43B675;

// The shape of the pixels as a display size, exactly: the display w' x h' of a w x h picture
// of pixels num:den has w' h = h' w num / den. Of the sizes that fit the bytes the muxer
// gave each number (the numbers are rewritten where they stand, so nothing after them
// moves), the one nearest the picture's own width.
std::optional<std::pair<uint64_t, uint64_t>> ExactDisplaySize(uint64_t w, uint64_t h, uint64_t num, uint64_t den,
                                                              size_t w_bytes, size_t h_bytes) {
  uint64_t a = w * num, c = h * den;
  const uint64_t g = std::gcd(a, c);
  a /= g, c /= g;
  auto fits = [](uint64_t v, size_t bytes) { return bytes >= 8 || v < uint64_t(1) << (8 * bytes); };
  for (uint64_t k = std::max<uint64_t>(1, (w + a / 2) / a); k >= 1; --k)
    if (fits(a * k, w_bytes) && fits(c * k, h_bytes)) return std::pair{a * k, c * k};
  return std::nullopt;
}

void SetDisplaySize(std::vector<uint8_t>& b, size_t from, size_t to, uint64_t w, uint64_t h, AVRational sar) {
  Element shown_width, shown_height;
  for (size_t at = from; at < to;) {
    Element e;
    if (!ReadElement(b, at, e) || e.unknown_size || e.data > to || e.size > to - e.data) return;
    if (e.id == kTrackEntry || e.id == kVideo) SetDisplaySize(b, e.data, e.data + e.size, w, h, sar);
    if (e.id == kDisplayWidth) shown_width = e;
    if (e.id == kDisplayHeight) shown_height = e;
    at = e.data + e.size;
  }
  if (!shown_width.id || !shown_height.id || shown_width.size == 0 || shown_height.size == 0) return;
  auto size = ExactDisplaySize(w, h, uint64_t(sar.num), uint64_t(sar.den), shown_width.size, shown_height.size);
  if (!size) return;  // the muxer's rounded size stays
  for (auto [e, v] : {std::pair{shown_width, size->first}, std::pair{shown_height, size->second}})
    for (size_t i = 0; i < e.size; ++i) b[e.data + i] = uint8_t(i + 8 >= e.size ? v >> (8 * (e.size - 1 - i)) : 0);
}

// The display size in the track list, which comes before the first frame.
Patched SetWebmDisplaySize(std::vector<uint8_t>& b, uint64_t w, uint64_t h, AVRational sar) {
  Element e;
  if (!ReadElement(b, 0, e)) return Patched::kNeedMore;
  if (e.id != kEbmlHeader || e.unknown_size) return Patched::kDone;
  if (!ReadElement(b, e.data + e.size, e)) return Patched::kNeedMore;
  if (e.id != kSegment) return Patched::kDone;
  for (size_t at = e.data;;) {
    if (!ReadElement(b, at, e)) return Patched::kNeedMore;
    if (e.id == kCluster || e.unknown_size) return Patched::kDone;
    if (b.size() - e.data < e.size) return Patched::kNeedMore;
    if (e.id == kTracks) {
      SetDisplaySize(b, e.data, e.data + e.size, w, h, sar);
      return Patched::kDone;
    }
    at = e.data + e.size;
  }
}

bool SamePicture(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Which pictures become frames, and for how long: identical pictures in a row are one
// frame, a picture shown for no time is none, and when the format loops back, the last
// picture gives up its time if it only brings back the first. The survey goes through it
// too, to know the frames before they come.
struct Sequence {
  using Emit = std::function<void(const Picture&, uint64_t ms)>;
  std::optional<Picture> held, first;  // held back until a different one fixes its time
  uint64_t held_ms = 0;
  uint32_t last_add_ms = 0;
  uint32_t emitted = 0;
  bool last_was_first = false, finished = false;

  void Add(const Picture& p, uint32_t ms, const Emit& emit) {
    if (!first) first = p;
    last_add_ms = ms;
    if (held && SamePicture(*held, p)) {
      held_ms += ms;
      return;
    }
    Release(emit);
    held = p;
    held_ms = ms;
  }

  // The picture added last, again.
  void Repeat(uint32_t ms) {
    if (!held) throw Failure("a frame repeated before any was added");
    last_add_ms = ms;
    held_ms += ms;
  }

  // The held picture is done: a frame when it was on the screen at all.
  void Release(const Emit& emit) {
    if (!held) return;
    if (held_ms > 0) {
      emit(*held, held_ms);
      ++emitted;
    }
    held.reset();
  }

  void Finish(bool loops_back, const Emit& emit) {
    if (finished) return;
    finished = true;
    if (!held) return;
    // Looping brings the first picture back by itself, for as long as it lasts: the last
    // frame gives up its time when it shows the first picture again (also when it is
    // held together with the first frame itself, in a one-picture animation).
    bool held_first = SamePicture(*held, *first) && (emitted > 0 || held_ms > last_add_ms);
    if (loops_back && held_first) {
      last_was_first = true;
      held_ms -= std::min<uint64_t>(held_ms, last_add_ms);
      if (held_ms == 0) held.reset();
    }
    if (held && held_ms == 0 && emitted == 0) held_ms = 1;  // a lone picture shown for no time
    Release(emit);
  }
};

uint16_t CeilDiv(uint32_t a, uint32_t b) { return uint16_t((a + b - 1) / b); }

constexpr int kMinimumLines = 720;  // what video sites call HD, and keep sharp
constexpr unsigned kWidest = 4096;  // the widest that H.264 players commonly decode
constexpr int kDefaultCrf = 18;     // visually lossless for H.264, and well above 40 dB here

}  // namespace

void RequireVideoEncoder(VideoFormat format, bool lossy) {
  const char* name = VideoEncoderName(format, lossy);
  if (!name) return;  // linked directly
  if (!avcodec_find_encoder_by_name(name))
    throw Failure(std::string("the installed FFmpeg libraries have no ") + name +
                  " encoder, which " + VideoFormatName(format) + " is written with");
  if (!av_guess_format(TraitsOf(format).muxer, nullptr, nullptr))
    throw Failure(std::string("the installed FFmpeg libraries have no ") + TraitsOf(format).muxer +
                  " muxer, which " + VideoFormatName(format) + " is written with");
}

struct VideoEncoder {
  OutputFile& out;
  VideoOptions options;
  const FormatTraits& traits;
  bool lossy;

  Sequence sequence;
  // APNG: the same pictures in a first pass, for their colours and number of frames.
  Sequence survey;

  uint32_t written = 0;
  int64_t clock_ms = 0;
  uint64_t last_ms = 0;  // of the last frame encoded
  bool last_was_first = false;
  std::string adjustment;

  // Set up by the first frame.
  bool open = false, finished = false;
  uint16_t source_width = 0, source_height = 0;
  uint16_t scale_x = 1, scale_y = 1;
  uint16_t width = 0, height = 0;  // of the encoded frames, padding included
  AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
  Sink sink;
  AVIOContext* io = nullptr;
  AVFormatContext* muxer = nullptr;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  // APNG of at most 255 colours in all: those, as one palette, at 1 to 255 after the
  // transparent entry 0, which the encoder uses for what is cleared (see above) and for the
  // pixels that stay as the frame before left them.
  static constexpr size_t kMostColours = 255;
  std::unordered_map<uint32_t, uint8_t> colour_index;
  std::vector<uint32_t> colours;  // 0xRRGGBB, at index 1 on
  bool surveyed = false, too_many_colours = false;
  WebPAnimEncoder* webp = nullptr;
  WebPConfig webp_config;
  std::vector<uint8_t> canvas;         // the enlarged picture, RGB
  std::vector<uint8_t> rgba;           // WebP with a transparent colour: the same with alpha
  HeaderPatch header_patch;            // for the file as the muxer leaves it
  std::map<int64_t, int64_t> lasting;  // pts -> duration, for the packets that come back

  VideoEncoder(OutputFile& o, const VideoOptions& opt)
      : out(o), options(opt), traits(TraitsOf(opt.format)),
        lossy(opt.format == VideoFormat::kMp4 || (opt.format == VideoFormat::kWebm && opt.quality)) {}

  ~VideoEncoder() {
    if (webp) WebPAnimEncoderDelete(webp);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (muxer) avformat_free_context(muxer);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  [[noreturn]] void Fail(const std::string& what, int code) {
    if (sink.error) std::rethrow_exception(sink.error);
    throw Failure(std::string(VideoFormatName(options.format)) + ": " + what + ": " + ErrorText(code));
  }
  void Check(int code, const char* what) {
    if (sink.error) std::rethrow_exception(sink.error);
    if (code < 0) Fail(what, code);
  }

  void ChooseSize(uint16_t w, uint16_t h) {
    source_width = w;
    source_height = h;
    if (options.scale) {
      scale_x = scale_y = options.scale;
    } else if (options.format == VideoFormat::kMp4) {
      // Square pixels at whole multiples: 5 x 6 times the wide pixels of the 320 x 200
      // screen (so 1600 x 1200 from 320 x 200), and at least 720 lines.
      // A picture of a few lines stops where its width would pass what players take.
      if (options.wide_pixels) {
        uint16_t m = std::min<uint16_t>(CeilDiv(kMinimumLines, 6u * h), uint16_t(kWidest / (5u * w)));
        m = std::max<uint16_t>(m, 1);
        scale_x = uint16_t(5 * m);
        scale_y = uint16_t(6 * m);
      } else {
        scale_x = scale_y = std::max<uint16_t>(
            1, std::min<uint16_t>(CeilDiv(kMinimumLines, h), uint16_t(kWidest / w)));
      }
    }
    uint32_t sw = uint32_t(w) * scale_x, sh = uint32_t(h) * scale_y;
    if (sw > 16384 || sh > 16384)
      throw Failure(std::to_string(w) + "x" + std::to_string(h) + " enlarged " +
                    std::to_string(scale_x) + (scale_x == scale_y ? "" : "x" + std::to_string(scale_y)) +
                    " times is larger than 16384 pixels, which the encoders take at most; choose a smaller --scale");
    if (options.format == VideoFormat::kWebp && (sw > 16383 || sh > 16383))
      throw Failure("WebP holds pictures of at most 16383 x 16383 pixels; choose a smaller --scale");
    width = uint16_t(sw);
    height = uint16_t(sh);
    if (lossy && (width % 2 || height % 2)) {
      // 4:2:0 keeps one colour for every 2 x 2 pixels: an odd side gets one more column or
      // line, a copy of the last, so that nothing of the picture is cut.
      uint16_t pw = uint16_t(width + width % 2), ph = uint16_t(height + height % 2);
      adjustment = "the " + std::to_string(width) + "x" + std::to_string(height) +
                   " picture is padded to " + std::to_string(pw) + "x" + std::to_string(ph) +
                   " (a copy of its last " + (width % 2 ? "column" : "line") +
                   (width % 2 && height % 2 ? " and line" : "") + "), since " +
                   VideoFormatName(options.format) + " in 4:2:0 takes even sizes only";
      width = pw;
      height = ph;
    }
  }

  void Open(const Picture& p) {
    QuietFfmpeg();
    RequireVideoEncoder(options.format, lossy);
    ChooseSize(p.width, p.height);
    if (!out.Seekable() && !traits.streams)
      throw Failure(std::string(traits.name) + " cannot be written into a stream: it is finished by "
                    "going back into the file; name a file (APNG, WebP, MKV and WebM stream)");
    if (!out.Seekable() && options.format == VideoFormat::kApng && !surveyed)
      throw Failure("APNG into a stream: the frames must be surveyed first, to be counted");

    canvas.resize(size_t(width) * height * 3);
    if (options.format == VideoFormat::kWebp) {
      OpenWebp();
      open = true;
      return;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(VideoEncoderName(options.format, lossy));
    switch (options.format) {
      case VideoFormat::kApng:
        pixel_format = surveyed && !too_many_colours ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_RGBA;
        break;
      case VideoFormat::kWebp: break;
      case VideoFormat::kMkv: pixel_format = AV_PIX_FMT_BGR0; break;
      case VideoFormat::kWebm: pixel_format = lossy ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_GBRP; break;
      case VideoFormat::kMp4: pixel_format = AV_PIX_FMT_YUV420P; break;
    }
    codec = avcodec_alloc_context3(encoder);
    if (!codec) throw std::bad_alloc();
    codec->width = width;
    codec->height = height;
    codec->pix_fmt = pixel_format;
    codec->time_base = AVRational{1, 1000};
    codec->thread_count = options.threads;
    bool wide_shown = options.wide_pixels && scale_x * 6 != scale_y * 5;
    if (wide_shown && !VideoLoops(options.format))
      codec->sample_aspect_ratio = AVRational{scale_y * 5, scale_x * 6};
    AVDictionary* settings = nullptr;
    switch (options.format) {
      case VideoFormat::kApng:
        av_dict_set(&settings, "pred", "none", 0);  // flat pixel art packs best unfiltered
        break;
      case VideoFormat::kWebp:
        break;
      case VideoFormat::kMkv:
        av_dict_set(&settings, "level", "3", 0);
        av_dict_set(&settings, "slicecrc", "1", 0);
        codec->gop_size = 1;
        break;
      case VideoFormat::kWebm:
        if (lossy) {
          av_dict_set(&settings, "crf", std::to_string(*options.quality).c_str(), 0);
          codec->bit_rate = 0;
        } else {
          av_dict_set(&settings, "lossless", "1", 0);
        }
        av_dict_set(&settings, "deadline", "good", 0);
        av_dict_set(&settings, "cpu-used", "4", 0);
        av_dict_set(&settings, "row-mt", "1", 0);
        break;
      case VideoFormat::kMp4:
        av_dict_set(&settings, "crf", std::to_string(options.quality.value_or(kDefaultCrf)).c_str(), 0);
        break;
    }
    if (lossy) {
      // Tagged as it is converted (BT.709, limited range), so players turn it back into the
      // same colours.
      codec->colorspace = AVCOL_SPC_BT709;
      codec->color_primaries = AVCOL_PRI_BT709;
      codec->color_trc = AVCOL_TRC_IEC61966_2_1;
      codec->color_range = AVCOL_RANGE_MPEG;
    }

    Check(avformat_alloc_output_context2(&muxer, nullptr, traits.muxer, nullptr), "no muxer");
    if (muxer->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int opened = Encoder([&] { return avcodec_open2(codec, encoder, &settings); });
    av_dict_free(&settings);
    Check(opened, "the encoder does not open");

    constexpr int kIoBuffer = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    if (!buffer) throw std::bad_alloc();
    sink.out = &out;
    io = avio_alloc_context(buffer, kIoBuffer, 1, &sink, nullptr, WritePacket,
                            out.Seekable() ? SeekPacket : nullptr);
    if (!io) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    if (options.format == VideoFormat::kApng && !out.Seekable()) {
      const uint32_t frames = survey.emitted;
      sink.patch = [frames](std::vector<uint8_t>& b) { return SetApngFrameCount(b, frames); };
    }
    if (options.format == VideoFormat::kWebm && codec->sample_aspect_ratio.num) {
      const AVRational sar = codec->sample_aspect_ratio;
      const uint64_t w = width, h = height;
      header_patch = [w, h, sar](std::vector<uint8_t>& b) { return SetWebmDisplaySize(b, w, h, sar); };
      if (!out.Seekable()) sink.patch = header_patch;
    }
    muxer->pb = io;
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    muxer->opaque = &sink;
    muxer->io_open = OpenReadBack;
    muxer->io_close2 = CloseReadBack;
    stream = avformat_new_stream(muxer, nullptr);
    if (!stream) throw std::bad_alloc();
    stream->time_base = codec->time_base;
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;
    Check(avcodec_parameters_from_context(stream->codecpar, codec), "no stream parameters");

    AVDictionary* mux_settings = nullptr;
    if (options.format == VideoFormat::kApng)
      av_dict_set(&mux_settings, "plays", std::to_string(options.loop).c_str(), 0);
    // The index in front, so that a browser plays the file while it arrives.
    if (options.format == VideoFormat::kMp4)
      av_dict_set(&mux_settings, "movflags", "+faststart", 0);
    int header = avformat_write_header(muxer, &mux_settings);
    av_dict_free(&mux_settings);
    Check(header, "the header cannot be written");
    if (sink.patch && options.format == VideoFormat::kWebm) {
      // The header, track list and all, goes through the patch now.
      avio_flush(io);
      if (sink.error) std::rethrow_exception(sink.error);
    }

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) throw std::bad_alloc();
    frame->format = pixel_format;
    frame->width = width;
    frame->height = height;
    Check(av_frame_get_buffer(frame, 0), "no frame buffer");
    if (pixel_format == AV_PIX_FMT_YUV420P) {
      // Each colour sample the mean of its 2 x 2 pixels: a wider filter would carry colour
      // across the edges of the enlarged pixels (5 wide, so every other one straddles a
      // sample).
      sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                           SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                           nullptr);
      if (!sws) throw Failure("no colour conversion to 4:2:0");
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    open = true;
  }

  // The file's first bytes, as many as the patch needs, read back, changed and written again.
  void PatchWritten(const HeaderPatch& patch) {
    std::vector<uint8_t> head;
    for (size_t want = 4096;; want *= 2) {
      head.resize(want);
      head.resize(out.ReadAt(0, head.data(), want));
      std::vector<uint8_t> patched = head;
      bool all = head.size() < want;
      if (patch(patched) == Patched::kDone || all) {
        if (patched != head) {
          out.Seek(0);
          out.Write(patched.data(), patched.size());
          out.Seek(uint64_t(sink.size));
        }
        return;
      }
    }
  }

  void OpenWebp() {
    WebPAnimEncoderOptions settings;
    if (!WebPAnimEncoderOptionsInit(&settings) || !WebPConfigInit(&webp_config))
      throw Failure("the installed libwebp does not match the one flicpack was built with");
    settings.anim_params.loop_count = int(std::min<uint32_t>(options.loop, 65535));
    settings.allow_mixed = 0;
    webp_config.lossless = 1;
    webp_config.exact = 1;
    webp_config.quality = 75;  // in lossless mode: the effort spent on smaller files
    webp_config.method = 4;
    webp_config.thread_level = options.threads == 1 ? 0 : 1;
    webp = WebPAnimEncoderNew(width, height, &settings);
    if (!webp) throw std::bad_alloc();
  }

  void EmitWebp(int64_t start) {
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw Failure("libwebp: no picture");
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    bool imported;
    if (options.transparent) {
      // The key colour's pixels of alpha 0, their colour kept (exact), all others opaque.
      const uint32_t key = *options.transparent;
      rgba.resize(size_t(width) * height * 4);
      for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        const uint8_t* s = &canvas[i * 3];
        std::memcpy(&rgba[i * 4], s, 3);
        rgba[i * 4 + 3] = (uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]) == key ? 0 : 255;
      }
      imported = WebPPictureImportRGBA(&picture, rgba.data(), int(width) * 4);
    } else {
      imported = WebPPictureImportRGB(&picture, canvas.data(), int(width) * 3);
    }
    bool added = imported && WebPAnimEncoderAdd(webp, &picture, int(start), &webp_config);
    WebPPictureFree(&picture);
    if (!added) throw Failure(std::string("WebP: a frame cannot be encoded: ") + WebPAnimEncoderGetError(webp));
  }

  void FinishWebp() {
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(webp, nullptr, int(clock_ms), nullptr) ||
        !WebPAnimEncoderAssemble(webp, &data))
      throw Failure(std::string("WebP: the animation cannot be assembled: ") + WebPAnimEncoderGetError(webp));
    try {
      out.Write(data.bytes, data.size);
    } catch (...) {
      WebPDataClear(&data);
      throw;
    }
    WebPDataClear(&data);
    out.Commit();
  }

  // The picture enlarged (and padded) into `canvas`, then in the encoder's layout.
  void Fill(const Picture& p) {
    for (uint16_t y = 0; y < height; ++y) {
      uint8_t* row = canvas.data() + size_t(y) * width * 3;
      uint16_t sy = std::min<uint16_t>(uint16_t(y / scale_y), uint16_t(source_height - 1));
      if (y > 0 && sy == std::min<uint16_t>(uint16_t((y - 1) / scale_y), uint16_t(source_height - 1))) {
        std::memcpy(row, row - size_t(width) * 3, size_t(width) * 3);
        continue;
      }
      const uint8_t* src = p.rgb.data() + size_t(sy) * source_width * 3;
      uint8_t* d = row;
      for (uint16_t x = 0; x < width; ++x, d += 3) {
        uint16_t sx = std::min<uint16_t>(uint16_t(x / scale_x), uint16_t(source_width - 1));
        std::memcpy(d, src + size_t(sx) * 3, 3);
      }
    }
    if (webp) return;
    Check(av_frame_make_writable(frame), "no frame buffer");
    const uint8_t* c = canvas.data();
    switch (pixel_format) {
      case AV_PIX_FMT_RGB24:
        for (uint16_t y = 0; y < height; ++y)
          std::memcpy(frame->data[0] + size_t(y) * frame->linesize[0], c + size_t(y) * width * 3,
                      size_t(width) * 3);
        break;
      case AV_PIX_FMT_PAL8: {
        // Transparent at 0, the colours after it, opaque black where nothing is used.
        auto* palette = reinterpret_cast<uint32_t*>(frame->data[1]);
        palette[0] = 0;
        for (size_t i = 1; i < 256; ++i) palette[i] = 0xFF000000u | (i <= colours.size() ? colours[i - 1] : 0);
        uint32_t last = 0xFFFFFFFFu;
        uint8_t index = 0;
        for (uint16_t y = 0; y < height; ++y) {
          uint8_t* d = frame->data[0] + size_t(y) * frame->linesize[0];
          const uint8_t* s = c + size_t(y) * width * 3;
          for (uint16_t x = 0; x < width; ++x, s += 3) {
            uint32_t rgb = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
            if (rgb != last) {
              last = rgb;
              // The transparent colour is the transparent entry.
              if (options.transparent && rgb == *options.transparent) {
                index = 0;
              } else {
                auto it = colour_index.find(rgb);
                if (it == colour_index.end()) throw Failure("a picture with colours the survey did not see");
                index = it->second;
              }
            }
            d[x] = index;
          }
        }
        break;
      }
      case AV_PIX_FMT_RGBA:
      case AV_PIX_FMT_BGRA:
      case AV_PIX_FMT_BGR0: {
        int red = pixel_format == AV_PIX_FMT_RGBA ? 0 : 2;  // where red goes, blue opposite
        for (uint16_t y = 0; y < height; ++y) {
          uint8_t* d = frame->data[0] + size_t(y) * frame->linesize[0];
          const uint8_t* s = c + size_t(y) * width * 3;
          for (uint16_t x = 0; x < width; ++x, d += 4, s += 3) {
            d[red] = s[0];
            d[1] = s[1];
            d[2 - red] = s[2];
            d[3] = options.transparent && (uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]) == *options.transparent ? 0 : 255;
          }
        }
        break;
      }
      case AV_PIX_FMT_GBRP:
        for (uint16_t y = 0; y < height; ++y) {
          uint8_t* g = frame->data[0] + size_t(y) * frame->linesize[0];
          uint8_t* b = frame->data[1] + size_t(y) * frame->linesize[1];
          uint8_t* r = frame->data[2] + size_t(y) * frame->linesize[2];
          const uint8_t* s = c + size_t(y) * width * 3;
          for (uint16_t x = 0; x < width; ++x, s += 3) {
            r[x] = s[0];
            g[x] = s[1];
            b[x] = s[2];
          }
        }
        break;
      default: {
        const uint8_t* planes[1] = {c};
        int strides[1] = {int(width) * 3};
        sws_scale(sws, planes, strides, 0, height, frame->data, frame->linesize);
      }
    }
  }

  void Drain() {
    for (;;) {
      int got = Encoder([&] { return avcodec_receive_packet(codec, packet); });
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      Check(got, "the encoder failed");
      auto it = lasting.find(packet->pts);
      if (it != lasting.end()) {
        packet->duration = it->second;
        lasting.erase(it);
      }
      packet->stream_index = stream->index;
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      Check(av_interleaved_write_frame(muxer, packet), "a frame cannot be written");
    }
  }

  void Emit(const Picture& p, uint64_t ms) {
    if (!open) Open(p);
    if (p.width != source_width || p.height != source_height)
      throw Failure("the picture changed its size during play");
    Fill(p);
    if (webp) {
      EmitWebp(clock_ms);
      clock_ms += int64_t(ms);
      ++written;
      return;
    }
    frame->pts = clock_ms;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    frame->duration = int64_t(ms);
#else
    frame->pkt_duration = int64_t(ms);
#endif
    lasting[clock_ms] = int64_t(ms);
    Check(Encoder([&] { return avcodec_send_frame(codec, frame); }), "the encoder takes no frame");
    Drain();
    clock_ms += int64_t(ms);
    last_ms = ms;
    ++written;
  }

  bool LoopsBack() const { return traits.loops && options.loop != 1; }

  // The colours of a picture that becomes a frame.
  void SurveyColours(const Picture& p) {
    if (too_many_colours) return;
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
      uint32_t rgb = uint32_t(p.rgb[i]) << 16 | uint32_t(p.rgb[i + 1]) << 8 | p.rgb[i + 2];
      if (rgb == last) continue;
      last = rgb;
      if (colour_index.count(rgb) || (options.transparent && rgb == *options.transparent)) continue;
      if (colours.size() == kMostColours) {
        too_many_colours = true;
        colour_index.clear();
        colours.clear();
        return;
      }
      colours.push_back(rgb);
      colour_index.emplace(rgb, uint8_t(colours.size()));
    }
  }

  void Survey(const Picture& p, uint32_t ms) {
    if (options.format != VideoFormat::kApng) return;
    if (sequence.first) throw Failure("survey after the first frame");
    surveyed = true;
    survey.Add(p, ms, [this](const Picture& shown, uint64_t) { SurveyColours(shown); });
  }

  void SurveyRepeat(uint32_t ms) {
    if (options.format != VideoFormat::kApng) return;
    survey.Repeat(ms);
  }

  void EndSurvey() {
    if (surveyed) survey.Finish(LoopsBack(), [this](const Picture& shown, uint64_t) { SurveyColours(shown); });
  }

  void Add(const Picture& p, uint32_t ms) {
    if (finished) throw Failure("frame after the end");
    EndSurvey();
    sequence.Add(p, ms, [this](const Picture& shown, uint64_t shown_ms) { Emit(shown, shown_ms); });
  }

  void Repeat(uint32_t ms) {
    if (finished) throw Failure("frame after the end");
    sequence.Repeat(ms);
  }

  void Finish() {
    if (finished) return;
    finished = true;
    EndSurvey();
    sequence.Finish(LoopsBack(), [this](const Picture& shown, uint64_t shown_ms) { Emit(shown, shown_ms); });
    last_was_first = sequence.last_was_first;
    if (!open) throw Failure("no frame to write");
    if (surveyed && written != survey.emitted)
      throw Failure("APNG: the frames differ from those surveyed (" + std::to_string(written) + " against " +
                    std::to_string(survey.emitted) + ")");
    if (webp) return FinishWebp();
    Check(Encoder([&] { return avcodec_send_frame(codec, nullptr); }), "the encoder does not end");
    Drain();
    if (options.format == VideoFormat::kApng) {
      // The muxer writes each delay when the next frame comes; the last one it is told.
      Check(av_opt_set_q(muxer->priv_data, "final_delay", AVRational{int(last_ms), 1000}, 0),
            "no final delay");
    }
    Check(av_write_trailer(muxer), "the end cannot be written");
    avio_flush(io);
    if (sink.error) std::rethrow_exception(sink.error);
    if (sink.patch) sink.Release();
    if (header_patch && out.Seekable()) PatchWritten(header_patch);
    out.Commit();
  }
};

}  // namespace flicpack

// What flicpack calls once it has loaded this module (write/video_loader.cpp): the only
// symbol the module shows.
extern "C" __attribute__((visibility("default"))) const flicpack::VideoModule* flicpack_video_module() {
  using namespace flicpack;
  static const VideoModule module = {
      sizeof(VideoModule),
      FLICPACK_VERSION,
      sizeof(VideoOptions),
      sizeof(Picture),
      RequireVideoEncoder,
      [](OutputFile& out, const VideoOptions& options) { return new VideoEncoder(out, options); },
      [](VideoEncoder* e) { delete e; },
      [](const VideoEncoder* e) { return e->options.format == VideoFormat::kApng; },
      [](VideoEncoder* e, const Picture& picture, uint32_t ms) { e->Survey(picture, ms); },
      [](VideoEncoder* e, const Picture& picture, uint32_t ms) { e->Add(picture, ms); },
      [](VideoEncoder* e) { e->Finish(); },
      [](const VideoEncoder* e) { return e->last_was_first; },
      [](const VideoEncoder* e) { return e->adjustment; },
      [](VideoEncoder* e, uint32_t ms) { e->SurveyRepeat(ms); },
      [](VideoEncoder* e, uint32_t ms) { e->Repeat(ms); },
  };
  return &module;
}
