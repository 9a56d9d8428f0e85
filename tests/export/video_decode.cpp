/*
 * Reads exported files back into plain RGB pictures with their times, so that tests can compare
 * them with what was meant to be written. DecodeVideo goes through FFmpeg and turns each decoded
 * frame into RGB with ToRgb, while DecodeWebp takes composed canvases from libwebp's animation
 * decoder. StoredRectangles decodes no pixels: it reports the area each frame covers in the file.
 * Errors from the libraries that the code checks for end in Fail, which throws.
 */
#include "video_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#include <webp/demux.h>

#include <cstring>
#include <stdexcept>

#include "support/process.h"

namespace flicrun::testing {
namespace {

// Throws a runtime_error and never returns, so callers need no path after it. A nonzero `code` is
// an FFmpeg error whose text is appended; 0 leaves the message as given.
[[noreturn]] void Fail(const std::string& what, int code = 0) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (code) av_strerror(code, text, sizeof text);
  throw std::runtime_error(what + (code ? std::string(": ") + text : ""));
}

// The decoded frame as RGB: the exact layouts pixel by pixel, 4:2:0 through swscale with
// the colour matrix the stream is tagged with. `see_through` counts the pixels whose alpha
// is not full.
Picture ToRgb(const AVFrame* f, size_t& see_through, std::vector<uint8_t>& alpha) {
  // Both outputs are reset first, so nothing carries over from an earlier frame. The swscale path
  // returns with them still 0 and empty.
  see_through = 0;
  alpha.clear();
  Picture p;
  p.width = uint16_t(f->width);
  p.height = uint16_t(f->height);
  p.rgb.resize(size_t(p.width) * p.height * 3);
  auto format = AVPixelFormat(f->format);
  bool exact = format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_PAL8 ||
               format == AV_PIX_FMT_BGR0 || format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_GBRP;
  if (!exact) {
    // Source and target have the same size, so swscale changes only the pixel layout and the
    // chroma resolution, not the geometry.
    SwsContext* sws = sws_getContext(f->width, f->height, format, f->width, f->height,
                                     AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND |
                                     SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!sws) Fail(std::string("no conversion from ") + av_get_pix_fmt_name(format));
    // A stream with any other tag, or with none, is converted with the BT.601 matrix.
    int matrix = f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int* table = sws_getCoefficients(matrix);
    // The source counts as full range only when tagged so; the RGB side is full range. Brightness
    // 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point, leaves the
    // colours unadjusted.
    sws_setColorspaceDetails(sws, table, f->color_range == AVCOL_RANGE_JPEG, table, 1, 0,
                             1 << 16, 1 << 16);
    uint8_t* planes[1] = {p.rgb.data()};
    int strides[1] = {int(p.width) * 3};
    sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
    sws_freeContext(sws);
    return p;
  }
  if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_PAL8 || format == AV_PIX_FMT_BGRA)
    alpha.assign(size_t(p.width) * p.height, 255);
  for (int y = 0; y < f->height; ++y) {
    uint8_t* d = p.rgb.data() + size_t(y) * p.width * 3;
    // Rows are found by `linesize`, because FFmpeg may pad them beyond the pixels; stepping by the
    // width would skew the picture.
    const uint8_t* s0 = f->data[0] + size_t(y) * f->linesize[0];
    // Null for the layouts without alpha, whose vector stayed empty; the default case below tests
    // for it.
    uint8_t* a = alpha.empty() ? nullptr : alpha.data() + size_t(y) * p.width;
    for (int x = 0; x < f->width; ++x, d += 3) {
      switch (format) {
        case AV_PIX_FMT_RGB24: d[0] = s0[x * 3], d[1] = s0[x * 3 + 1], d[2] = s0[x * 3 + 2]; break;
        case AV_PIX_FMT_RGBA:
          d[0] = s0[x * 4], d[1] = s0[x * 4 + 1], d[2] = s0[x * 4 + 2];
          see_through += s0[x * 4 + 3] != 255;
          a[x] = s0[x * 4 + 3];
          break;
        case AV_PIX_FMT_PAL8: {
          uint32_t c;  // 0xAARRGGBB in the machine's order
          // The palette lies in the second plane, four bytes an entry, and the pixel is an index
          // into it. An entry of 0xFF102030 gives red 16, green 32, blue 48 and alpha 255.
          std::memcpy(&c, f->data[1] + size_t(s0[x]) * 4, 4);
          d[0] = uint8_t(c >> 16), d[1] = uint8_t(c >> 8), d[2] = uint8_t(c);
          see_through += c >> 24 != 255;
          a[x] = uint8_t(c >> 24);
          break;
        }
        case AV_PIX_FMT_GBRP:
          // The planes come in the order green, blue, red, each with its own line size, so red is
          // read from the third and green from the first.
          d[0] = f->data[2][size_t(y) * f->linesize[2] + x];
          d[1] = s0[x];
          d[2] = f->data[1][size_t(y) * f->linesize[1] + x];
          break;
        default:  // BGR0, BGRA
          d[0] = s0[x * 4 + 2], d[1] = s0[x * 4 + 1], d[2] = s0[x * 4];
          // The fourth byte of BGR0 is padding and says nothing about alpha, so only BGRA is
          // counted.
          see_through += format == AV_PIX_FMT_BGRA && s0[x * 4 + 3] != 255;
          if (a) a[x] = s0[x * 4 + 3];
          break;
      }
    }
  }
  return p;
}

}  // namespace

DecodedVideo DecodeVideo(const std::string& path) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* in = nullptr;
  int r = avformat_open_input(&in, path.c_str(), nullptr, nullptr);
  if (r < 0) Fail(path + ": does not open", r);
  // Frees the FFmpeg objects on return and when Fail throws. It is built only after the file has
  // opened; `codec` stays null until allocated, which avcodec_free_context accepts.
  struct Closer {
    AVFormatContext*& in;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    ~Closer() {
      av_frame_free(&frame);
      av_packet_free(&packet);
      avcodec_free_context(&codec);
      avformat_close_input(&in);
    }
  } c{in};
  if ((r = avformat_find_stream_info(in, nullptr)) < 0) Fail(path + ": no stream info", r);
  int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) Fail(path + ": no video stream", index);
  AVStream* st = in->streams[index];
  const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
  if (!decoder) Fail(path + ": no decoder");
  c.codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(c.codec, st->codecpar);
  // Tells the decoder the unit of the packets' timestamps.
  c.codec->pkt_timebase = st->time_base;
  if ((r = avcodec_open2(c.codec, decoder, nullptr)) < 0) Fail(path + ": decoder", r);

  DecodedVideo v;
  v.codec = decoder->name;
  v.pixel_format = av_get_pix_fmt_name(AVPixelFormat(st->codecpar->format));
  // The container's (Matroska keeps it as a display size), else the stream's.
  AVRational sar = st->sample_aspect_ratio.num ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
  // A numerator of 0 is FFmpeg's way of saying the ratio is unknown.
  v.sar_num = sar.num;
  v.sar_den = sar.den;
  AVRational ms{1, 1000};
  // Takes out every frame the decoder has ready, since one packet may yield none or several.
  // EAGAIN means it wants another packet, EOF that it has been drained; neither is an error.
  auto take = [&] {
    for (;;) {
      int got = avcodec_receive_frame(c.codec, c.frame);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) Fail(path + ": decoding", got);
      DecodedFrame f;
      f.picture = ToRgb(c.frame, f.see_through, f.alpha);
      // Timestamps are in the stream's time base: at 1/90000, a value of 3000 becomes 33 ms.
      f.start_ms = av_rescale_q(c.frame->best_effort_timestamp, st->time_base, ms);
      f.duration_ms = av_rescale_q(c.frame->pkt_duration, st->time_base, ms);
      v.frames.push_back(std::move(f));
    }
  };
  while ((r = av_read_frame(in, c.packet)) >= 0) {
    if (c.packet->stream_index == index && (r = avcodec_send_packet(c.codec, c.packet)) < 0)
      Fail(path + ": packet", r);
    // The packet is reused for the next read, so its data is released here, also when it belonged
    // to another stream and was not decoded.
    av_packet_unref(c.packet);
    take();
  }
  // A null packet puts the decoder into draining, so that frames it still holds back, for
  // reordering for instance, come out in the last take().
  avcodec_send_packet(c.codec, nullptr);
  take();
  // Durations from the starts; the last one as the packet gave it, else as far as the
  // container says the stream lasts.
  for (size_t i = 0; i + 1 < v.frames.size(); ++i)
    v.frames[i].duration_ms = v.frames[i + 1].start_ms - v.frames[i].start_ms;
  // The container's duration is in microseconds: 1,000,000 becomes 1000 ms, and a last frame
  // starting at 900 ms then gets 100 ms.
  if (!v.frames.empty() && v.frames.back().duration_ms <= 0 && in->duration > 0)
    v.frames.back().duration_ms =
        av_rescale_q(in->duration, AV_TIME_BASE_Q, ms) - v.frames.back().start_ms;
  return v;
}

// Lists the rectangles in file order. The name alone picks the format: a lower-case ".webp" goes
// to the demuxer, anything else is walked as PNG chunks. A PNG without fcTL chunks gives an empty
// list.
std::vector<StoredRect> StoredRectangles(const std::string& path) {
  std::vector<uint8_t> bytes = Load(path);
  std::vector<StoredRect> rects;
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".webp") == 0) {
    // The demuxer reads from this memory without copying it, so `bytes` has to outlive it.
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) Fail(path + ": not a WebP");
    WebPIterator it;
    // Frame numbers start at 1 here; 0 would ask for the last frame.
    if (WebPDemuxGetFrame(demux, 1, &it)) {
      do rects.push_back({uint32_t(it.x_offset), uint32_t(it.y_offset), uint32_t(it.width), uint32_t(it.height)});
      while (WebPDemuxNextFrame(&it));
      WebPDemuxReleaseIterator(&it);
    }
    WebPDemuxDelete(demux);
    return rects;
  }
  // PNG chunks after the 8-byte signature: length, type, data, CRC; fcTL holds the
  // sequence number, then width, height, x and y, big-endian.
  auto word = [&](size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  // The condition guarantees the 8 bytes of length and type that are read before the chunk's full
  // size is known.
  for (size_t at = 8; at + 8 <= bytes.size();) {
    uint32_t length = word(at);
    // The 12 bytes around the data are length, type and CRC. A chunk running past the end of the
    // file stops the walk and keeps the rectangles found so far.
    if (at + 12 + length > bytes.size()) break;
    if (std::memcmp(&bytes[at + 4], "fcTL", 4) == 0 && length >= 20)
      rects.push_back({word(at + 20), word(at + 24), word(at + 12), word(at + 16)});
    at += 12 + size_t(length);
  }
  return rects;
}

// Each frame comes back as the whole canvas after blending and disposal, not as the smaller
// rectangle that may be stored.
DecodedVideo DecodeWebp(const std::string& path) {
  std::vector<uint8_t> bytes = Load(path);
  WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  // This mode is not premultiplied, so colours keep their stored values where alpha is below 255.
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) Fail(path + ": not an animated WebP");
  WebPAnimInfo info;
  WebPAnimDecoderGetInfo(decoder, &info);
  DecodedVideo v;
  v.codec = "libwebp";
  // In WebP a count of 0 means looping forever.
  v.loop = int(info.loop_count);
  int previous = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    // The buffer will belong to the decoder and be overwritten by the next frame, which is why the
    // pixels are copied out below.
    uint8_t* rgba = nullptr;
    int timestamp = 0;  // when the frame ends
    if (!WebPAnimDecoderGetNext(decoder, &rgba, &timestamp)) {
      // Fail throws and nothing else owns the decoder, so it is deleted first.
      WebPAnimDecoderDelete(decoder);
      Fail(path + ": frame " + std::to_string(v.frames.size()) + " does not decode");
    }
    DecodedFrame f;
    f.picture.width = uint16_t(info.canvas_width);
    f.picture.height = uint16_t(info.canvas_height);
    size_t pixels = size_t(info.canvas_width) * info.canvas_height;
    f.picture.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
      for (int k = 0; k < 3; ++k) f.picture.rgb[i * 3 + k] = rgba[i * 4 + k];
      f.see_through += rgba[i * 4 + 3] != 255;
      f.alpha.push_back(rgba[i * 4 + 3]);
    }
    // Only end times are given, so each frame starts where the one before ended: ends of 100 and
    // 250 give starts of 0 and 100 and durations of 100 and 150.
    f.start_ms = previous;
    f.duration_ms = timestamp - previous;
    previous = timestamp;
    v.frames.push_back(std::move(f));
  }
  WebPAnimDecoderDelete(decoder);
  return v;
}

}  // namespace flicrun::testing
