/*
 * Turns the numbers of an Analysis into short English phrases for messages. Format builds the
 * composed strings, and MissingFrames joins the wording of FrameName and Bytes into one sentence,
 * while fixed names come back as string literals that nobody has to free. No function keeps state
 * between calls or changes the Analysis.
 */
#include "emulated/description_words.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "flic/format.h"

namespace flicpack::words {

using flicrun::flic::kFlcMagic;
using flicrun::flic::kFliMagic;

std::string Format(const char* fmt, ...) {
  // Longer text is cut to 1023 characters, without an error.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Bytes(uint64_t n) { return Format("%llu byte%s", (unsigned long long)n, n == 1 ? "" : "s"); }

const char* KindName(ScreenKind kind) {
  switch (kind) {
    case ScreenKind::kVga320: return "the 320x200 screen";
    case ScreenKind::kOneBit: return "a one-bit screen";
    case ScreenKind::kVesa: return "this VESA screen";
    default: return "a screen without a mode";
  }
}

std::string FrameName(const Analysis& a, size_t i, size_t last) {
  if (i == last) {
    if (a.frame_count == 0) return Format("frame %zu (the one every later pass plays)", i);
    return Format("frame %zu (the ring frame)", i);
  }
  return Format("frame %zu", i);
}

// Needs a nonzero missing_frames: first_missing is 0 by default, which would read here as a cut
// frame 0.
std::string MissingFrames(const Analysis& a) {
  const size_t last = LastFrameIndex(a);
  uint32_t past = a.first_missing;
  std::string text;
  if (a.first_missing < a.frames.size()) {
    const FrameInfo& f = a.frames[a.first_missing];
    text = Format("it ends inside frame %u (%u of its %s)", unsigned(a.first_missing),
                  unsigned(a.cut_bytes_present), Bytes(f.size).c_str());
    // The cut frame is described already, so the frames past the end start one later; if it was
    // the last one, the second clause drops out.
    ++past;
  }
  if (past <= last) {
    std::string which = past == last ? FrameName(a, past, last)
                                     : Format("frames %u to %zu", unsigned(past), last);
    text += (text.empty() ? "" : ", and ") + which + (past == last ? " lies" : " lie") + " past its end";
  }
  return text;
}

const char* TypeName(uint16_t magic) {
  return magic == kFliMagic ? "FLI" : magic == kFlcMagic ? "FLC" : "unknown";
}

std::string FlcDate(uint32_t v) {
  // Tested first, so a value that fits both readings counts as seconds.
  if (v >= 315532800u && v < 0x7FFFFFFFu) {  // 1980 on
    time_t t = time_t(v);
    struct tm tm;
    gmtime_r(&t, &tm);
    return Format("%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  // 0x0A216000 gives 1985-01-01 12:00:00: the year counts from 1980 and seconds are stored halved.
  unsigned date = v >> 16, time = v & 0xFFFF;
  unsigned year = 1980 + (date >> 9), month = date >> 5 & 15, day = date & 31;
  unsigned hour = time >> 11, minute = time >> 5 & 63, second = (time & 31) * 2;
  // Zero, an unset field, fails here on month 0.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return "";
  return Format("%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
}

std::string CreatorName(uint32_t v) {
  if (v == 0x464C4942) return "Autodesk FlicLib";
  if (v == 0x45474900) return "EGI";
  return "";
}

}  // namespace flicpack::words
