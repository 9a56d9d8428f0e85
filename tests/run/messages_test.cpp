// Fatal messages, the exit report of run-time errors, the large-array report and the
// hexadecimal helpers.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "run/messages.h"
#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;

// Runs `body` on a fresh run; returns the exit code it ended with, if it ended.
template <typename Body>
std::optional<int> Ending(Body body) {
  // Only ProgramEnd counts as an ending; another exception type passes through and fails the test
  // that called.
  try {
    body();
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  // An empty optional equals no exit code, so comparing the result with 0 also proves that the
  // body did not simply return.
  return std::nullopt;
}

TEST(Hex, UpperCaseDigitsOfFixedWidth) {
  EXPECT_EQ(HexWord(0xF1FA), "F1FA");
  EXPECT_EQ(HexWord(0x00AF), "00AF");
  EXPECT_EQ(HexWord(0), "0000");
  EXPECT_EQ(HexByte(0x0A), "0A");
  EXPECT_EQ(HexByte(0xFF), "FF");
  // The dump follows memory order, byte by byte: FA F1 stays FAF1, although as a little-endian
  // word it would read F1FA.
  const uint8_t bytes[] = {0x10, 0x00, 0xFA, 0xF1};
  EXPECT_EQ(HexDump(bytes, 4), "1000FAF1");
  EXPECT_EQ(HexDump(bytes, 0), "");
}

TEST(ExitReport, NamesClassCodePlaceAndMessageAndEndsWithZero) {
  struct Case {
    uint16_t code;
    const char* line;
  };
  // The rows sit on the edges of the classes: 99 is still DOS and 100 I/O, 149 is I/O and 150
  // critical, 199 is critical and 200 fatal. Codes without a text of their own get "Unknown
  // error".
  const Case cases[] = {
      {200, "Fatal error 200 at 0012:3456, Division by zero.\n"},
      {199, "Critical error 199 at 0012:3456, Unknown error.\n"},
      {153, "Critical error 153 at 0012:3456, Unknown error.\n"},
      {150, "Critical error 150 at 0012:3456, Disk is write-protected.\n"},
      {1, "DOS error 1 at 0012:3456, Invalid function.\n"},
      {2, "DOS error 2 at 0012:3456, File not found.\n"},
      {99, "DOS error 99 at 0012:3456, Unknown error.\n"},
      {100, "I/O error 100 at 0012:3456, Disk read error.\n"},
      {149, "I/O error 149 at 0012:3456, Unknown error.\n"},
      {203, "Fatal error 203 at 0012:3456, Heap overflow error.\n"},
      {216, "Fatal error 216 at 0012:3456, General protection fault.\n"},
      {255, "Fatal error 255 at 0012:3456, Unknown error.\n"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    // Starting in a graphics mode gives the last check its meaning: a report that switched to text
    // would be noticed.
    tp.display.SetMode(0x13);
    flicrun::Run run(tp.platform);
    InstallExitReport(run);
    // Segment 12h and offset 3456h must come out as 0012:3456, both padded to four digits. The
    // exit code becomes 0 whatever the error's number was.
    auto code = Ending([&] { tp.platform.RunErrorAt(c.code, ErrorPlace{0x12, 0x3456}); });
    EXPECT_EQ(code, 0) << c.code;
    EXPECT_EQ(tp.console.output, c.line) << c.code;
    EXPECT_FALSE(tp.display.InTextMode()) << "the report leaves the screen mode alone";
  }
}

TEST(ExitReport, PrintsNothingOnAnEndWithoutRunTimeError) {
  for (uint16_t code : {0, 7, 255}) {
    TestPlatform tp;
    flicrun::Run run(tp.platform);
    InstallExitReport(run);
    // Halt ends the run with a plain code, even one that is also an error number such as 255; the
    // installed report must pass it on unchanged and stay silent.
    EXPECT_EQ(Ending([&] { tp.platform.Halt(code); }), code);
    EXPECT_EQ(tp.console.output, "");
  }
}

TEST(ExitReport, HandsOnToTheRememberedExitProcedure) {
  TestPlatform tp;
  flicrun::Run run(tp.platform);
  int earlier_ran = 0;
  // This is set before the install, so the report has to keep it and still call it, exactly once,
  // after or before printing its own line.
  run.saved_exit_proc = [&] { ++earlier_ran; };
  InstallExitReport(run);
  EXPECT_EQ(Ending([&] { tp.platform.RunErrorAt(200, {}); }), 0);
  EXPECT_EQ(earlier_ran, 1);
  EXPECT_EQ(tp.console.output, "Fatal error 200 at 0000:0000, Division by zero.\n");
}

TEST(FatalError, ClearsToTextModeWritesOneLineAndLeavesTheReportOut) {
  for (uint8_t mode : {uint8_t(0x13), uint8_t(0x03)}) {
    TestPlatform tp;
    tp.display.SetMode(mode);
    flicrun::Run run(tp.platform);
    InstallExitReport(run);
    // Taken after the test's own SetMode, so the difference of one below belongs to FatalError
    // alone.
    uint32_t modes = tp.display.ModeSerial();
    EXPECT_EQ(Ending([&] { FatalError(run, "Can't set SVGA graphics mode."); }), 0);
    EXPECT_EQ(tp.console.output, "Error: Can't set SVGA graphics mode.\n");
    EXPECT_TRUE(tp.display.InTextMode());
    // Also an already-text screen is set again, which clears it.
    EXPECT_EQ(tp.display.ModeSerial(), modes + 1);
  }
}

TEST(LargeArrayErrorHandler, ReportsNumberClassAndDescriptionThenBeeps) {
  struct Case {
    uint8_t kind;
    uint16_t code;
    const char* text;
    const char* output;
  };
  // The code splits in two: the remainder by 10000 is the number shown, and the ten-thousands
  // digit picks the class. So 12110 gives 2110 and non-fatal (1), 48058 gives 8058 and no error
  // (4), 20008 gives 8 and warning (2), and 8056 is fatal (0). Kind 10 looks up its description
  // and ends with a beep; the kind 3 row prints the text passed in, without one.
  const Case cases[] = {
      {10, 12110, "",
       "Whoops, OPLARRAY error 2110 has occurred!\n"
       "This is of error class: non-fatal\n"
       "Large array error: Unknown error code2110\n\x07"},
      {10, 8056, "",
       "Whoops, OPLARRAY error 8056 has occurred!\n"
       "This is of error class: fatal\n"
       "Large array error: Invalid Dimension\n\x07"},
      {10, 2112, "",
       "Whoops, OPLARRAY error 2112 has occurred!\n"
       "This is of error class: fatal\n"
       "Large array error: Unknown error code2112\n\x07"},
      {10, 48058, "",
       "Whoops, OPLARRAY error 8058 has occurred!\n"
       "This is of error class: no error\n"
       "Large array error: Error flushing large array file\n\x07"},
      {3, 20008, "the driver said no",
       "Whoops, OPLARRAY error 8 has occurred!\n"
       "This is of error class: warning\n"
       "the driver said no\n"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.display.SetMode(0x13);
    flicrun::Run run(tp.platform);
    InstallExitReport(run);
    // Every class ends the program with code 0, even "warning" and "no error", and the exit report
    // adds no line of its own.
    EXPECT_EQ(Ending([&] { LargeArrayErrorHandler(run, c.kind, c.code, c.text); }), 0);
    EXPECT_EQ(tp.console.output, c.output) << c.code;
    EXPECT_TRUE(tp.display.InTextMode());
  }
}

// With no exit report installed, a run-time error gets the platform's own line and its
// code as exit code; the place varies with the build.
TEST(RunProgram, RunTimeErrorWhileOpeningTheAnimation) {
  // Three digits are required, so error 2 is printed as 002; the captured group is turned back
  // into a number below.
  const std::regex line(R"(Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\n)");
  struct Case {
    uint16_t open_error;
    uint16_t seek_error;
    size_t file_size;  // 0: a proper self-playing file
    int code;
  };
  // A zero in an error column injects no failure, so each row has a single cause: a failed open, a
  // failed seek or a shortened file.
  const Case cases[] = {
      {2, 0, 0, 2},   {3, 0, 0, 3}, {4, 0, 0, 4}, {5, 0, 0, 5},
      {0, 6, 0, 6},   // the seek to the trailer fails
      {0, 0, 3, 100},  // too short for a trailer
      {0, 0, 1, 100},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.Attach(std::vector<uint8_t>(300, 0));
    // Cutting the attached file to 3 or 1 bytes leaves open and seek working, and the read of the
    // trailer fails with 100.
    if (c.file_size) tp.dos.file.resize(c.file_size);
    tp.dos.open_error = c.open_error;
    tp.dos.seek_error = c.seek_error;
    uint32_t modes = tp.display.ModeSerial();
    EXPECT_EQ(tp.RunPlayer({"/T"}), c.code);
    std::smatch m;
    // ASSERT rather than EXPECT, because the next check reads the captured group, which exists
    // only after a match.
    ASSERT_TRUE(std::regex_match(tp.console.output, m, line)) << tp.console.output;
    EXPECT_EQ(std::stoi(m[1]), c.code);
    EXPECT_EQ(tp.display.ModeSerial(), modes) << "no screen mode is set before the error";
  }
  // An empty file needs its own run, since a file_size of 0 in the table means the file is left
  // whole.
  TestPlatform empty;
  empty.dos.file.clear();
  EXPECT_EQ(empty.RunPlayer(), 100);
  EXPECT_TRUE(std::regex_match(empty.console.output, std::regex(R"(Runtime error 100 at .*\n)")));
}

}  // namespace
}  // namespace flicrun
