// The export module's WebP: libwebp's animation encoder, lossless, which keeps only what
// changed from frame to frame. It is called here directly, not through FFmpeg's wrapper of
// it: the wrapper tells it no end time, and it then gives the last frame the average
// duration. Each frame starts at the sum of the times before it, in milliseconds.
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "services/files.h"
#include "write/video_encoder.h"

namespace flicpack {

using flicrun::Picture;

namespace {

class WebpEncoder : public VideoEncoder {
 public:
  WebpEncoder(OutputFile& out, const VideoOptions& options) : out_(out), options_(options) {}
  ~WebpEncoder() override {
    if (webp_) WebPAnimEncoderDelete(webp_);
  }

  void Add(const Picture& p, uint64_t ms) override {
    if (finished_) throw Failure("frame after the end");
    if (!webp_) Open(p);
    canvas_.Fill(p);
    Encode(clock_ms_);
    clock_ms_ += int64_t(ms);
  }

  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (!webp_) throw Failure("no frame to write");
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(webp_, nullptr, int(clock_ms_), nullptr) ||
        !WebPAnimEncoderAssemble(webp_, &data))
      throw Failure(std::string("WebP: the animation cannot be assembled: ") + WebPAnimEncoderGetError(webp_));
    try {
      out_.Write(data.bytes, data.size);
    } catch (...) {
      WebPDataClear(&data);
      throw;
    }
    WebPDataClear(&data);
    out_.Commit();
  }

 private:
  void Open(const Picture& p) {
    canvas_.Choose(p.width, p.height, options_, false, adjustment);
    WebPAnimEncoderOptions settings;
    if (!WebPAnimEncoderOptionsInit(&settings) || !WebPConfigInit(&config_))
      throw Failure("the installed libwebp does not match the one flicpack was built with");
    settings.anim_params.loop_count = int(std::min<uint32_t>(options_.loop, 65535));
    settings.allow_mixed = 0;
    config_.lossless = 1;
    config_.exact = 1;
    config_.quality = 75;  // in lossless mode: the effort spent on smaller files
    config_.method = 4;
    config_.thread_level = options_.threads == 1 ? 0 : 1;
    webp_ = WebPAnimEncoderNew(canvas_.width, canvas_.height, &settings);
    if (!webp_) throw std::bad_alloc();
  }

  void Encode(int64_t start) {
    const uint16_t width = canvas_.width, height = canvas_.height;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw Failure("libwebp: no picture");
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    bool imported;
    if (options_.transparent) {
      // The key colour's pixels of alpha 0, their colour kept (exact), all others opaque.
      const uint32_t key = *options_.transparent;
      rgba_.resize(size_t(width) * height * 4);
      for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
        const uint8_t* s = &canvas_.rgb[i * 3];
        std::memcpy(&rgba_[i * 4], s, 3);
        rgba_[i * 4 + 3] = (uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]) == key ? 0 : 255;
      }
      imported = WebPPictureImportRGBA(&picture, rgba_.data(), int(width) * 4);
    } else {
      imported = WebPPictureImportRGB(&picture, canvas_.rgb.data(), int(width) * 3);
    }
    bool added = imported && WebPAnimEncoderAdd(webp_, &picture, int(start), &config_);
    WebPPictureFree(&picture);
    if (!added) throw Failure(std::string("WebP: a frame cannot be encoded: ") + WebPAnimEncoderGetError(webp_));
  }

  OutputFile& out_;
  VideoOptions options_;
  VideoCanvas canvas_;
  WebPAnimEncoder* webp_ = nullptr;
  WebPConfig config_;
  std::vector<uint8_t> rgba_;  // with a transparent colour: the picture with alpha
  int64_t clock_ms_ = 0;
  bool finished_ = false;
};

}  // namespace

VideoEncoder* NewWebpEncoder(OutputFile& out, const VideoOptions& options) { return new WebpEncoder(out, options); }

}  // namespace flicpack
