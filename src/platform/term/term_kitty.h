// The kitty graphics protocol: pictures sent as pixels (3 bytes a pixel), base64 in
// chunks of escape sequences, zlib-compressed when zlib is there, or put in shared memory
// for a terminal on this machine that takes it.
//
// The whole picture is one image. A later frame that changes only some lines sends those
// lines as a band: another image placed over the first, higher up. Bands pile up in the
// terminal, so after a few of them, or when every line changed, the whole picture is sent
// again and the bands are deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/term/term_pixels.h"

namespace flicrun {

// Appends `size` bytes at `data` in base64.
void AppendBase64(std::string& out, const uint8_t* data, size_t size);

enum class KittyTransfer { kRaw, kZlib, kSharedMemory };

class KittyPainter : public PixelPainter {
 public:
  // kZlib falls back to kRaw where zlib cannot be loaded; kSharedMemory to the same where a
  // shared object cannot be made.
  explicit KittyPainter(KittyTransfer transfer);
  ~KittyPainter() override;
  void Remove(std::string& out) override;
  KittyTransfer Transfer() const { return transfer_; }

  static constexpr uint32_t kImageId = 0x464C43;  // the whole picture; bands follow it
  static constexpr int kMostBands = 24;

 protected:
  void Area(const TermGrid& grid, int& width, int& height, bool& on_cells) const override;
  void Paint(const PixelBand& band, const std::vector<uint8_t>& rows, const TermGrid& grid,
             std::string& out) override;

 private:
  void SendImage(uint32_t id, int z, int width, int height, int top, const std::vector<uint8_t>& rgb,
                 const TermGrid& grid, std::string& out);
  bool PutInSharedMemory(const std::vector<uint8_t>& rgb, std::string& name);
  void Delete(uint32_t id, std::string& out) const;

  KittyTransfer transfer_;
  int bands_ = 0;       // band images over the whole picture now
  bool placed_ = false;  // the whole picture is on the terminal
  std::vector<uint8_t> whole_;
  std::string packed_;
  uint32_t objects_ = 0;                  // shared objects made so far
  std::vector<std::string> shared_names_;  // the last few, removed at the end if unread
};

}  // namespace flicrun
