/*
 * Serves the image held by ImageDos as a file, whatever path is asked for. Each open gets its own
 * position but shares the bytes by reference, so the image must outlive the file.
 */
#include "emulated_pc.h"

#include <algorithm>
#include <cstring>

namespace flicpack {
namespace {

class ImageFile : public flicrun::DosFile {
 public:
  explicit ImageFile(const std::vector<uint8_t>& image) : image_(image) {}
  uint16_t Length(uint32_t& length) override {
    length = uint32_t(image_.size());
    return 0;
  }
  uint16_t Position(uint32_t& position) override {
    position = pos_;
    return 0;
  }
  uint16_t Seek(uint32_t position) override {
    pos_ = position;
    return 0;
  }
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override {
    uint64_t size = image_.size();
    // With 100 bytes, position 90 and count 20, got is 10; at or past the end it is 0, without an
    // error.
    got = pos_ >= size ? 0 : uint32_t(std::min<uint64_t>(count, size - pos_));
    if (got) std::memcpy(dest, image_.data() + pos_, got);
    pos_ += got;
    return 0;
  }

 private:
  const std::vector<uint8_t>& image_;
  uint32_t pos_ = 0;
};

}  // namespace

std::unique_ptr<flicrun::DosFile> ImageDos::OpenRead(const std::string&, uint16_t& error) {
  error = 0;
  return std::make_unique<ImageFile>(image);
}

}  // namespace flicpack
