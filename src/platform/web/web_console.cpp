#include "platform/web/web_console.h"

namespace flicrun {

WebConsole::WebConsole(const PcDisplay& display, WebPage& page)
    : display_(display), page_(page) {
  last_yield_ = page_.Now();
}

void WebConsole::Write(std::string_view text) {
  text_.Write(text);
  if (display_.InTextMode()) page_.ShowText(text_);
}

void WebConsole::ModeSet() {
  if (display_.InTextMode()) {
    text_.Clear();
    dirty_ = false;
    page_.ShowText(text_);
  } else {
    // The new mode is shown with the first frame drawn in it.
    dirty_ = true;
    have_presented_ = false;
  }
}

void WebConsole::Present() {
  const uint16_t width = display_.Width(), height = display_.Height();
  dirty_ = false;
  if (width == 0 || height == 0) return;
  pixels_.resize(size_t(width) * height);
  display_.SnapshotXrgb(reinterpret_cast<uint8_t*>(pixels_.data()), size_t(width) * 4);
  // 0x00RRGGBB words to the canvas's bytes R, G, B, A (little-endian words 0xAABBGGRR).
  for (uint32_t& p : pixels_)
    p = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
  page_.ShowPicture(reinterpret_cast<const uint8_t*>(pixels_.data()), width, height);
  ++pictures_shown_;
  have_presented_ = true;
  last_present_ = page_.Now();
}

bool WebConsole::KeyPressed() {
  if (!in_poll_) {
    // A new poll: the player has drawn a frame.
    if (!display_.InTextMode()) dirty_ = true;
    const double now = page_.LastNow();
    if (dirty_ && (!have_presented_ || now - last_present_ >= kRefreshMs)) Present();
    if (now - last_yield_ >= kRefreshMs) {
      page_.Sleep(0);
      last_yield_ = page_.Now();
    }
  }
  in_poll_ = page_.KeyWaiting();
  return in_poll_;
}

void WebConsole::Idle(uint32_t milliseconds) {
  // The frame being waited for is complete: show it now, before the wait, so that it is
  // on the screen at the next refresh.
  if (dirty_) Present();
  page_.Sleep(milliseconds);
  last_yield_ = page_.Now();
}

void WebConsole::Finish() { page_.ShowText(text_); }

}  // namespace flicrun
