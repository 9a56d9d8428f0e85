// The writers of `flicpack info`: what the analysis found (with its advice), said in one
// output format each, as ffprobe keeps each format in a writer of its own. The command
// picks the writer; the library's flicrun_info_json takes the JSON object alone.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "emulated/analysis.h"

namespace flicpack {

// One description in lines of text for a person; `frames` adds every record of the chain.
std::string FormatText(const Analysis& a, const std::string& name, bool frames = false);
// One JSON object; every key is there for every file.
std::string FormatJson(const Analysis& a, const std::string& name, bool frames = false);
// A JSON string for any bytes: valid UTF-8 as it is, every other byte b as \udcXX (the
// convention that lets Python give back the original bytes).
std::string JsonString(const std::string& s);

// The files are added in the order they were named, each described or failed; a writer
// puts on `out` what its format lets it as it goes, the rest at Finish. Write errors are
// the caller's to find (ferror) after Finish.
class InfoWriter {
 public:
  virtual ~InfoWriter() = default;
  virtual void Add(const Analysis& a, const std::string& name) = 0;
  // A file that could not be described: `message` says why (the caller says it on stderr).
  virtual void AddFailure(const std::string& name, const std::string& message) = 0;
  virtual void Finish() = 0;
};

// The descriptions one after another, a blank line between them, each written as soon as
// it is added; failures are left to stderr.
std::unique_ptr<InfoWriter> TextInfoWriter(std::FILE* out, bool frames);
// One JSON array with one object a file named, in order: a failed file keeps its place as
// an object with only "file" and "error". Written whole at Finish.
std::unique_ptr<InfoWriter> JsonInfoWriter(std::FILE* out, bool frames);

}  // namespace flicpack
