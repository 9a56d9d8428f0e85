#include "platform/term/term_zlib.h"

#include <dlfcn.h>

namespace flicrun {

const Zlib* Zlib::Get() {
  static const Zlib* const loaded = []() -> const Zlib* {
    void* handle = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static Zlib zlib;
    zlib.compress2_ = reinterpret_cast<CompressFn>(::dlsym(handle, "compress2"));
    zlib.compress_bound_ = reinterpret_cast<BoundFn>(::dlsym(handle, "compressBound"));
    if (!zlib.compress2_ || !zlib.compress_bound_) return nullptr;
    return &zlib;
  }();
  return loaded;
}

bool Zlib::Compress(const uint8_t* data, size_t size, std::string& out) const {
  const size_t start = out.size();
  unsigned long length = compress_bound_(size);
  out.resize(start + length);
  // The fastest level: a frame must be out before the next is due, and the pictures
  // (runs of one colour, lines repeated by the scaling) compress well at any level.
  if (compress2_(reinterpret_cast<uint8_t*>(out.data() + start), &length, data, size, 1) != 0) {
    out.resize(start);
    return false;
  }
  out.resize(start + length);
  return true;
}

}  // namespace flicrun
