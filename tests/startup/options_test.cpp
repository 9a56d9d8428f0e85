// The command line: the number syntax and the option table, as the user meets them.
#include <gtest/gtest.h>

#include <optional>

#include "startup/entry.h"
#include "startup/options.h"
#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;

struct NumberCase {
  const char* text;
  std::optional<int32_t> value;  // nullopt: a parse failure
};

TEST(ParseNumber, TakesBlanksSignDecimalAndDollarHexWithinSigned32Bits) {
  // Blanks may lead but not trail, and the sign comes before the dollar: -$10 is -16, $-1 is
  // refused. The range is that of the signed result, so -2147483648 passes while 2147483648 does
  // not, and $80000000 and $FFFFFFFF are refused instead of wrapping to negative numbers.
  const NumberCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"  12", 12},
      {"+5", 5},
      {"-5", -5},
      {"$64", 100},
      {"$ff", 255},
      {"$FF", 255},
      {"-$10", -16},
      {"  -$7FFFFFFF", -2147483647},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$7FFFFFFF", 2147483647},
      {"007", 7},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"fast", std::nullopt},
      {"12x", std::nullopt},
      {"1 ", std::nullopt},
      {"1 2", std::nullopt},
      {"+-1", std::nullopt},
      {"$-1", std::nullopt},
      {"$1G", std::nullopt},
      {"1.5", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    // No case expects 12345, so a parse that reports success without storing a number is caught.
    int32_t value = 12345;
    bool ok = ParseNumber(c.text, value);
    EXPECT_EQ(ok, c.value.has_value()) << '"' << c.text << '"';
    if (ok && c.value) {
      EXPECT_EQ(value, *c.value) << '"' << c.text << '"';
    }
  }
}

PlayOptions Options(bool timing, bool no_cache, int32_t delay, int32_t passes) {
  PlayOptions o;
  o.TimingReport = timing;
  o.NoCache = no_cache;
  o.DelayOverride = delay;
  o.PassLimit = passes;
  return o;
}
// Both numbers stand at -1 when no option has set them. The tables below also expect this value
// after /S or /L with no readable number.
const PlayOptions kDefaults = Options(false, false, -1, -1);

struct Scan {
  // An empty value is not the same as 0: the endings tested here give exit code 0, so it is the
  // empty value that says the scan ran to its end.
  std::optional<int> exit_code;  // set when the scan ended the program
  std::string output;
  bool mode_set = false;  // a screen mode was set (the text mode of the fatal message)
  PlayOptions options;
};

// Runs ReadOptions alone on a fresh platform and copies out what it left, because the platform and
// the run are gone when this returns. A ProgramEnd is caught inside, so the options taken before
// the ending can still be read.
Scan ScanArguments(std::vector<std::string> args) {
  TestPlatform tp;
  tp.dos.args = std::move(args);
  // The screen is expected in text mode after each scan, message or not, so the mode itself cannot
  // show whether one was set; comparing the serial number taken here can.
  uint32_t modes_before = tp.display.ModeSerial();
  flicrun::Run run(tp.platform);
  Scan scan;
  try {
    ReadOptions(run);
  } catch (const ProgramEnd& end) {
    scan.exit_code = end.code;
  }
  scan.output = tp.console.output;
  scan.mode_set = tp.display.ModeSerial() != modes_before;
  EXPECT_TRUE(tp.display.InTextMode());
  scan.options = run.options;
  return scan;
}

std::string Name(const std::vector<std::string>& args) {
  std::string name;
  for (const auto& a : args) name += "[" + a + "]";
  return name;
}

void ExpectOptions(const PlayOptions& got, const PlayOptions& want, const std::string& name) {
  EXPECT_EQ(got.TimingReport, want.TimingReport) << name;
  EXPECT_EQ(got.NoCache, want.NoCache) << name;
  EXPECT_EQ(got.DelayOverride, want.DelayOverride) << name;
  EXPECT_EQ(got.PassLimit, want.PassLimit) << name;
}

TEST(ReadOptions, AcceptedArgumentsFillTheOptions) {
  struct Case {
    std::vector<std::string> args;
    PlayOptions want;
  };
  // /Q, /AD, /FS, /Z and /B are accepted without a trace in these four fields. The last /S or /L
  // decides, even when its number cannot be read: /S100 then /Sx is back at -1, while /Sx then
  // /S100 gives 100. Negative values are kept as typed, so /S-5 is -5.
  const Case cases[] = {
      {{}, kDefaults},
      {{"/T"}, Options(true, false, -1, -1)},
      {{"/t"}, Options(true, false, -1, -1)},
      {{"/TIMING"}, Options(true, false, -1, -1)},
      {{"/NOXMS"}, Options(false, true, -1, -1)},
      {{"/noxms"}, Options(false, true, -1, -1)},
      {{"/Noxms"}, Options(false, true, -1, -1)},
      {{"/Q"}, kDefaults},
      {{"/Qxyz"}, kDefaults},
      {{"/AD"}, kDefaults},
      {{"/ADX"}, kDefaults},
      {{"/fs"}, kDefaults},
      {{"/FSX"}, kDefaults},
      {{"/Z100"}, kDefaults},
      {{"/B7"}, kDefaults},
      {{"/z$1F", "/b-3", "/Z  +4"}, kDefaults},
      {{"/S"}, kDefaults},
      {{"/Sfast"}, kDefaults},
      {{"/S0"}, Options(false, false, 0, -1)},
      {{"/S$64"}, Options(false, false, 100, -1)},
      {{"/s50"}, Options(false, false, 50, -1)},
      {{"/S-5"}, Options(false, false, -5, -1)},
      {{"/S100", "/Sx"}, kDefaults},
      {{"/Sx", "/S100"}, Options(false, false, 100, -1)},
      {{"/S10", "/S20"}, Options(false, false, 20, -1)},
      {{"/L"}, kDefaults},
      {{"/L0"}, Options(false, false, -1, 0)},
      {{"/L-3"}, Options(false, false, -1, -3)},
      {{"/l2"}, Options(false, false, -1, 2)},
      {{"/L2", "/Lx"}, kDefaults},
      {{"/T", "/NOXMS", "/S40", "/L3"}, Options(true, true, 40, 3)},
  };
  for (const Case& c : cases) {
    Scan scan = ScanArguments(c.args);
    EXPECT_EQ(scan.exit_code, std::nullopt) << Name(c.args);
    EXPECT_EQ(scan.output, "") << Name(c.args);
    EXPECT_FALSE(scan.mode_set) << Name(c.args);
    ExpectOptions(scan.options, c.want, Name(c.args));
  }
}

TEST(ReadOptions, IllegalAndBadParametersEndTheProgramWithZero) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
    bool fatal;            // the fatal message: text mode set first
    PlayOptions before;    // what the scan had taken when it ended
  };
  // /NOXMS has to match in full, so /NOXMSX is refused, whereas /Qxyz and /ADX pass in the table
  // above. /N, /A and /F alone are too short to match. In the last case /S9 is taken, /Zx ends the
  // scan and /X is never reported.
  const Case cases[] = {
      // Quoted as typed, on the current screen.
      {{"/x"}, "Illegal parameter: /x\n", false, kDefaults},
      {{"/NOXMSX"}, "Illegal parameter: /NOXMSX\n", false, kDefaults},
      {{"/noxmsx"}, "Illegal parameter: /noxmsx\n", false, kDefaults},
      {{"/N"}, "Illegal parameter: /N\n", false, kDefaults},
      {{"/A"}, "Illegal parameter: /A\n", false, kDefaults},
      {{"/F"}, "Illegal parameter: /F\n", false, kDefaults},
      {{"-T"}, "Illegal parameter: -T\n", false, kDefaults},
      {{"anim.flc"}, "Illegal parameter: anim.flc\n", false, kDefaults},
      {{""}, "Illegal parameter: \n", false, kDefaults},
      {{"/"}, "Illegal parameter: /\n", false, kDefaults},
      {{"/Z1", "/Q", "/X"}, "Illegal parameter: /X\n", false, kDefaults},
      // Options before the illegal one have been taken; those after it are never looked at.
      {{"/T", "/x", "/NOXMS"}, "Illegal parameter: /x\n", false, Options(true, false, -1, -1)},
      {{"/x", "/Zx"}, "Illegal parameter: /x\n", false, kDefaults},
      // /Z and /B must carry a number.
      {{"/Z"}, "Error: Bad parameter, \"/Z\".\n", true, kDefaults},
      {{"/Zx"}, "Error: Bad parameter, \"/Zx\".\n", true, kDefaults},
      {{"/B"}, "Error: Bad parameter, \"/B\".\n", true, kDefaults},
      {{"/b$zz"}, "Error: Bad parameter, \"/b$zz\".\n", true, kDefaults},
      {{"/S9", "/Zx", "/X"}, "Error: Bad parameter, \"/Zx\".\n", true, Options(false, false, 9, -1)},
  };
  for (const Case& c : cases) {
    Scan scan = ScanArguments(c.args);
    EXPECT_EQ(scan.exit_code, 0) << Name(c.args);
    EXPECT_EQ(scan.output, c.output) << Name(c.args);
    EXPECT_EQ(scan.mode_set, c.fatal) << Name(c.args);
    ExpectOptions(scan.options, c.before, Name(c.args));
  }
}

TEST(RunProgram, OptionMessagesEndBeforeTheAnimationIsOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"/x"}, "Illegal parameter: /x\n"},
      {{"/Zx"}, "Error: Bad parameter, \"/Zx\".\n"},
      {{"/Z1", "/Q", "/X"}, "Illegal parameter: /X\n"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    // An animation is attached so that there is something to open; the count of 0 opens below then
    // shows that the options are read first.
    tp.Attach(std::vector<uint8_t>(128, 0));
    EXPECT_EQ(tp.RunPlayer(c.args), 0);
    EXPECT_EQ(tp.console.output, c.output);
    EXPECT_EQ(tp.dos.opens, 0u);
  }
}

TEST(RunProgram, MessagesBeforePlayKeepAnExitProcedureInstalledBeforeThem) {
  for (const char* arg : {"/x", "/Zx"}) {
    TestPlatform tp;
    tp.Attach(std::vector<uint8_t>(128, 0));
    int ran = 0;
    tp.dos.args = {arg};
    // Replacing the state has to come before setting proc, as the other order would wipe the
    // procedure out again.
    tp.platform.exit = ExitState{};
    tp.platform.exit.proc = [&] { ++ran; };
    EXPECT_EQ(RunProgram(tp.platform), 0);
    // Exactly one run: the procedure is neither lost when the message ends the program nor called
    // a second time, for the plain message and the fatal one alike.
    EXPECT_EQ(ran, 1) << arg;
  }
}

}  // namespace
}  // namespace flicrun
