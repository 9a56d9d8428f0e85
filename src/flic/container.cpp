/*
 * Recognises a player program with an animation attached, and builds such files. LocateAnimation
 * reads the last four bytes as an offset and accepts it only if it lies past the program's own
 * bytes, as measured from the ELF or PE headers, or points at a flic header. ComposeSelfPlaying
 * writes the same layout but does not strip an animation the player already carries. To replace
 * one, pass it the result of PlayerProgram.
 */
#include "flic/container.h"

#include <algorithm>
#include <cstring>

#include "flic/error.h"

namespace flicpack {
namespace {

bool IsElf(std::span<const uint8_t> f) {
  // 64 bytes is the size of the larger, 64-bit ELF header, so callers can read its fixed fields
  // without further checks. The literal is split because "\x7fE" would be read as one longer hex
  // escape.
  return f.size() >= 64 && std::memcmp(f.data(), "\x7f" "ELF", 4) == 0;
}

// Bytes of an ELF file that belong to the program: its headers, segments and section
// table. What follows them was appended.
uint64_t ElfExtent(std::span<const uint8_t> f) {
  const uint8_t* p = f.data();
  bool wide = p[4] == 2;
  // A field that runs past the end of the file reads as 0 and so does not raise the extent.
  auto u16 = [&](size_t at) -> uint64_t { return at + 2 <= f.size() ? LoadWord(p + at) : 0; };
  auto u32 = [&](size_t at) -> uint64_t { return at + 4 <= f.size() ? LoadLong(p + at) : 0; };
  auto u64 = [&](size_t at) -> uint64_t { return u32(at) | u32(at + 4) << 32; };
  uint64_t phoff = wide ? u64(32) : u32(28), shoff = wide ? u64(40) : u32(32);
  uint64_t phentsize = u16(wide ? 54 : 42), phnum = u16(wide ? 56 : 44);
  uint64_t shentsize = u16(wide ? 58 : 46), shnum = u16(wide ? 60 : 48);
  // The extent is the furthest end of any part. A program header table at 64 with 10 entries of 56
  // bytes ends at 624.
  uint64_t extent = std::max<uint64_t>(wide ? 64 : 52, phoff + phentsize * phnum);
  extent = std::max(extent, shoff + shentsize * shnum);
  for (uint64_t i = 0; i < phnum && phoff + (i + 1) * phentsize <= f.size(); ++i) {
    size_t e = size_t(phoff + i * phentsize);
    uint64_t off = wide ? u64(e + 8) : u32(e + 4), filesz = wide ? u64(e + 32) : u32(e + 16);
    // The size in the file counts here, not the size in memory, since zero-filled data takes no
    // file bytes.
    extent = std::max(extent, off + filesz);
  }
  return extent;
}

bool IsPe(std::span<const uint8_t> f) {
  if (f.size() < 64 || f[0] != 'M' || f[1] != 'Z') return false;
  const uint64_t pe = LoadLong(f.data() + 60);
  // The 24 bytes are the signature and the COFF header, which puts the fields PeExtent reads at pe
  // + 6 and pe + 20 inside the file.
  return pe + 24 <= f.size() && std::memcmp(f.data() + pe, "PE\0\0", 4) == 0;
}

// Bytes of a PE file that belong to the program: its headers and the sections' data, as
// the loader maps them. What follows them was appended, and the loader never reads it.
uint64_t PeExtent(std::span<const uint8_t> f) {
  const uint8_t* p = f.data();
  const uint64_t pe = LoadLong(p + 60);
  const uint64_t sections = LoadWord(p + pe + 6), optional_size = LoadWord(p + pe + 20);
  const uint64_t optional = pe + 24, table = optional + optional_size;
  uint64_t extent = table + sections * 40;
  if (optional + 64 <= f.size()) extent = std::max<uint64_t>(extent, LoadLong(p + optional + 60));
  for (uint64_t i = 0; i < sections && table + (i + 1) * 40 <= f.size(); ++i) {
    const uint8_t* section = p + table + i * 40;
    const uint64_t raw_size = LoadLong(section + 16), raw_at = LoadLong(section + 20);
    // A section without file data, such as one for uninitialised variables, has no meaningful
    // position and is passed over.
    if (raw_size) extent = std::max(extent, raw_at + raw_size);
  }
  return extent;
}

bool FlicMagicAt(std::span<const uint8_t> f, size_t at) {
  if (at + 128 > f.size()) return false;
  uint16_t magic = LoadWord(f.data() + at + 4);
  return magic == kFliMagic || magic == kFlcMagic;
}

}  // namespace

bool IsProgram(std::span<const uint8_t> file) { return IsElf(file) || IsPe(file); }

std::string ProgramSystem(std::span<const uint8_t> f) {
  if (IsElf(f) && f[4] == 2 && f[5] == 1) {  // 64-bit, little-endian
    switch (LoadWord(f.data() + 18)) {
      case 62: return "linux-x86_64";   // EM_X86_64
      case 183: return "linux-arm64";   // EM_AARCH64
      default: return "";
    }
  }
  if (IsPe(f) && LoadWord(f.data() + LoadLong(f.data() + 60) + 4) == 0x8664) return "windows-x86_64";
  return "";
}

Located LocateAnimation(std::span<const uint8_t> f) {
  Located plain{false, 0, f.size()};
  // A file this short has no trailer, and the subtraction below would wrap.
  if (f.size() < 4) return plain;
  size_t end = f.size() - 4;
  size_t header = LoadLong(f.data() + end);
  bool trailer_inside = header < end;
  if (IsElf(f) || IsPe(f)) {
    // A 1000-byte program with a 500-byte animation makes a 1504-byte file: end is 1500 and the
    // trailer says 1000, so the animation is the 500 bytes between them.
    if (trailer_inside && header >= (IsElf(f) ? ElfExtent(f) : PeExtent(f)))
      return {true, header, end - header};
    return plain;
  }
  // This must come before the trailer test, or the last four bytes of a plain flic could be
  // mistaken for an offset.
  if (FlicMagicAt(f, 0)) return plain;
  if (trailer_inside && header > 0 && FlicMagicAt(f.first(end), header))
    return {true, header, end - header};
  return plain;
}

std::span<const uint8_t> PlayerProgram(std::span<const uint8_t> player) {
  Located at = LocateAnimation(player);
  // self_playing can also be set for a file that does not start as a program, and such a file is
  // returned whole.
  if (at.self_playing && IsProgram(player)) return player.first(at.offset);
  return player;
}

std::vector<uint8_t> ComposeSelfPlaying(std::span<const uint8_t> player,
                                        std::span<const uint8_t> animation) {
  if (uint64_t(player.size()) + animation.size() + 4 > 0xFFFFFFFFull)
    throw Failure("the player and the animation together exceed 4 GiB, which the trailer cannot address");
  std::vector<uint8_t> out;
  out.reserve(player.size() + animation.size() + 4);
  out.insert(out.end(), player.begin(), player.end());
  out.insert(out.end(), animation.begin(), animation.end());
  uint32_t offset = uint32_t(player.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(offset >> (8 * i)));
  return out;
}

}  // namespace flicpack
