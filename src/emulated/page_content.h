// The self-playing web page that `flicpack make --html` writes, read back: the animation
// it holds and the options it plays with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flicpack {

// What a page made by `make --html` holds: the animation and the options it plays with.
struct PageContent {
  std::vector<uint8_t> animation;
  std::string options;
};

// The content of a page the web player's template made, or nothing when `file` is no such
// page. Fails on such a page whose data is damaged.
std::optional<PageContent> ReadPage(std::span<const uint8_t> file);

}  // namespace flicpack
