#include "emulated/page_content.h"

#include <string_view>

#include "flic/error.h"

namespace flicpack {
namespace {

// Base64 back to bytes; white space is skipped. Nothing on any other character, or on a
// length no encoder writes.
std::optional<std::vector<uint8_t>> FromBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int have = 0, padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    else return std::nullopt;
    if (padding) return std::nullopt;  // data after the padding
    bits = bits << 6 | uint32_t(v);
    if (++have == 4) {
      out.push_back(uint8_t(bits >> 16));
      out.push_back(uint8_t(bits >> 8));
      out.push_back(uint8_t(bits));
      bits = 0;
      have = 0;
    }
  }
  if (have == 1 || padding > 2 || (padding && have + padding != 4)) return std::nullopt;
  if (have == 2) out.push_back(uint8_t(bits >> 4));
  if (have == 3) {
    out.push_back(uint8_t(bits >> 10));
    out.push_back(uint8_t(bits >> 2));
  }
  return out;
}

// The text of the element with the given id, up to its end tag; nothing when there is none.
std::optional<std::string_view> ElementText(std::string_view page, std::string_view id) {
  const std::string open = "id=\"" + std::string(id) + "\">";
  const size_t at = page.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + open.size();
  const size_t end = page.find("</script>", from);
  if (end == std::string_view::npos) return std::nullopt;
  return page.substr(from, end - from);
}

}  // namespace

std::optional<PageContent> ReadPage(std::span<const uint8_t> file) {
  const std::string_view page(reinterpret_cast<const char*>(file.data()), file.size());
  // Markup holding the web player's two data elements; a flic or a program begins otherwise.
  const size_t start = page.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos || page[start] != '<') return std::nullopt;
  std::optional<std::string_view> animation = ElementText(page, "flicrun-animation");
  std::optional<std::string_view> options = ElementText(page, "flicrun-options");
  if (!animation || !options) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = FromBase64(*animation);
  std::optional<std::vector<uint8_t>> said = FromBase64(*options);
  if (!bytes || !said) throw Failure("a web page of flicpack's whose animation data is damaged (not base64)");
  return PageContent{std::move(*bytes), std::string(said->begin(), said->end())};
}

}  // namespace flicpack
