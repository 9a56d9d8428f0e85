#include "services/cli.h"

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

}  // namespace

const std::string& CurrentCommand() { return g_command; }

std::string MessagePrefix() { return g_command.empty() ? "flicpack: " : "flicpack " + g_command + ": "; }

void Warn(const std::string& text) {
  std::fprintf(stderr, "%swarning: %s\n", MessagePrefix().c_str(), text.c_str());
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
    if (!sub || name == "help") {
      g_command = "help";
      std::fprintf(stderr, "%sno subcommand '%s'; run 'flicpack --help' for the list\n",
                   MessagePrefix().c_str(), name.c_str());
      return 2;
    }
    std::cout << sub->help("flicpack");
  }
  return 0;
}

int Cli::Main(int argc, char** argv) {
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
    std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), e.what());
    if (g_command.empty())
      std::fprintf(stderr, "Run 'flicpack --help' for the subcommands.\n");
    else
      std::fprintf(stderr, "Run 'flicpack help %s' for its options.\n", g_command.c_str());
    return 2;
  }
  std::vector<CLI::App*> chosen = app_.get_subcommands();
  if (chosen.empty()) return 2;
  g_command = chosen.front()->get_name();
  if (g_command == "help") return Help(help_topic_);
  try {
    for (auto& [sub, action] : actions_)
      if (sub == chosen.front()) return action();
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s%s\nRun 'flicpack help %s' for its options.\n",
                 MessagePrefix().c_str(), e.what(), g_command.c_str());
    return 2;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), f.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%sout of memory\n", MessagePrefix().c_str());
    return 1;
  }
  return 1;
}

}  // namespace flicpack
