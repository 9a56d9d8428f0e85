/*
 * Turns analysed files into JSON text. FormatJson builds one object by appending members through
 * its local field helper, and its free text goes through JsonString, which leaves the escaping to
 * AppendJsonText. JsonWriter strings such objects together in an array held in memory: Add and
 * AddFailure only grow that string, and nothing reaches the output until Finish closes the array
 * and writes it. Finish therefore belongs after the last file, and once only.
 */
#include "emulated/info_writer.h"

#include <cstdio>
#include <memory>

#include "emulated/description_words.h"
#include "flic/format.h"

namespace flicpack {

using namespace words;

namespace {

using flicrun::flic::kFliMagic;

// Valid UTF-8 sequences as they are; every other byte as the lone surrogate U+DC00 + byte.
void AppendJsonText(std::string& out, const std::string& s) {
  // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then fail
  // the range comparisons below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      out += Format("\\u%04x", c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // The length of a well-formed sequence starting here, or 0.
    size_t len = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      if (c == 0xE0 && p[i + 1] < 0xA0) ok = false;  // overlong
      if (c == 0xED && p[i + 1] >= 0xA0) ok = false;  // a surrogate
    }
    if (ok && len == 4) {
      // The second byte decides at both ends of the four-byte range: F0 followed by less than 90
      // would be overlong, and F4 90 would be U+110000, one past the last code point.
      if (c == 0xF0 && p[i + 1] < 0x90) ok = false;
      if (c == 0xF4 && p[i + 1] >= 0x90) ok = false;
    }
    if (!ok) {
      out += Format("\\udc%02x", c);
      ++i;
      continue;
    }
    out.append(s, i, len);
    i += len;
  }
}

// Holds the growing array in json_, with any_ telling whether an element is already there, which
// decides both the separator and the closing form. The stream is borrowed: it is written to but
// not closed here.
class JsonWriter : public InfoWriter {
 public:
  JsonWriter(std::FILE* out, bool frames) : out_(out), frames_(frames) {}
  void Add(const Analysis& a, const std::string& name) override {
    // The separator goes in front of an element, not after it, so no trailing comma has to be
    // taken back at the end.
    json_ += any_ ? ",\n" : "\n";
    json_ += FormatJson(a, name, frames_);
    any_ = true;
  }
  void AddFailure(const std::string& name, const std::string& message) override {
    json_ += any_ ? ",\n" : "\n";
    json_ += "{\n  \"file\": " + JsonString(name) + ",\n  \"error\": " + JsonString(message) + "\n}";
    any_ = true;
  }
  void Finish() override {
    // With nothing added, the opening bracket is followed directly by the closing one, so the
    // output is still a valid, empty array.
    json_ += any_ ? "\n]\n" : "]\n";
    std::fwrite(json_.data(), 1, json_.size(), out_);
  }

 private:
  std::FILE* out_;
  bool frames_;
  bool any_ = false;
  std::string json_ = "[";
};

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  AppendJsonText(out, s);
  return out + "\"";
}

// Members come out in the order of the calls below. A value that is not known is mostly written as
// null, while player_system, the two chosen_ keys and frames appear only under the conditions
// tested here.
std::string FormatJson(const Analysis& a, const std::string& name, bool list_frames) {
  std::string o = "{";
  bool first = true;
  // The value must already be JSON text: strings are quoted by the caller through JsonString, and
  // numbers, null and nested objects are passed as they stand.
  auto field = [&](const char* key, const std::string& value) {
    o += first ? "\n  " : ",\n  ";
    first = false;
    o += Format("\"%s\": ", key) + value;
  };
  auto num = [](uint64_t v) { return std::to_string(v); };
  auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
  // The index is passed as text so that records before the first frame can give null. chunk_count
  // is the number the record states; the chunks array holds those that were listed, which may be
  // fewer.
  auto record = [&](const FrameInfo& f, const std::string& index) {
    std::string r = "{\"index\": " + index + Format(", \"offset\": %u, \"size\": %u, \"magic\": %u, "
                                                    "\"record\": ", unsigned(f.offset),
                                                    unsigned(f.size), unsigned(f.magic));
    r += JsonString(RecordName(f.magic)) + Format(", \"chunk_count\": %u, \"chunks\": [", unsigned(f.chunks));
    for (size_t c = 0; c < f.chunk_list.size(); ++c) {
      const ChunkInfo& k = f.chunk_list[c];
      r += Format("%s{\"offset\": %u, \"size\": %u, \"type\": %u, \"name\": ", c ? ", " : "",
                  unsigned(k.offset), unsigned(k.size), unsigned(k.type));
      r += JsonString(ChunkName(k.type)) + "}";
    }
    return r + "]}";
  };
  field("file", JsonString(name));
  field("file_size", num(a.file_size));
  field("self_playing", boolean(a.self_playing));
  if (a.self_playing && !a.system.empty()) field("player_system", JsonString(a.system));
  field("web_page", a.page ? "{\"options\": " + JsonString(a.page_options) + "}" : std::string("null"));
  field("animation_offset", num(a.animation_offset));
  field("animation_size", num(a.animation_size));
  field("size", num(a.size));
  field("magic", num(a.magic));
  field("type", JsonString(TypeName(a.magic)));
  field("frame_count", num(a.frame_count));
  field("width", num(a.width));
  field("height", num(a.height));
  field("depth", num(a.depth));
  field("flags", num(a.flags));
  field("speed", num(a.speed));
  field("delay_ms", std::to_string(a.delay_ms));
  // Four significant digits, so 70 ms gives 14.29; a delay of 0 gives null instead of a division
  // by zero.
  field("fps", a.delay_ms > 0 ? Format("%.4g", 1000.0 / a.delay_ms) : "null");
  Timing t = TimingOf(a, a.delay_ms);
  // A negative value means that no delay was chosen; 0 is a choice of its own, showing frames
  // without a wait.
  if (a.chosen_delay_ms >= 0) {
    Timing c = TimingOf(a, a.chosen_delay_ms);
    field("chosen_delay_ms", std::to_string(a.chosen_delay_ms));
    field("chosen_duration_ms", Format("{\"first_pass\": %lld, \"loop\": %lld}", (long long)c.first_pass_ms,
                                       (long long)c.loop_ms));
  }
  field("duration_ms", Format("{\"first_pass\": %lld, \"loop\": %lld}", (long long)t.first_pass_ms,
                              (long long)t.loop_ms));
  bool flc = a.magic != kFliMagic;
  // Null stands for three cases alike: an FLI header, which has no dates, a zero field, and a
  // value that FlcDate cannot read as a date.
  auto date = [&](uint32_t v) {
    if (!flc || v == 0) return std::string("null");
    std::string d = FlcDate(v);
    return d.empty() ? "null" : JsonString(d);
  };
  field("aspect", flc && a.aspect_x && a.aspect_y
                      ? Format("{\"x\": %u, \"y\": %u}", unsigned(a.aspect_x), unsigned(a.aspect_y))
                      : "null");
  field("created", date(a.created));
  field("creator", flc ? num(a.creator) : "null");
  field("updated", date(a.updated));
  field("updater", flc ? num(a.updater) : "null");
  field("first_frame", num(a.first_frame));
  std::string prefix = "[";
  for (size_t i = 0; i < a.prefix.size(); ++i) prefix += (i ? ", " : "") + record(a.prefix[i], "null");
  field("before_first_frame", prefix + "]");
  field("frames_in_file", num(a.frames_in_file));
  field("records_in_chain", num(a.frames.size()));
  field("ring_frame", boolean(a.ring_frame));
  field("chain_break", a.chain_break.empty()
                           ? std::string("null")
                           : Format("{\"offset\": %llu, \"reason\": ", (unsigned long long)a.chain_break_offset) +
                                 JsonString(a.chain_break) + "}");
  field("unplayed_bytes", num(a.unplayed_bytes));
  const ScreenInfo& s = a.screen;
  std::string screen = Format(
      "{\"kind\": \"%s\", \"mode\": %u, \"width\": %u, \"height\": %u, \"bits\": %u, "
      "\"bytes_per_pixel\": %u, \"bytes_per_line\": %u, \"origin_x_bytes\": %u, "
      "\"origin_y_lines\": %u, \"picture\": {\"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u}, "
      "\"message\": ",
      s.kind == ScreenKind::kVga320 ? "vga" : s.kind == ScreenKind::kOneBit ? "one-bit"
                                          : s.kind == ScreenKind::kVesa   ? "vesa" : "none",
      unsigned(s.mode), unsigned(s.width), unsigned(s.height), unsigned(s.bits),
      unsigned(s.bytes_per_pixel), unsigned(s.bytes_per_line), unsigned(s.origin_x),
      unsigned(s.origin_y), unsigned(s.crop_x), unsigned(s.crop_y), unsigned(s.crop_width),
      unsigned(s.crop_height));
  field("screen", screen + JsonString(s.message) + "}");
  std::string chunks = "[";
  for (auto [type, count] : a.chunk_types) {
    // More than the opening bracket in the string means that an element came before, so no counter
    // is needed.
    if (chunks.size() > 1) chunks += ", ";
    chunks += Format("{\"type\": %u, \"name\": ", unsigned(type)) + JsonString(ChunkName(type)) +
              Format(", \"count\": %u}", unsigned(count));
  }
  field("chunk_types", chunks + "]");
  field("first_pass", Format("{\"frames\": %u, \"stops\": %s, \"missing_frames\": %u, \"message\": ",
                             unsigned(a.pass_frames), a.stop_message.empty() ? "false" : "true",
                             unsigned(a.missing_frames)) +
                          JsonString(a.stop_message) + "}");
  field("plays_whole", boolean(PlaysWhole(a)));
  field("why", a.advice.empty() ? "null" : JsonString(a.advice));
  const Analysis::AsWritten& w = a.as_written;
  // Three forms: null when the file was neither read nor refused, the refusal alone, or the full
  // result. first_different counts from 1 with 0 for none, so 1 is written as frame 0. The string
  // made by to_string lives until the whole expression ends, which keeps its c_str valid during
  // the call to Format.
  field("as_written",
        !w.read ? (w.refusal.empty() ? std::string("null")
                                      : "{\"read\": false, \"refusal\": " + JsonString(w.refusal) + "}")
                : Format("{\"read\": true, \"frames\": %u, \"shown_by_player\": %u, \"first_different\": %s, "
                         "\"reencoded\": %s, \"damage\": ",
                         unsigned(w.frames), unsigned(w.shown),
                         w.first_different ? std::to_string(w.first_different - 1).c_str() : "null",
                         w.reencode ? "true" : "false") +
                      (w.damage.empty() ? std::string("null") : JsonString(w.damage)) + "}");
  std::string warnings = "[";
  for (const auto& w : a.warnings) {
    if (warnings.size() > 1) warnings += ", ";
    warnings += JsonString(w);
  }
  field("warnings", warnings + "]");
  field("error", "null");  // a file that cannot be described has only "file" and "error"
  if (list_frames) {
    std::string frames = "[";
    for (size_t i = 0; i < a.frames.size(); ++i)
      frames += (i ? ",\n    " : "\n    ") + record(a.frames[i], std::to_string(i));
    field("frames", frames + (a.frames.empty() ? "]" : "\n  ]"));
  }
  return o + "\n}";
}

std::unique_ptr<InfoWriter> JsonInfoWriter(std::FILE* out, bool frames) {
  return std::make_unique<JsonWriter>(out, frames);
}

}  // namespace flicpack
