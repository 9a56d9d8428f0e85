/*
 * Makes a web page that carries its own animation, by putting three texts in place of three
 * markers in a template. WriteHtmlPage runs the steps in order: it tries the options on an
 * emulated machine, reads the template, composes the whole page in memory and only then opens the
 * output, so a failure before that leaves the output path untouched. The template's path is chosen
 * apart from this, by WebPlayerOrDefault.
 */
#include "write/html_page.h"

#include <unistd.h>

#include <algorithm>

#include "platform/web/web_dos.h"
#include "run/run.h"
#include "services/cli.h"
#include "emulated/emulated_pc.h"
#include "services/files.h"
#include "startup/options.h"

namespace flicpack {
namespace {

constexpr std::string_view kTitleMarker = "@FLICRUN_TITLE@";
constexpr std::string_view kOptionsMarker = "@FLICRUN_OPTIONS@";
constexpr std::string_view kAnimationMarker = "@FLICRUN_ANIMATION@";
constexpr const char* kPageName = "flicrun-web.html";

// An empty path counts as not readable.
bool Readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string Base64(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for every three bytes begun: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits from the top: "Man" is 0x4D616E, which
    // gives 19, 22, 5, 46, or "TWFu".
    uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[v >> 12 & 63];
    out += kDigits[v >> 6 & 63];
    out += kDigits[v & 63];
  }
  // One byte left gives two digits and "==", two give three digits and one "=". The missing bits
  // are zero: a lone 0xFF becomes "/w==".
  if (size_t left = bytes.size() - i) {
    uint32_t v = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[v >> 12 & 63];
    out += left == 2 ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Text for an element's content: nothing in it can be taken for markup.
std::string EscapeText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters, line breaks and tabs among them, are dropped. The cast keeps the
        // bytes of UTF-8 text from 0x80 up, which a signed char would make negative.
        if (uint8_t(c) >= 0x20 && c != 0x7F) out += c;
        break;
    }
  }
  return out;
}

// The page's title: the output's name without its directory and its extension.
std::string TitleOf(const std::string& output) {
  std::string name = BaseNameOf(output);
  size_t dot = name.find_last_of('.');
  // A dot in first place is no extension: ".html" stays whole, while "a.b.html" becomes "a.b".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "flicrun" : name;
}

}  // namespace

std::string DefaultWebPlayer() {
  std::string self = SelfPath();
  if (!self.empty()) {
    std::string dir = DirectoryOf(self);
    for (const std::string& path : {dir + "/" + kPageName, dir + "/../share/flicrun/" + kPageName})
      if (Readable(path)) return path;
  }
#if defined(FLICPACK_BUILT_WEB_PLAYER) && defined(FLICPACK_BUILT_FLICPACK)
  // The build tree's page is taken only when the running program is the build tree's own, so a
  // copy elsewhere goes on to the installed page.
  if (!self.empty() && SameFile(self, FLICPACK_BUILT_FLICPACK) && Readable(FLICPACK_BUILT_WEB_PLAYER))
    return FLICPACK_BUILT_WEB_PLAYER;
#endif
#ifdef FLICPACK_INSTALLED_WEB_PLAYER
  if (Readable(FLICPACK_INSTALLED_WEB_PLAYER)) return FLICPACK_INSTALLED_WEB_PLAYER;
#endif
  return {};
}

// A named path is returned unchecked; whether it can be read shows when the template is read.
std::string WebPlayerOrDefault(const std::string& named) {
  if (!named.empty()) return named;
  std::string found = DefaultWebPlayer();
  if (found.empty())
    throw Failure(std::string("no web player found: ") + kPageName +
                  " is built with flicpack when emscripten is installed (Debian: apt-get "
                  "install emscripten, then build again); or name one with --player");
  return found;
}

std::string ComposePage(std::string_view page_template, std::span<const uint8_t> animation,
                        std::string_view options, std::string_view title) {
  struct Fill {
    std::string_view marker;
    std::string text;
    // The marker's place in the template, not in the page being made.
    size_t at = 0;
  };
  Fill fills[] = {
      {kTitleMarker, EscapeText(title)},
      {kOptionsMarker, Base64(std::span(reinterpret_cast<const uint8_t*>(options.data()), options.size()))},
      {kAnimationMarker, Base64(animation)},
  };
  size_t size = page_template.size();
  for (Fill& f : fills) {
    f.at = page_template.find(f.marker);
    // The second search starts one past the first hit, so a marker that is missing and one that
    // stands twice are both refused.
    if (f.at == std::string_view::npos || page_template.find(f.marker, f.at + 1) != std::string_view::npos)
      throw Failure("not a web player page template (it must hold " + std::string(f.marker) + " once)");
    size += f.text.size();
  }
  // The template may hold the markers in any order, but the loop below copies forward only and
  // needs them by position.
  std::sort(std::begin(fills), std::end(fills), [](const Fill& a, const Fill& b) { return a.at < b.at; });
  std::string page;
  page.reserve(size);
  size_t from = 0;
  // Each turn copies the template from the end of the last marker up to this one, then the text.
  // The filled-in text is never searched, so a title that happens to contain a marker does no
  // harm.
  for (const Fill& f : fills) {
    page.append(page_template.substr(from, f.at - from));
    page += f.text;
    from = f.at + f.marker.size();
  }
  page.append(page_template.substr(from));
  return page;
}

void CheckPageOptions(std::string_view options) {
  // The page's player reads them as the player reads its command line, on a machine of its
  // own; what it says of them is what the page would show instead of the animation.
  EmulatedPc pc;
  pc.dos.args = flicrun::SplitPageCommandLine(options);
  flicrun::Run run(pc.platform);
  // Reading the options may end the player's program, which arrives here as an exception. That
  // alone decides nothing: the options are refused only if something was printed on the console.
  try {
    flicrun::ReadOptions(run);
  } catch (const flicrun::ProgramEnd&) {
  }
  std::string said = pc.console.Output();
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  // Breaks inside the message become spaces, one for each character, so that the error stays on
  // one line.
  for (char& c : said)
    if (c == '\r' || c == '\n') c = ' ';
  if (!said.empty())
    throw UsageError("--options \"" + std::string(options) + "\": the page's player would stop on them (\"" +
                     said + "\")");
}

void WriteHtmlPage(const std::string& template_path, std::span<const uint8_t> animation,
                   const std::string& options, const std::string& output) {
  CheckPageOptions(options);
  std::vector<uint8_t> bytes = ReadWholeFile(template_path);
  std::string page = ComposePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 animation, options, TitleOf(output));
  AtomicFile out(output);
  out.Write(page.data(), page.size());
  out.Commit();
}

}  // namespace flicpack
