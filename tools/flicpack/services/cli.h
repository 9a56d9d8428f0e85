// flicpack's command line: the subcommands, their help, and one place that runs the chosen
// one and turns every way of failing into the conventional message and exit status:
//   usage errors      "flicpack SUBCOMMAND: <what> (see 'flicpack help SUBCOMMAND')", status 2
//   other failures    "flicpack SUBCOMMAND: <what>", status 1
// A subcommand is a CLI11 app made by Cli::Add with the action that runs it; it gets
// `flicpack help SUBCOMMAND`, the help layout and the error handling without more code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace flicpack {

// A command line that parses but asks for something impossible ("--frames 9-3"): reported
// like CLI11's own usage errors, with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a subcommand does once its command line is parsed; the result is the exit status.
using Action = std::function<int()>;

class Cli {
 public:
  explicit Cli(const std::string& description);
  CLI::App& App() { return app_; }
  // A subcommand: its name, a one-line description, one example command line shown in its
  // help, and its action.
  CLI::App* Add(const std::string& name, const std::string& description,
                const std::string& example, Action action);
  // Parses, runs the chosen subcommand and returns the exit status.
  int Main(int argc, char** argv);

 private:
  int Help(const std::vector<std::string>& topic);
  // The subcommand `word` most likely meant (a typo or a start of it), or "".
  std::string Suggest(const std::string& word) const;
  // "no subcommand 'encod'; did you mean 'encode'? (see 'flicpack --help')"
  std::string Unknown(const std::string& word) const;
  CLI::App app_;
  std::vector<std::pair<CLI::App*, Action>> actions_;
  std::vector<std::string> help_topic_;
};

// A usage error of CLI11's in flicpack's words: "--palette x.pal: no such file",
// "--depth 9: not 8, 16 or 24", "--bogus: unknown option" (`extras`: the arguments no option
// took, first first), "a subcommand is required", "--dither x: a flag takes no value" (`app`:
// the subcommand whose options they are). Other texts are kept as they are.
std::string UsageText(const CLI::ParseError& e, const std::vector<std::string>& extras, const CLI::App* app);

// Runs an action as Main runs the chosen subcommand's: its failures become their one line
// on stderr and the exit status (2 for usage errors, 1 for the others).
int RunReporting(const Action& action);

// The subcommand that runs ("" before one is chosen), for messages.
const std::string& CurrentCommand();
// "flicpack SUBCOMMAND: " (or "flicpack: ").
std::string MessagePrefix();
// "flicpack SUBCOMMAND: warning: <text>" on stderr.
void Warn(const std::string& text);

}  // namespace flicpack
