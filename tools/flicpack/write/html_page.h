// `flicpack make --html`: the self-playing web page. The web player's page template (built
// with emscripten beside the native player) gets the animation as base64 data, the options
// it plays with when the page's address names none, and a title.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulated/page_content.h"

namespace flicpack {

// The page template used when none is named: flicrun-web.html beside this executable or in
// ../share/flicrun from it, then the one built with it (when this is the build tree's
// flicpack), then the installed one. Empty when there is none.
std::string DefaultWebPlayer();

// The page: `page_template` with the title (escaped as text), the options and the
// animation (both base64) in place of its markers. Fails on a template that does not hold
// each marker exactly once.
std::string ComposePage(std::string_view page_template, std::span<const uint8_t> animation,
                        std::string_view options, std::string_view title);

// The template named, or the default one; fails with how to get one when there is none.
std::string WebPlayerOrDefault(const std::string& named);

// Fails (as a usage error) on options the page's player would stop on, with what it says.
void CheckPageOptions(std::string_view options);

// Writes the page for `animation` to `output`, from the template at `template_path`, once
// its options are checked.
void WriteHtmlPage(const std::string& template_path, std::span<const uint8_t> animation,
                   const std::string& options, const std::string& output);

}  // namespace flicpack
