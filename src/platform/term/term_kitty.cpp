#include "platform/term/term_kitty.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "platform/term/term_zlib.h"

namespace flicrun {
namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Payload bytes an escape sequence, the protocol's largest chunk (a multiple of 4).
constexpr size_t kChunk = 4096;
constexpr size_t kKeptNames = 8;

}  // namespace

void AppendBase64(std::string& out, const uint8_t* data, size_t size) {
  const size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* p = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    *p++ = kBase64[v >> 18];
    *p++ = kBase64[(v >> 12) & 63];
    *p++ = kBase64[(v >> 6) & 63];
    *p++ = kBase64[v & 63];
  }
  if (i < size) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    *p++ = kBase64[v >> 18];
    *p++ = kBase64[(v >> 12) & 63];
    *p++ = i + 1 < size ? kBase64[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

KittyPainter::KittyPainter(KittyTransfer transfer) : transfer_(transfer) {
  if (transfer_ == KittyTransfer::kZlib && !Zlib::Get()) transfer_ = KittyTransfer::kRaw;
}

KittyPainter::~KittyPainter() {
  // What the terminal has not read by now it never will: nothing is left behind.
  for (const std::string& name : shared_names_) ::shm_unlink(name.c_str());
}

void KittyPainter::Area(const TermGrid& grid, int& width, int& height, bool& on_cells) const {
  // Pictures are placed to the pixel and leave the cursor where it is: the whole terminal.
  width = grid.cols * grid.cell_width;
  height = grid.rows * grid.cell_height;
  on_cells = false;
}

void KittyPainter::Delete(uint32_t id, std::string& out) const {
  out += "\x1b_Ga=d,d=I,q=2,i=";
  AppendDecimal(out, id);
  out += "\x1b\\";
}

void KittyPainter::Remove(std::string& out) {
  if (placed_) Delete(kImageId, out);
  for (int i = 1; i <= bands_; ++i) Delete(kImageId + uint32_t(i), out);
  placed_ = false;
  bands_ = 0;
  Forget();
}

bool KittyPainter::PutInSharedMemory(const std::vector<uint8_t>& rgb, std::string& name) {
  name = "/flicrun-" + std::to_string(::getpid()) + "-" + std::to_string(objects_++);
  int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, off_t(rgb.size())) == 0;
  if (ok) {
    void* map = ::mmap(nullptr, rgb.size(), PROT_WRITE, MAP_SHARED, fd, 0);
    ok = map != MAP_FAILED;
    if (ok) {
      std::copy(rgb.begin(), rgb.end(), static_cast<uint8_t*>(map));
      ::munmap(map, rgb.size());
    }
  }
  ::close(fd);
  if (!ok) {
    ::shm_unlink(name.c_str());
    return false;
  }
  // The terminal removes the object once it has read it; the last few are removed here
  // at the end in case it never did.
  if (shared_names_.size() == kKeptNames) shared_names_.erase(shared_names_.begin());
  shared_names_.push_back(name);
  return true;
}

void KittyPainter::SendImage(uint32_t id, int z, int width, int height, int top,
                             const std::vector<uint8_t>& rgb, const TermGrid& grid, std::string& out) {
  const int x = layout_.left, y = layout_.top + top;
  AppendCursorTo(out, y / grid.cell_height, x / grid.cell_width);
  out += "\x1b_Ga=T,f=24,q=2,C=1,p=1,i=";
  AppendDecimal(out, id);
  out += ",s=";
  AppendDecimal(out, uint32_t(width));
  out += ",v=";
  AppendDecimal(out, uint32_t(height));
  out += ",z=";
  AppendDecimal(out, uint32_t(z));
  if (x % grid.cell_width) {
    out += ",X=";
    AppendDecimal(out, uint32_t(x % grid.cell_width));
  }
  if (y % grid.cell_height) {
    out += ",Y=";
    AppendDecimal(out, uint32_t(y % grid.cell_height));
  }
  std::string name;
  if (transfer_ == KittyTransfer::kSharedMemory && PutInSharedMemory(rgb, name)) {
    out += ",t=s,S=";
    AppendDecimal(out, uint32_t(rgb.size()));
    out += ';';
    AppendBase64(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    out += "\x1b\\";
    return;
  }
  const uint8_t* data = rgb.data();
  size_t size = rgb.size();
  packed_.clear();
  if (transfer_ == KittyTransfer::kZlib && Zlib::Get()->Compress(data, size, packed_)) {
    out += ",o=z";
    data = reinterpret_cast<const uint8_t*>(packed_.data());
    size = packed_.size();
  }
  // Base64 in chunks: the first carries the keys, the others only whether more follow
  // (and, each of them, that the terminal is not to answer).
  const size_t raw_chunk = kChunk / 4 * 3;
  for (size_t at = 0; at < size || at == 0; at += raw_chunk) {
    const size_t n = std::min(raw_chunk, size - at);
    const bool more = at + n < size;
    if (at > 0) out += "\x1b_Gq=2,";
    else out += ',';
    out += more ? "m=1;" : "m=0;";
    AppendBase64(out, data + at, n);
    out += "\x1b\\";
    if (!more) break;
  }
}

void KittyPainter::Paint(const PixelBand& band, const std::vector<uint8_t>& rows, const TermGrid& grid,
                         std::string& out) {
  if (band.whole || !placed_ || bands_ >= kMostBands) {
    const std::vector<uint8_t>* all = &rows;
    if (!band.whole) {
      scaler_.Rows(*picture_, 0, layout_.height, whole_);
      all = &whole_;
    }
    // Sent again with the same id and placement, the picture replaces the one shown; the
    // bands over it go once it is there.
    SendImage(kImageId, 0, layout_.width, layout_.height, 0, *all, grid, out);
    for (int i = 1; i <= bands_; ++i) Delete(kImageId + uint32_t(i), out);
    placed_ = true;
    bands_ = 0;
    return;
  }
  ++bands_;
  SendImage(kImageId + uint32_t(bands_), bands_, layout_.width, band.end - band.first, band.first, rows,
            grid, out);
}

}  // namespace flicrun
