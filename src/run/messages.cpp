#include "run/messages.h"

#include <string>

#include "platform/large_array.h"

namespace flicrun {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string HexWord(uint16_t value) {
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string HexByte(uint8_t value) {
  return std::string{kHexDigits[value >> 4], kHexDigits[value & 0xF]};
}

std::string HexDump(const uint8_t* bytes, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += HexByte(bytes[i]);
  return out;
}

void WriteLine(Run& run, std::string_view text) {
  std::string line(text);
  line += '\n';
  run.platform.console.Write(line);
}

void SetTextMode(Run& run) { run.platform.video.SetMode(3); }

void InstallExitReport(Run& run) {
  run.platform.exit.proc = [&run] { ExitReport(run); };
}

// Whatever was installed before play started goes back, so a message path that ends the
// program still runs the rest of the chain but not the report.
void UninstallExitReport(Run& run) { run.platform.exit.proc = run.saved_exit_proc; }

void FatalError(Run& run, std::string_view text) {
  UninstallExitReport(run);
  SetTextMode(run);
  WriteLine(run, std::string("Error: ") + std::string(text));
  run.platform.Halt(0);
}

std::string RunTimeErrorClass(uint16_t code) {
  if (code >= 1 && code <= 99) return "DOS";
  if (code >= 100 && code <= 149) return "I/O";
  if (code >= 150 && code <= 199) return "Critical";
  if (code >= 200 && code <= 255) return "Fatal";
  // Run-time errors never carry such codes; name them rather than print an empty class.
  return "Unknown";
}

std::string RunTimeErrorMessage(uint16_t code) {
  struct Entry {
    uint16_t code;
    const char* text;
  };
  static const Entry kMessages[] = {
      {1, "Invalid function."},
      {2, "File not found."},
      {3, "Path not found."},
      {4, "Too many open files."},
      {5, "File access denied."},
      {6, "Invalid file handle."},
      {12, "Invalid file access code."},
      {15, "Invalid drive number."},
      {16, "Cannot remove current directory."},
      {17, "Cannot rename across drives."},
      {18, "No more files."},
      {100, "Disk read error."},
      {101, "Disk write error."},
      {102, "File not assigned."},
      {103, "File not open."},
      {104, "File not open for input."},
      {105, "File not open for output."},
      {106, "Invalid numeric format."},
      {150, "Disk is write-protected."},
      {151, "Bad drive request struct length."},
      {152, "Drive not ready."},
      {154, "CRC error."},
      {156, "Disk seek error."},
      {157, "Unknown media type."},
      {158, "Sector not found."},
      {159, "Printer out of paper."},
      {160, "Device write fault."},
      {161, "Device read fault."},
      {162, "Hardware failure."},
      {200, "Division by zero."},
      {201, "Range check error."},
      {202, "Stack overflow error."},
      {203, "Heap overflow error."},
      {204, "Invalid pointer operation."},
      {205, "Floating point overflow."},
      {206, "Floating point underflow."},
      {207, "Invalid floating point operation."},
      {208, "Overlay manager not installed."},
      {209, "Overlay file read error."},
      {210, "Object not initialized."},
      {211, "Call to abstract method."},
      {212, "Stream registration error."},
      {213, "Collection index out of range."},
      {214, "Collection overflow error."},
      {215, "Arithmetic overflow error."},
      {216, "General protection fault."},
  };
  for (const Entry& e : kMessages) {
    if (e.code == code) return e.text;
  }
  return "Unknown error.";
}

void ExitReport(Run& run) {
  UninstallExitReport(run);
  ExitState& exit = run.platform.exit;
  if (!exit.error) return;
  uint16_t code = exit.code;
  WriteLine(run, RunTimeErrorClass(code) + " error " + std::to_string(code) + " at " +
                     HexWord(exit.place.segment) + ":" + HexWord(exit.place.offset) + ", " +
                     RunTimeErrorMessage(code));
  // The report replaces the platform's own line, and the program still ends normally.
  exit.code = 0;
  exit.error = false;
  // The blocks go back as on every other ending with a report; after the line, so that a
  // refused release reports itself after it and the error is not reported twice.
  if (run.cache.CacheInUse) ReleaseReplayCache(run);
}

void LargeArrayErrorHandler(Run& run, uint8_t kind, uint16_t code, std::string_view text) {
  static const char* const kClasses[] = {"fatal", "non-fatal", "warning", "message", "no error"};
  uint16_t error_class = code / 10000;
  uint16_t number = code % 10000;
  SetTextMode(run);
  WriteLine(run, "Whoops, OPLARRAY error " + std::to_string(number) + " has occurred!");
  WriteLine(run, std::string("This is of error class: ") +
                     (error_class < 5 ? kClasses[error_class] : "unknown"));
  if (kind == 10) {
    WriteLine(run, DescribeLargeArrayError(code));
    run.platform.console.Write("\x07");
  } else {
    WriteLine(run, text);
  }
  UninstallExitReport(run);
  // Give the blocks back before ending. The array is still inside the refused call that
  // brought us here, so only its memory goes; the object lives until the run ends. The flag
  // goes first: a refused dispose re-enters here, reports itself and ends, without looping.
  if (run.cache.CacheInUse && run.cache.Blocks) {
    run.cache.CacheInUse = false;
    KeepBlockInFrameData(run.reader);
    run.cache.Blocks->Dispose();
  }
  run.platform.Halt(0);
}

}  // namespace flicrun
