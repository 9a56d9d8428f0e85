// The export module's FFmpeg back end (write/video_encoder.h). The formats and what each
// is asked for:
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
//   MKV    FFV1 in RGB (BGR0), lossless, every frame a key frame;
//   WebM   VP9 profile 1 in planar RGB, lossless (GBRP); with a quality, 4:2:0 at that
//          constant rate factor. WebM gives the pixels' shape as a display size in pixels,
//          which the muxer makes the width times the aspect, rounded (267 x 200 for 320 x
//          200 at 5:6); an exact one (320 x 240) is put where the muxer wrote its own;
//   MP4    H.264 in 4:2:0 (what every player and site takes), at a constant rate factor,
//          with its index in front of the frames (faststart), so that browsers play it
//          while it arrives; the muxer moves it there at the end, reading the file back.
// Every stream counts in milliseconds and every frame carries its own duration, so the
// player's timing goes through unchanged, however uneven. Pictures are enlarged by whole
// multiples with nearest neighbour (write/video_canvas.cpp), so that pixel art keeps its
// edges; only the colour conversion to 4:2:0 is left to swscale.
//
// FFmpeg's output goes through an AVIOContext over OutputFile, so these files are written
// and replaced like every other output of flicpack. Errors inside FFmpeg's callbacks are
// kept and raised once FFmpeg has returned: no exception crosses its C frames.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#include "services/files.h"
#include "write/ffmpeg_messages.h"
#include "write/ffmpeg_output.h"
#include "write/header_patches.h"
#include "write/video_encoder.h"
#include "write/video_module.h"

namespace flicpack {

using flicrun::Picture;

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

namespace {

constexpr int kDefaultCrf = 18;  // visually lossless for H.264, and well above 40 dB here

class FfmpegEncoder : public VideoEncoder {
 public:
  OutputFile& out;
  VideoOptions options;
  const FormatTraits& traits;
  bool lossy;

  // APNG: the frames of a first pass, for their colours and number.
  uint32_t surveyed_frames = 0;
  uint32_t written = 0;
  int64_t clock_ms = 0;
  uint64_t last_ms = 0;  // of the last frame encoded

  // Set up by the first frame.
  bool open = false, finished = false;
  VideoCanvas canvas;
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
  HeaderPatch header_patch;            // for the file as the muxer leaves it
  std::map<int64_t, int64_t> lasting;  // pts -> duration, for the packets that come back

  FfmpegEncoder(OutputFile& o, const VideoOptions& opt)
      : out(o), options(opt), traits(TraitsOf(opt.format)),
        lossy(opt.format == VideoFormat::kMp4 || (opt.format == VideoFormat::kWebm && opt.quality)) {}

  ~FfmpegEncoder() override {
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

  void Open(const Picture& p) {
    QuietFfmpeg();
    RequireVideoEncoder(options.format, lossy);
    canvas.Choose(p.width, p.height, options, lossy, adjustment);
    width = canvas.width;
    height = canvas.height;
    if (!out.Seekable() && !traits.streams)
      throw Failure(std::string(traits.name) + " cannot be written into a stream: it is finished by "
                    "going back into the file; name a file (APNG, WebP, MKV and WebM stream)");
    if (!out.Seekable() && options.format == VideoFormat::kApng && !surveyed)
      throw Failure("APNG into a stream: the frames must be surveyed first, to be counted");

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
    const uint16_t scale_x = canvas.scale_x, scale_y = canvas.scale_y;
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
      const uint32_t frames = surveyed_frames;
      sink.patch = [frames](std::vector<uint8_t>& b) { return SetApngFrameCount(b, frames); };
    }
    if (options.format == VideoFormat::kWebm && codec->sample_aspect_ratio.num) {
      const AVRational sar = codec->sample_aspect_ratio;
      const uint64_t w = width, h = height;
      const uint64_t num = uint64_t(sar.num), den = uint64_t(sar.den);
      header_patch = [w, h, num, den](std::vector<uint8_t>& b) { return SetWebmDisplaySize(b, w, h, num, den); };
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

  // The picture enlarged (and padded), then in the encoder's layout.
  void Fill(const Picture& p) {
    canvas.Fill(p);
    Check(av_frame_make_writable(frame), "no frame buffer");
    const uint8_t* c = canvas.rgb.data();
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

  void Add(const Picture& p, uint64_t ms) override {
    if (finished) throw Failure("frame after the end");
    if (!open) Open(p);
    Fill(p);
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

  bool WantsSurvey() const override { return options.format == VideoFormat::kApng; }

  void Survey(const Picture& p, uint64_t) override {
    if (options.format != VideoFormat::kApng) return;
    if (written) throw Failure("survey after the first frame");
    surveyed = true;
    SurveyColours(p);
    ++surveyed_frames;
  }

  void Finish() override {
    if (finished) return;
    finished = true;
    if (!open) throw Failure("no frame to write");
    if (surveyed && written != surveyed_frames)
      throw Failure("APNG: the frames differ from those surveyed (" + std::to_string(written) + " against " +
                    std::to_string(surveyed_frames) + ")");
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

}  // namespace

VideoEncoder* NewFfmpegEncoder(OutputFile& out, const VideoOptions& options) { return new FfmpegEncoder(out, options); }

}  // namespace flicpack
