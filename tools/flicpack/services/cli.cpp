#include "services/cli.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <new>

#include "services/files.h"

namespace flicpack {
namespace {

std::string g_command;

// Option help as a user reads it: "--passes N (default 1)", no C++ type names and no
// validator expressions; the range and the meaning belong in the option's description.
class Formatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* opt) const override {
    std::string out;
    if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
    if (opt->get_type_size() == 0 || opt->get_positional()) return out;
    std::string name = opt->get_type_name();
    name = name.substr(0, name.find(':'));
    if (name == "UINT" || name == "INT" || name == "NUMBER") name = "N";
    else if (name == "FLOAT") name = "X";
    else if (name == "TEXT") name = "VALUE";
    if (!name.empty()) out += " " + name;
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
    if (!opt->get_default_str().empty()) out += " (default " + opt->get_default_str() + ")";
    if (opt->get_required() && !opt->get_positional()) out += " (required)";
    return out;
  }
};

// The number of single-character edits (insert, delete, replace, swap of neighbours) that
// turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Cli::Suggest(const std::string& word) const {
  std::string best;
  size_t best_distance = 3;  // more edits than two is another word
  for (const CLI::App* s : app_.get_subcommands({})) {
    const std::string& name = s->get_name();
    // A start of the name ("enc") counts as near as a typo.
    size_t distance = word.size() >= 2 && name.rfind(word, 0) == 0 ? 1 : EditDistance(word, name);
    if (distance < best_distance) {
      best_distance = distance;
      best = name;
    }
  }
  return best;
}

std::string Cli::Unknown(const std::string& word) const {
  std::string near = Suggest(word);
  return "no subcommand '" + word + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?") +
         " (see 'flicpack --help')";
}

const std::string& CurrentCommand() { return g_command; }

std::string MessagePrefix() { return g_command.empty() ? "flicpack: " : "flicpack " + g_command + ": "; }

void Warn(const std::string& text) {
  std::fprintf(stderr, "%swarning: %s\n", MessagePrefix().c_str(), text.c_str());
}

int RunReporting(const Action& action) {
  try {
    return action();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s%s (see 'flicpack help %s')\n", MessagePrefix().c_str(), e.what(),
                 g_command.c_str());
    return 2;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), f.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%sout of memory\n", MessagePrefix().c_str());
    return 1;
  }
}

Cli::Cli(const std::string& description) : app_(description, "flicpack") {
  app_.formatter(std::make_shared<Formatter>());
  app_.require_subcommand(1);
  app_.set_help_all_flag("--help-all", "Help for every subcommand");
  app_.set_version_flag("--version", std::string("flicpack ") + FLICPACK_VERSION);
  app_.footer("Run 'flicpack help SUBCOMMAND' for the options and an example of each.");
  auto* help = app_.add_subcommand("help", "Show the help of flicpack or of one subcommand");
  help->add_option("SUBCOMMAND", help_topic_, "The subcommand to describe");
  help->footer("Example:\n  flicpack help gif");
}

CLI::App* Cli::Add(const std::string& name, const std::string& description,
                   const std::string& example, Action action) {
  CLI::App* sub = app_.add_subcommand(name, description);
  sub->formatter(app_.get_formatter());
  sub->footer("Example:\n  " + example);
  actions_.emplace_back(sub, std::move(action));
  return sub;
}

int Cli::Help(const std::vector<std::string>& topic) {
  if (topic.empty()) {
    // The tool's own help: App::help() would describe the chosen subcommand, this one.
    std::cout << app_.get_formatter()->make_help(&app_, "flicpack", CLI::AppFormatMode::Normal);
    return 0;
  }
  for (const std::string& name : topic) {
    CLI::App* sub = nullptr;
    for (CLI::App* s : app_.get_subcommands({}))
      if (s->get_name() == name) sub = s;
    if (!sub) {
      g_command = "help";
      std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), Unknown(name).c_str());
      return 2;
    }
    std::cout << sub->help("flicpack");
  }
  return 0;
}

int Cli::Main(int argc, char** argv) {
  // A first word that names no subcommand is a typo more often than anything else: said
  // so, with the nearest name, before CLI11 takes it for an argument of none.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* s : app_.get_subcommands({})) known = known || s->get_name() == argv[1];
    if (!known) {
      std::fprintf(stderr, "flicpack: %s\n", Unknown(argv[1]).c_str());
      return 2;
    }
  }
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app_.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app_.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app_.exit(e);
  } catch (const CLI::ParseError& e) {
    std::vector<CLI::App*> chosen = app_.get_subcommands();
    g_command = chosen.empty() ? "" : chosen.front()->get_name();
    // One line, as every error: what is wrong, and where the options are told.
    std::fprintf(stderr, "%s%s (see '%s')\n", MessagePrefix().c_str(), e.what(),
                 g_command.empty() ? "flicpack --help" : ("flicpack help " + g_command).c_str());
    return 2;
  }
  std::vector<CLI::App*> chosen = app_.get_subcommands();
  if (chosen.empty()) return 2;
  g_command = chosen.front()->get_name();
  if (g_command == "help") return Help(help_topic_);
  for (auto& [sub, action] : actions_)
    if (sub == chosen.front()) return RunReporting(action);
  return 1;
}

}  // namespace flicpack
