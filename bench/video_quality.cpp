// How close a lossy export (MP4, lossy WebM) is to what the player shows: the video decoded
// with FFmpeg's libraries, each frame held against the PNG frame of `flicpack frames` it
// shows, enlarged with nearest neighbour to the video's size (as the export enlarges it),
// in RGB. Prints the file's size, the frames compared, the PSNR over all of them (from their
// summed squared error), the worst frame's and, for 4:2:0, the luma's alone (what the codec
// loses; the RGB figure also holds what 4:2:0 loses at the edges of colours).
//   video_quality VIDEO FRAMES_DIR
// FRAMES_DIR is what `flicpack frames ANIMATION -o FRAMES_DIR` wrote for the same animation
// (the picture alone, one pass). The export makes one longer frame of pictures that repeat,
// so a PNG the same as the one before it is passed over.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> luma;  // as stored, for 4:2:0 (else empty)
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "video_quality: %s\n", what.c_str());
  std::exit(1);
}

Rgb ToRgb(const AVFrame* f) {
  Rgb p;
  p.width = f->width;
  p.height = f->height;
  p.pixels.resize(size_t(p.width) * p.height * 3);
  auto format = AVPixelFormat(f->format);
  SwsContext* sws = sws_getContext(f->width, f->height, format, f->width, f->height, AV_PIX_FMT_RGB24,
                                   SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                   nullptr);
  if (!sws) Die("no conversion to RGB");
  if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV444P) {
    // As a browser shows it: the matrix and range the stream is tagged with.
    const int* table = sws_getCoefficients(f->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, table, f->color_range == AVCOL_RANGE_JPEG, table, 1, 0, 1 << 16, 1 << 16);
  }
  if (format == AV_PIX_FMT_YUV420P) {
    p.luma.resize(size_t(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
      std::memcpy(p.luma.data() + size_t(y) * p.width, f->data[0] + size_t(y) * f->linesize[0], size_t(p.width));
  }
  uint8_t* planes[1] = {p.pixels.data()};
  int strides[1] = {p.width * 3};
  sws_scale(sws, f->data, f->linesize, 0, f->height, planes, strides);
  sws_freeContext(sws);
  return p;
}

// Every frame of the file's first video stream, in order.
void Decode(const std::string& path, const std::function<void(const Rgb&)>& each) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) Die("cannot open " + path);
  if (avformat_find_stream_info(in, nullptr) < 0) Die("no streams in " + path);
  int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) Die("no video in " + path);
  const AVCodec* decoder = avcodec_find_decoder(in->streams[index]->codecpar->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, in->streams[index]->codecpar);
  codec->thread_count = 1;
  if (avcodec_open2(codec, decoder, nullptr) < 0) Die("no decoder for " + path);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) each(ToRgb(frame));
  };
  while (av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(codec, packet);
      drain();
    }
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: video_quality VIDEO FRAMES_DIR\n");
    return 2;
  }
  const std::string video = argv[1], dir = argv[2];
  // The player's pictures, repeats passed over.
  std::vector<Rgb> shown;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05d.png", i);
    struct stat st;
    if (stat((dir + name).c_str(), &st) != 0) break;
    Decode(dir + name, [&](const Rgb& p) {
      if (shown.empty() || shown.back().pixels != p.pixels) shown.push_back(p);
    });
  }
  if (shown.empty()) Die("no frames in " + dir);
  double squared = 0, samples = 0, worst = 1e9, luma_squared = 0, luma_samples = 0;
  size_t at = 0;
  Decode(video, [&](const Rgb& v) {
    if (at >= shown.size()) Die("the video has more frames than the player shows");
    const Rgb& s = shown[at++];
    if (v.width < s.width || v.height < s.height) Die("the video is smaller than the pictures");
    // The enlargement the export chose, whole multiples (padding, if any, left out).
    int sx = v.width / s.width, sy = v.height / s.height;
    double frame_squared = 0;
    for (int y = 0; y < s.height * sy; ++y) {
      const uint8_t* vl = v.pixels.data() + size_t(y) * v.width * 3;
      const uint8_t* sl = s.pixels.data() + size_t(y / sy) * s.width * 3;
      for (int x = 0; x < s.width * sx; ++x)
        for (int c = 0; c < 3; ++c) {
          double d = double(vl[x * 3 + c]) - sl[(x / sx) * 3 + c];
          frame_squared += d * d;
        }
    }
    if (!v.luma.empty()) {
      // Luma alone, against the picture's own in BT.709 and limited range as the export
      // converts it: what the codec lost, without what 4:2:0 loses at colour edges.
      for (int y = 0; y < s.height * sy; ++y)
        for (int x = 0; x < s.width * sx; ++x) {
          const uint8_t* c = s.pixels.data() + (size_t(y / sy) * s.width + size_t(x / sx)) * 3;
          double want = 16 + 219.0 / 255 * (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]);
          double d = v.luma[size_t(y) * v.width + size_t(x)] - want;
          luma_squared += d * d;
          luma_samples += 1;
        }
    }
    double n = double(s.width) * sx * s.height * sy * 3;
    squared += frame_squared;
    samples += n;
    double mse = frame_squared / n;
    worst = std::min(worst, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  });
  struct stat st;
  stat(video.c_str(), &st);
  double mse = squared / samples;
  std::printf("%s: %lld bytes, %zu frames (%zu shown), PSNR %.2f dB, worst frame %.2f dB", video.c_str(),
              static_cast<long long>(st.st_size), at, shown.size(),
              mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), worst);
  if (luma_samples) std::printf(", luma %.2f dB", 10 * std::log10(219.0 * 219.0 / (luma_squared / luma_samples)));
  std::printf("\n");
  return at == shown.size() ? 0 : 1;
}
