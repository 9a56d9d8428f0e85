// Writes flicpack's manual page and its bash, zsh and fish completions from flicpack's own
// command table (the subcommands as flicpack builds them, with their options, help texts and
// examples), and flicrun's manual page from the README's sections on the player, so that
// none of them can drift from what the programs take and say. Run by the build:
//   flicpack_docs OUT_DIR README.md
// writes OUT_DIR/flicpack.1, flicrun.1, flicpack.bash, _flicpack (zsh) and flicpack.fish.
//
// What the command table does not say is said here: which files each file argument takes,
// by extension (for the completions), and the words --target and --format take (from the
// tables flicpack checks them against). An option with a set of values (--depth) gives its
// values itself.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "services/cli.h"
#include "write/targets.h"
#include "write/video_writer.h"

namespace flicpack {
namespace {

// What a value of an option (or a positional argument) is, for the completions.
struct Value {
  // An option that takes no value and a value nothing is known about both keep kNone; the shell
  // writers then offer nothing for it.
  enum Kind { kNone, kFiles, kDirs, kWords } kind = kNone;
  std::vector<std::string> words;  // kFiles: extensions (none: any file); kWords: the words
};

// One type serves options and positionals: positional stays empty for an option, and Describe uses
// it to sort the two into Command's lists. Describe fills value last, since it depends on the
// names.
struct Argument {
  std::vector<std::string> shorts, longs;  // "o"; "output" (none for a positional)
  std::string positional;                  // "ANIMATION"
  bool takes_value = false;
  bool repeats = false;  // a positional that takes several
  std::string description;
  std::string shown;  // what the help shows after the names: " FILE (required)"
  Value value;
};

// usage is kept without its "Usage: " label, and examples is what follows "Example:" in the help
// footer, with its line breaks and indentation, because FlicpackManual reads the indentation. Both
// may be empty.
struct Command {
  std::string name, description, usage, examples;
  std::vector<Argument> options, positionals;
};

// Extensions are written in lower case and without the dot. Each shell's action does its own case
// handling, so adding upper-case forms here would only give doubles.
const std::vector<std::string> kAnimations = {"fli", "flc", "html", "exe"};
const std::vector<std::string> kInputs = {"gif", "png", "apng", "jpg", "jpeg", "bmp", "fli", "flc", "html", "exe"};
const std::vector<std::string> kFlics = {"flc", "fli"};
const std::vector<std::string> kPalettes = {"png", "gif", "pal", "act", "gpl"};

Value Files(std::vector<std::string> extensions) { return {Value::kFiles, std::move(extensions)}; }
Value Words(std::vector<std::string> words) { return {Value::kWords, std::move(words)}; }

// The result serves two purposes in ValueOf: as the words of --format and as the file extensions
// offered for the output of export. A format name therefore has to be usable as an extension too.
std::vector<std::string> ExportFormats() {
  std::vector<std::string> names = VideoFormatNames();
  names.push_back("gif");
  return names;
}

// "{8,16,24}", as CLI11 describes a set of values, as its words.
std::vector<std::string> SetWords(std::string text) {
  // An empty result means "not a set of values", and ValueOf then goes on to the type name. For
  // "{8,16,24}" the size is 9, so substr(1, 7) leaves "8,16,24", which splits into 8, 16 and 24.
  std::vector<std::string> words;
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return words;
  std::stringstream in(text.substr(1, text.size() - 2));
  for (std::string w; std::getline(in, w, ',');)
    if (!w.empty()) words.push_back(w);
  return words;
}

// The value of `option` (a positional's name or a long option's) of `command`.
Value ValueOf(const std::string& command, const std::string& option, CLI::Option* opt) {
  // Names are tested first, then the validator, then the type name, so what is known here of a
  // name wins over CLI11's more general description. An option with no long name arrives as "" and
  // is settled by the last two steps.
  if (option == "--target") {
    std::vector<std::string> names;
    for (const Target& t : Targets()) names.emplace_back(t.name);
    return Words(names);
  }
  if (option == "--format") return Words(ExportFormats());
  if (option == "SUBCOMMAND") return {};  // filled in with the subcommands' names
  if (option == "ANIMATION") return Files(kAnimations);
  if (option == "INPUT") return Files(kInputs);
  if (option == "FILE") return Files({});
  if (option == "--palette") return Files(kPalettes);
  if (option == "--player") return Files({});
  // The same option name means different files in different subcommands, hence the second test on
  // the command. A subcommand not named here gets any file.
  if (option == "--output" || option == "OUTPUT") {
    if (command == "export") return Files(ExportFormats());
    if (command == "gif") return Files({"gif"});
    if (command == "thumbnail") return Files({"png"});
    if (command == "encode" || command == "demo" || command == "extract") return Files(kFlics);
    if (command == "frames") return {Value::kDirs, {}};
    return Files({});
  }
  // CLI11 throws OptionNotFound when an option has no validator at all. That is an ordinary case
  // here, so the catch is empty and the type name decides below.
  try {
    if (opt->get_validator()) {
      std::vector<std::string> words = SetWords(opt->get_validator()->get_description());
      if (!words.empty()) return Words(words);
    }
  } catch (const CLI::OptionNotFound&) {
  }
  if (opt->get_type_name() == "FILE") return Files({});
  if (opt->get_type_name() == "DIR") return {Value::kDirs, {}};
  return {};
}

// Turns CLI11's description of one subcommand, or of the whole program, into the plain data that
// the writers below work from. `subcommands` is needed for the argument called SUBCOMMAND, whose
// words are the other commands' names and cannot be learnt from `sub` itself.
Command Describe(CLI::App* sub, const std::vector<std::string>& subcommands) {
  Command c;
  c.name = sub->get_name();
  c.description = sub->get_description();
  // make_usage and make_option_opts belong to CLI::Formatter, not to its base class. With a
  // formatter of another kind the cast gives null, and usage and shown stay empty.
  auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(sub->get_formatter());
  if (formatter) {
    c.usage = formatter->make_usage(sub, "flicpack " + c.name);
    // Cuts the label from "Usage: flicpack ...": the colon is at 5, so the text from 7 on is kept.
    // This relies on the label ending in a colon and one space.
    c.usage = c.usage.substr(c.usage.find(':') + 2);
    while (!c.usage.empty() && c.usage.back() == '\n') c.usage.pop_back();
  }
  std::string footer = sub->get_footer();
  // The marker is 9 characters long with its line break, which is the 9 added below. A footer
  // without exactly this line leaves examples empty, and the manual then passes over the command.
  size_t example = footer.find("Example:\n");
  if (example != std::string::npos) c.examples = footer.substr(example + 9);
  // An empty filter makes CLI11 return all options, positionals among them, in the order they were
  // added. The positionals' places in the completions come from that order.
  for (CLI::Option* opt : sub->get_options({})) {
    if (opt->get_group().empty()) continue;  // hidden
    Argument a;
    a.description = opt->get_description();
    a.shown = formatter ? formatter->make_option_opts(opt) : "";
    a.takes_value = opt->get_expected_max() > 0;  // a flag expects none
    for (const std::string& s : opt->get_snames()) a.shorts.push_back(s);
    for (const std::string& l : opt->get_lnames()) a.longs.push_back(l);
    if (opt->get_positional()) {
      a.positional = opt->get_name(true, false);
      a.repeats = opt->get_expected_max() > 1;
      a.value = ValueOf(c.name, a.positional, opt);
      // ValueOf returned an empty Value for this name, as it has no list of commands; the words
      // are put in here, before the copy is stored.
      if (a.positional == "SUBCOMMAND") a.value = Words(subcommands);
      c.positionals.push_back(a);
    } else {
      // Only the first long name is looked up, so the names tested in ValueOf have to be the first
      // ones given in the command table. A flag gets an empty Value without a lookup.
      a.value = a.takes_value ? ValueOf(c.name, a.longs.empty() ? "" : "--" + a.longs[0], opt) : Value{};
      c.options.push_back(a);
    }
  }
  return c;
}

// ---- manual pages -------------------------------------------------------------------------

// Text for roff: backslashes and minus signs escaped, and a line that would start with a
// control character made plain.
std::string Roff(const std::string& text) {
  // Each call takes its text to begin a line, even if the caller puts it after other output; the
  // added \& prints nothing, so that costs only a few bytes. "-v\n.x" becomes "\-v\n\&.x". Roff
  // commands and font changes must be added outside this function, or their backslashes would be
  // turned into printed ones.
  std::string out;
  bool line_start = true;
  for (char ch : text) {
    if (line_start && (ch == '.' || ch == '\'')) out += "\\&";
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else out += ch;
    line_start = ch == '\n';
  }
  return out;
}

// Markdown's inline code as bold, the rest as text.
std::string RoffInline(const std::string& text) {
  // Escapes the pieces one by one and adds the font changes between them, so that Roff never sees
  // those. In "use `-o` now" the ticks are at 4 and 7: "use " is plain, "-o" becomes "\fB\-o\fR",
  // and the scan goes on at 8.
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t tick = text.find('`', i);
    if (tick == std::string::npos) {
      out += Roff(text.substr(i));
      break;
    }
    size_t end = text.find('`', tick + 1);
    // A backtick with no partner makes the rest of the text bold; i then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    out += Roff(text.substr(i, tick - i));
    out += "\\fB" + Roff(text.substr(tick + 1, end - tick - 1)) + "\\fR";
    i = end + 1;
  }
  return out;
}

// Gives for example "\fB\-o\fR, \fB\-\-output\fR FILE". No space is added before a.shown, since
// that text brings its own.
std::string OptionTerm(const Argument& a) {
  std::string term;
  for (const std::string& s : a.shorts) term += (term.empty() ? "" : ", ") + std::string("\\fB\\-") + Roff(s) + "\\fR";
  for (const std::string& l : a.longs) term += (term.empty() ? "" : ", ") + std::string("\\fB\\-\\-") + Roff(l) + "\\fR";
  return term + Roff(a.shown);
}

// Joins three sources: the command table (usage, descriptions, examples), the Targets() table, and
// prose kept here. The prose on exit statuses and files is not derived from anything, so a change
// of behaviour there needs an edit in this function.
std::string FlicpackManual(const std::vector<Command>& commands) {
  std::ostringstream m;
  // The empty third argument of .TH is the date, so the page does not change with the day of the
  // build. The name is written out here, so the first 10 characters of kFlicpackSummary are
  // dropped; the summary has to keep a prefix of that length, and substr throws if it is shorter
  // than 10.
  m << ".TH FLICPACK 1 \"\" \"flicpack " << FLICPACK_VERSION << "\" \"User Commands\"\n"
    << ".SH NAME\nflicpack \\- " << Roff(std::string(kFlicpackSummary).substr(10)) << "\n"
    << ".SH SYNOPSIS\n";
  for (const Command& c : commands) m << ".br\n" << Roff(c.usage) << "\n";
  m << ".br\nflicpack \\-\\-version\n"
    << ".SH DESCRIPTION\n"
       "A self-playing animation is the player program, \\fBflicrun\\fR(1), with a FLI or FLC "
       "animation attached to its own file. \\fBflicpack\\fR builds such files for this and other "
       "systems and as web pages, encodes GIFs and pictures as flics, plays and describes "
       "animations, and exports what the player shows as PNG frames, GIF, APNG, WebP and video. "
       "Every export plays the animation through the player itself, so it shows exactly what "
       "the player shows.\n"
       ".PP\n"
       "Every output may be a file (replaced only once the new one is complete), a device or a "
       "FIFO, or \\fB\\-\\fR for standard output; every input may be \\fB\\-\\fR for standard "
       "input. \\fBflicpack help\\fR \\fISUBCOMMAND\\fR (or \\fBflicpack\\fR \\fISUBCOMMAND\\fR "
       "\\fB\\-h\\fR, \\fB\\-\\-help\\fR) shows what this page says of it, and "
       "\\fB\\-\\-help\\-all\\fR that of every subcommand.\n"
    << ".SH SUBCOMMANDS\n";
  for (const Command& c : commands) {
    // `help` keeps its line in the synopsis above but gets no section of its own; the description
    // already tells of it.
    if (c.name == "help") continue;
    // The full stop is added here, so a subcommand's description in the command table has to come
    // without one.
    m << ".SS \"" << Roff(c.usage) << "\"\n" << Roff(c.description) << ".\n";
    for (const Argument& a : c.positionals)
      m << ".TP\n\\fI" << Roff(a.positional) << "\\fR" << (a.repeats ? " ..." : "") << "\n"
        << Roff(a.description) << "\n";
    for (const Argument& a : c.options) {
      // The description above covers these two for all subcommands, so they are not repeated under
      // each. The test looks at the first long name only.
      if (!a.longs.empty() && (a.longs[0] == "help" || a.longs[0] == "help-all")) continue;
      m << ".TP\n" << OptionTerm(a) << "\n" << Roff(a.description) << "\n";
    }
  }
  m << ".SH TARGETS\n"
       "\\fBflicpack make \\-\\-target\\fR \\fINAME\\fR makes the self-playing file for another "
       "system; with several targets, \\fB\\-o\\fR names the base of the files, each with its "
       "suffix. \\fBflicpack help make\\fR says which targets this installation has.\n";
  // A target with an empty suffix is shown without the bracket, which is what *t.suffix tests;
  // suffix must therefore point to a string and not be null.
  for (const Target& t : Targets())
    m << ".TP\n\\fB" << Roff(t.name) << "\\fR" << (*t.suffix ? std::string(" (OUT") + Roff(t.suffix) + ")" : "")
      << "\n" << Roff(t.system) << (std::string(t.name) == HostTarget() ? " (the default)" : "") << "\n";
  m << ".SH EXAMPLES\n";
  for (const Command& c : commands) {
    if (c.examples.empty()) continue;
    std::istringstream lines(c.examples);
    for (std::string line; std::getline(lines, line);) {
      // The indentation tells a new example from the continuation of one: with up to 2 spaces the
      // line starts a paragraph, with more it is only put on a new line. "  flicpack make" gives
      // .PP, and a line indented by 4 gives .br. Blank lines are dropped, as the .PP already makes
      // the gap.
      size_t text = line.find_first_not_of(' ');
      if (text == std::string::npos) continue;
      m << (text <= 2 ? ".PP\n" : ".br\n") << "\\f(CW" << Roff(line.substr(text)) << "\\fR\n";
    }
  }
  m << ".SH \"EXIT STATUS\"\n"
       ".TP\n0\nSuccess.\n"
       ".TP\n1\nA failure: a bad or damaged input, an output that cannot be written, a player "
       "that stopped on a damaged frame (the frames shown up to there are written); one line "
       "\\fBflicpack\\fR \\fISUBCOMMAND\\fR\\fB:\\fR ... on standard error says what. "
       "\\fBinfo\\fR also exits with 1 when the player does not play every file named whole.\n"
       ".TP\n2\nA usage error: an unknown subcommand or option, a missing or impossible "
       "argument; the line on standard error says where the options are told.\n"
    << ".SH FILES\n"
       ".TP\n\\fIflicrun\\fR\nThe player that \\fBmake\\fR attaches: the one beside "
       "\\fBflicpack\\fR, else the one installed with it.\n"
       ".TP\n\\fI../share/flicrun/\\fR\nFrom the folder of \\fBflicpack\\fR: the other systems' "
       "players (\\fBflicrun\\-linux\\-arm64\\fR, \\fBflicrun\\-windows\\-x86_64.exe\\fR) and "
       "the web player's page (\\fBflicrun\\-web.html\\fR).\n"
       ".TP\n\\fI../lib/flicrun/flicpack\\-video.so\\fR\nThe export module: FFmpeg's and "
       "libwebp's writers, which \\fBflicpack\\fR loads only to write APNG, WebP, MKV, WebM or MP4.\n"
    << ".SH \"SEE ALSO\"\n\\fBflicrun\\fR(1)\n";
  return m.str();
}

// The README's sections, by their "## " headings, without the heading line.
std::map<std::string, std::string> Sections(const std::string& readme) {
  // Text before the first heading is dropped, since name is still empty there. If a heading occurs
  // twice, the later section replaces the earlier one.
  std::map<std::string, std::string> sections;
  std::istringstream in(readme);
  std::string name, body;
  for (std::string line; std::getline(in, line);) {
    // "### " does not match, because its third character is '#' and not a space; such headings
    // stay in the body for MarkdownToRoff.
    if (line.rfind("## ", 0) == 0) {
      if (!name.empty()) sections[name] = body;
      name = line.substr(3);
      body.clear();
    } else if (!name.empty()) {
      body += line + "\n";
    }
  }
  // No heading follows the last section, so it is stored after the loop.
  if (!name.empty()) sections[name] = body;
  return sections;
}

// Splits a table row such as "| a | b |" into "a" and "b", trimmed of spaces. The loop starts at 1
// to pass the opening bar, and a cell is stored when its closing bar is met, so a row has to end
// in a bar for its last cell to count. A bar inside inline code splits the cell as well.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|') {
      size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The Markdown of the README (paragraphs, "### " headings, tables of two columns, lists,
// indented blocks) as roff.
std::string MarkdownToRoff(const std::string& markdown) {
  // Works line by line: text lines gather in paragraph until something ends it, and flush then
  // writes them as one piece. So every branch that starts another kind of element calls flush
  // first, or the gathered text would come out after it.
  std::ostringstream m;
  std::istringstream in(markdown);
  std::string paragraph;
  bool block = false, item = false, head = false;  // head: the table's first row is shown
  // item belongs to the gathered text and is cleared along with it, so the paragraph after a list
  // entry does not become an entry too. With nothing gathered, nothing is written.
  auto flush = [&] {
    if (!paragraph.empty()) m << (item ? ".IP \\(bu 2\n" : ".PP\n") << RoffInline(paragraph) << "\n";
    paragraph.clear();
    item = false;
  };
  for (std::string line; std::getline(in, line);) {
    bool indented = line.rfind("    ", 0) == 0;
    // Blank lines do not close the block, so indented parts with blank lines between them share
    // one .nf ... .fi pair. The blank lines themselves are not written.
    if (block && !indented && !line.empty()) {
      m << ".fi\n.RE\n";
      block = false;
    }
    // Indentation means a block only when no text is being gathered. Below a list entry or a
    // paragraph, the line is its continuation and goes to the last branch, which strips the
    // spaces.
    if (indented && paragraph.empty()) {
      if (!block) m << ".PP\n.RS 4\n.nf\n";
      block = true;
      m << "\\f(CW" << Roff(line.substr(4)) << "\\fR\n";
    } else if (line.empty()) {
      flush();
      // The blank line after a table ends it, so that the first row of the next one is again taken
      // as its heading.
      head = false;
    } else if (line.rfind("### ", 0) == 0) {
      flush();
      m << ".SS \"" << Roff(line.substr(4)) << "\"\n";
    } else if (line[0] == '|') {
      flush();
      std::vector<std::string> cells = Cells(line);
      // Passes over the "|---|---|" line under a table's heading: its first cell holds nothing but
      // '-' and ':'. A row with an empty first cell meets the same test and is left out too. Cells
      // after the second are ignored.
      if (cells.size() < 2 || cells[0].find_first_not_of("-:") == std::string::npos) continue;
      // The first row is the table's heading and is set in italics; the later rows go through
      // RoffInline, so their inline code becomes bold.
      if (!head) {
        m << ".TP\n\\fI" << Roff(cells[0]) << "\\fR\n\\fI" << Roff(cells[1]) << "\\fR\n";
        head = true;
        continue;
      }
      m << ".TP\n" << RoffInline(cells[0]) << "\n" << RoffInline(cells[1]) << "\n";
    } else if (line.rfind("- ", 0) == 0) {
      // The order matters: flush clears item, so it has to be set afterwards.
      flush();
      item = true;
      paragraph = line.substr(2);
    } else {
      size_t text = line.find_first_not_of(' ');
      paragraph += (paragraph.empty() ? "" : " ") + line.substr(text);
    }
  }
  flush();
  // A block that runs to the end of the section has no later line to close it; left open, it would
  // keep the rest of the page unfilled and indented.
  if (block) m << ".fi\n.RE\n";
  return m.str();
}

// The cast is needed because std::toupper is undefined for negative values, which char can hold
// for bytes beyond ASCII.
std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name, synopsis and description are written here; the rest is taken from the README's
// sections.
std::string FlicrunManual(const std::string& readme) {
  std::map<std::string, std::string> sections = Sections(readme);
  // These must match the README's headings character for character, and their order is the order
  // on the page. Renaming one in the README stops the build below.
  const char* wanted[] = {"The player's options and keys", "Where the player is not what you may expect",
                          "The self-playing file"};
  std::ostringstream m;
  m << ".TH FLICRUN 1 \"\" \"flicrun " << FLICPACK_VERSION << "\" \"User Commands\"\n"
    << ".SH NAME\nflicrun \\- the player of self-playing FLI/FLC animations\n"
    << ".SH SYNOPSIS\n\\fISELF-PLAYING-FILE\\fR [\\fB/T\\fR] [\\fB/S\\fR\\fIn\\fR] [\\fB/L\\fR\\fIn\\fR] "
       "[\\fB/NOXMS\\fR]\n"
    << ".SH DESCRIPTION\n"
       "\\fBflicrun\\fR is the player that a self-playing animation is made of: the program with "
       "a FLI or FLC animation attached to its own file (by \\fBflicpack make\\fR). Run that one "
       "file and the animation plays on an emulated VGA/VESA screen, in a window, or in the "
       "terminal when there is no display (with neither, it plays with no picture), at its own "
       "speed, over and over until Esc. The bare \\fBflicrun\\fR has no animation attached; "
       "\\fBflicpack play\\fR plays a plain flic with it.\n";
  for (const char* name : wanted) {
    auto it = sections.find(name);
    // Ends the program instead of writing a page that lacks a section. flicpack.1 has been written
    // by then, as main makes the files in turn.
    if (it == sections.end()) {
      std::fprintf(stderr, "flicpack_docs: the README has no section \"## %s\"\n", name);
      std::exit(1);
    }
    m << ".SH \"" << Roff(Upper(name)) << "\"\n" << MarkdownToRoff(it->second);
  }
  m << ".SH \"SEE ALSO\"\n\\fBflicpack\\fR(1)\n";
  return m.str();
}

// ---- completions --------------------------------------------------------------------------

std::string Join(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// The first part of a description, for a completion's one-line help: up to its first "; "
// (brackets closed), at most about 90 characters.
std::string Short(const std::string& description) {
  // Only the first "; " is looked at, and only from position 16 on, so a short opening phrase is
  // not left to stand alone. "writes the file (a; b)" is cut at 18 to "writes the file (a", and
  // the bracket count below adds the missing ")".
  std::string s = description;
  size_t at = s.find("; ");
  if (at != std::string::npos && at >= 16) s.resize(at);
  // The cut is at the last space at or before position 87, so with "..." the text comes to at most
  // 90 bytes and no word is split.
  if (s.size() > 90) s = s.substr(0, s.rfind(' ', 87)) + "...";
  size_t open = std::count(s.begin(), s.end(), '('), close = std::count(s.begin(), s.end(), ')');
  if (open > close) s += std::string(open - close, ')');
  return s;
}

std::vector<std::string> Names(const Argument& a, bool with_dashes = true) {
  std::vector<std::string> names;
  for (const std::string& s : a.shorts) names.push_back((with_dashes ? "-" : "") + s);
  for (const std::string& l : a.longs) names.push_back((with_dashes ? "--" : "") + l);
  return names;
}

// bash (through bash-completion's helpers, which load it).
std::string BashAction(const Value& v) {
  // Every action ends in `return`, so once an option's value is recognised the script does not go
  // on to offer options or positionals. For a value of unknown kind that bare `return` is the
  // whole action: nothing is suggested.
  switch (v.kind) {
    case Value::kNone: return "return";
    case Value::kDirs: return "_filedir -d; return";
    // The words go into the script unquoted and are split at spaces by compgen, so none may
    // contain a space or a single quote.
    case Value::kWords: return "COMPREPLY=($(compgen -W '" + Join(v.words, " ") + "' -- \"$cur\")); return";
    case Value::kFiles: {
      if (v.words.empty()) return "_filedir; return";
      std::vector<std::string> both;
      for (const std::string& e : v.words) {
        both.push_back(e);
        both.push_back(Upper(e));
      }
      return "_filedir '@(" + Join(both, "|") + ")'; return";
    }
  }
  return "return";
}

// The script first looks for the subcommand, then has one arm for each. Within an arm it tries in
// turn the value of the option before the cursor, the option names if the word starts with '-',
// and last the positional at that place. Each step returns when it applies, so the order decides
// what is offered.
std::string Bash(const std::vector<Command>& commands, const Command& top) {
  std::ostringstream b;
  std::vector<std::string> names;
  for (const Command& c : commands) names.push_back(c.name);
  std::vector<std::string> top_options;
  for (const Argument& a : top.options)
    for (const std::string& n : Names(a)) top_options.push_back(n);
  b << "# bash completion for flicpack, made from its command table                 -*- shell-script -*-\n"
       "_flicpack()\n{\n"
       "    local cur prev words cword split\n"
       "    _init_completion -s || return\n"
       "    local sub='' i positional=0\n"
       "    for ((i = 1; i < cword; i++)); do\n"
       "        case ${words[i]} in\n"
       "            -*) ;;\n"
       "            *) sub=${words[i]}; break ;;\n"
       "        esac\n"
       "    done\n"
       "    if [[ -z $sub ]]; then\n"
       "        if [[ $cur == -* ]]; then\n"
       "            COMPREPLY=($(compgen -W '" << Join(top_options, " ") << "' -- \"$cur\"))\n"
       "        else\n"
       "            COMPREPLY=($(compgen -W '" << Join(names, " ") << "' -- \"$cur\"))\n"
       "        fi\n"
       "        return\n"
       "    fi\n"
       "    case $sub in\n";
  for (const Command& c : commands) {
    // `valued` holds the names whose next word is a value; the positional count needs it to pass
    // over those words.
    std::vector<std::string> options, valued;
    for (const Argument& a : c.options)
      for (const std::string& n : Names(a)) {
        options.push_back(n);
        if (a.takes_value) valued.push_back(n);
      }
    b << "        " << c.name << ")\n";
    // The option whose value is being typed.
    b << "            case $prev in\n";
    for (const Argument& a : c.options)
      if (a.takes_value) b << "                " << Join(Names(a), "|") << ") " << BashAction(a.value) << " ;;\n";
    // With -s, _init_completion splits "--name=value" into prev and cur and sets split. If no arm
    // above took the value, the option has none to complete, and the return keeps option names and
    // files from being offered after the '='.
    b << "            esac\n"
      << "            [[ $split == true ]] && return\n"
      << "            if [[ $cur == -* ]]; then\n"
      << "                COMPREPLY=($(compgen -W '" << Join(options, " ") << "' -- \"$cur\"))\n"
      << "                return\n"
      << "            fi\n";
    if (c.positionals.empty()) {
      b << "            return\n            ;;\n";
      continue;
    }
    // Which positional argument this is: the words after the subcommand that are neither
    // options nor their values.
    b << "            for ((i++; i < cword; i++)); do\n"
      << "                case ${words[i]} in\n";
    // This arm must stand before "-*", since `case` takes the first match. In "flicpack encode -o
    // out.flc in.gif" with the cursor on the next word, i goes from 2 (-o) over out.flc to 4
    // (in.gif), so positional is 1. With no such options the arm is left out, because an empty
    // pattern is a syntax error.
    if (!valued.empty()) b << "                    " << Join(valued, "|") << ") ((i++)) ;;\n";
    b << "                    -*) ;;\n"
      << "                    *) ((positional++)) ;;\n"
      << "                esac\n"
      << "            done\n"
      << "            case $positional in\n";
    for (size_t p = 0; p < c.positionals.size(); ++p) {
      // A repeating argument gets "*" only in last place, as that pattern would catch the places
      // of any arms after it. The others match their number from 0, so words beyond the last one
      // get no suggestions.
      bool last = p + 1 == c.positionals.size();
      b << "                " << (last && c.positionals[p].repeats ? "*" : std::to_string(p)) << ") "
        << BashAction(c.positionals[p].value) << " ;;\n";
    }
    b << "            esac\n            ;;\n";
  }
  b << "    esac\n} &&\n    complete -F _flicpack flicpack\n\n# ex: filetype=sh\n";
  return b.str();
}

// zsh: _arguments descriptions, their texts quoted for single quotes and brackets.
std::string ZshText(const std::string& text) {
  // _arguments and _describe read brackets and colons as separators, hence the backslashes. A
  // single quote has to close the quoted string, add an escaped quote and open it again: "don't:
  // x" becomes "don'\''t\: x".
  std::string out;
  for (char ch : text) {
    if (ch == '\'') out += "'\\''";
    else if (ch == '[' || ch == ']' || ch == ':' || ch == '\\') out += std::string("\\") + ch;
    else out += ch;
  }
  return out;
}

// A single space tells _arguments that a value is expected but nothing can be suggested.
std::string ZshAction(const Value& v) {
  switch (v.kind) {
    case Value::kNone: return " ";
    case Value::kDirs: return "_files -/";
    case Value::kWords: return "(" + Join(v.words, " ") + ")";
    case Value::kFiles:
      if (v.words.empty()) return "_files";
      // (#i) makes the extension match in any case, and (-.) keeps plain files, including links to
      // them.
      return "_files -g \"*.(#i)(" + Join(v.words, "|") + ")(-.)\"";
  }
  return " ";
}

std::string Zsh(const std::vector<Command>& commands) {
  std::ostringstream z;
  // compinit finds the function by the #compdef tag, which has to be on the first line of the
  // file.
  z << "#compdef flicpack\n# zsh completion for flicpack, made from its command table\n\n"
       "_flicpack() {\n"
       "  local curcontext=\"$curcontext\" state line\n"
       "  typeset -A opt_args\n"
       "  local -a subcommands\n"
       "  subcommands=(\n";
  for (const Command& c : commands) z << "    '" << c.name << ":" << ZshText(Short(c.description)) << "'\n";
  // The outer call handles the program's own options and finds the subcommand. The two colons in
  // '*::argument' make zsh narrow `words` to the normal arguments, so $words[1] is the subcommand
  // and the _arguments call of its arm sees only what follows it.
  z << "  )\n"
       "  _arguments -C \\\n"
       "    '(- *)'{-h,--help}'[show the help]' \\\n"
       "    '(- *)--help-all[show the help of every subcommand]' \\\n"
       "    '(- *)--version[show the version]' \\\n"
       "    '1:subcommand:->subcommand' \\\n"
       "    '*::argument:->argument' && return\n"
       "  case $state in\n"
       "    subcommand) _describe -t subcommands 'flicpack subcommand' subcommands ;;\n"
       "    argument)\n"
       "      curcontext=\"${curcontext%:*}-$words[1]:\"\n"
       "      case $words[1] in\n";
  for (const Command& c : commands) {
    z << "        " << c.name << ")\n          _arguments -s \\\n";
    for (const Argument& a : c.options) {
      std::vector<std::string> names = Names(a);
      // With several names the result is '(-o --output)'{-o,--output}'[text]': the braces must
      // stand outside the quotes for zsh to expand them, and the list in front stops the other
      // name from being offered once one is used. A single name needs neither and goes into one
      // quoted string.
      std::string exclusive = names.size() > 1 ? "'(" + Join(names, " ") + ")'" : "";
      std::string argument = "[" + ZshText(Short(a.description)) + "]";
      if (a.takes_value) {
        // Takes the first word of what the help shows: in " FILE (required)" the next space is at
        // 5, so substr(1, 4) gives "FILE". Without a second space, the rest of the text is taken.
        std::string message = a.shown.empty() ? "value" : a.shown.substr(1, a.shown.find(' ', 1) - 1);
        argument += ":" + ZshText(message) + ":" + ZshAction(a.value);
      }
      std::string quoted = "'" + argument + "'";
      if (names.size() > 1)
        z << "            " << exclusive << "{" << Join(names, ",") << "}" << quoted << " \\\n";
      else
        z << "            '" << names[0] << argument << "' \\\n";
    }
    for (size_t p = 0; p < c.positionals.size(); ++p) {
      const Argument& a = c.positionals[p];
      // zsh counts the arguments from 1, while the bash and fish scripts count from 0.
      std::string place = a.repeats ? "*" : std::to_string(p + 1);
      z << "            '" << place << ":" << ZshText(a.positional) << ":" << ZshAction(a.value) << "' \\\n";
    }
    // Each line before this one ends in a backslash, so this last line completes the command.
    z << "            && return\n          ;;\n";
  }
  z << "      esac\n      ;;\n  esac\n}\n\n_flicpack \"$@\"\n";
  return z.str();
}

// Within single quotes fish takes a backslash only before a quote or another backslash, so these
// two are the characters to escape.
std::string FishText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

// Each result begins with a space, as it is appended straight to a `complete` line. -x asks for a
// value and rules out file names; -F brings them back, which is needed because the script turns
// them off for flicpack as a whole. The brackets stand in quotes, so the function inside runs at
// completion time.
std::string FishAction(const Value& v) {
  switch (v.kind) {
    case Value::kNone: return " -x";
    case Value::kDirs: return " -xa '(__fish_complete_directories)'";
    case Value::kWords: return " -xa '" + Join(v.words, " ") + "'";
    case Value::kFiles:
      if (v.words.empty()) return " -r -F";
      return " -x -ka '(__flicpack_files " + Join(v.words, " ") + ")'";
  }
  return "";
}

std::string Fish(const std::vector<Command>& commands) {
  std::ostringstream f;
  std::vector<std::string> names;
  for (const Command& c : commands) names.push_back(c.name);
  // The helper functions must be defined before the lines that call them are used.
  // __flicpack_positional starts at $words[3], past the program and the subcommand, so it expects
  // the subcommand directly after flicpack. For the extensions gif and png the pattern in
  // __flicpack_files is "\.(gif|png)$".
  f << "# fish completion for flicpack, made from its command table\n\n"
       "# The files with these extensions (in any case) and the folders, at the token typed.\n"
       "function __flicpack_files\n"
       "    set -l token (commandline -ct)\n"
       "    set -l pattern '\\.('(string join '|' $argv)')$'\n"
       "    for f in $token*\n"
       "        if test -d $f\n"
       "            echo $f/\n"
       "        else if string match -qri -- $pattern $f\n"
       "            echo $f\n"
       "        end\n"
       "    end\n"
       "end\n\n"
       "# The positional argument being typed: the words after the subcommand that are neither\n"
       "# options nor their values (the options that take a value are given).\n"
       "function __flicpack_positional\n"
       "    set -l words (commandline -opc)\n"
       "    set -l n 0\n"
       "    set -l skip 0\n"
       "    for w in $words[3..-1]\n"
       "        if test $skip = 1\n"
       "            set skip 0\n"
       "        else if contains -- $w $argv\n"
       "            set skip 1\n"
       "        else if not string match -q -- '-*' $w\n"
       "            set n (math $n + 1)\n"
       "        end\n"
       "    end\n"
       "    echo $n\n"
       "end\n\n"
       "complete -c flicpack -f\n"
       "complete -c flicpack -n __fish_use_subcommand -s h -l help -d 'Show the help'\n"
       "complete -c flicpack -n __fish_use_subcommand -l help-all -d 'Show the help of every subcommand'\n"
       "complete -c flicpack -n __fish_use_subcommand -l version -d 'Show the version'\n";
  for (const Command& c : commands)
    f << "complete -c flicpack -n __fish_use_subcommand -a " << c.name << " -d '" << FishText(Short(c.description)) << "'\n";
  for (const Command& c : commands) {
    std::string when = "-n '__fish_seen_subcommand_from " + c.name + "'";
    f << "\n# " << c.name << "\n";
    // Filled by the loop over the options and read by the loop over the positionals, so the
    // options have to come first.
    std::vector<std::string> valued;
    for (const Argument& a : c.options) {
      if (a.takes_value)
        for (const std::string& n : Names(a)) valued.push_back(n);
      f << "complete -c flicpack " << when;
      for (const std::string& s : a.shorts) f << " -s " << s;
      for (const std::string& l : a.longs) f << " -l " << l;
      if (a.takes_value) f << FishAction(a.value);
      f << " -d '" << FishText(Short(a.description)) << "'\n";
    }
    for (size_t p = 0; p < c.positionals.size(); ++p) {
      const Argument& a = c.positionals[p];
      std::string action = FishAction(a.value);
      // " -x" is the action of kNone: there is nothing to suggest for this argument, so it gets no
      // line.
      if (action == " -x") continue;
      std::string count = "(__flicpack_positional " + Join(valued, " ") + ")";
      // A last argument that repeats is offered from its place on: at place 1 the test is "-ge 1",
      // while one taken once gets "= 1".
      std::string test = a.repeats && p + 1 == c.positionals.size() ? "-ge " + std::to_string(p) : "= " + std::to_string(p);
      // For any file this writes -F alone: the -r that FishAction adds says that an option needs a
      // value, and a positional has no option.
      f << "complete -c flicpack -n '__fish_seen_subcommand_from " << c.name << "; and test " << count << " "
        << test << "'" << (a.value.kind == Value::kFiles && a.value.words.empty() ? " -F" : action) << "\n";
    }
  }
  return f.str();
}

bool Write(const std::string& path, const std::string& text) {
  // Binary mode keeps the line ends as "\n" on every system. The directory must exist already, as
  // a stream does not create it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing writes out what is still buffered, so the test comes after it; tested earlier, a full
  // disk could go unnoticed.
  out.close();
  if (!out) std::fprintf(stderr, "flicpack_docs: cannot write %s\n", path.c_str());
  return bool(out);
}

}  // namespace
}  // namespace flicpack

int main(int argc, char** argv) {
  using namespace flicpack;
  if (argc != 3) {
    std::fprintf(stderr, "usage: flicpack_docs OUT_DIR README.md\n");
    return 2;
  }
  std::string dir = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  // The inner brackets around the first iterator keep this from being read as a function
  // declaration. A file that cannot be opened gives an empty string, so the test below catches it
  // together with an empty README.
  std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (readme.empty()) {
    std::fprintf(stderr, "flicpack_docs: cannot read %s\n", argv[2]);
    return 1;
  }
  // The commands are built as for flicpack itself, but no command line is parsed with them.
  // AddCommands has to run before the loops below, which read what it added.
  Cli cli(kFlicpackSummary);
  AddCommands(cli);
  std::vector<std::string> names;
  // The empty filter is needed: without an argument, CLI11 returns the subcommands met in parsing,
  // and nothing has been parsed here.
  for (CLI::App* sub : cli.App().get_subcommands({}))
    if (sub->get_name() != "help") names.push_back(sub->get_name());  // `help help` is none
  // In the order the help lists them, `help` last.
  std::vector<Command> commands;
  for (CLI::App* sub : cli.App().get_subcommands({}))
    if (sub->get_name() != "help") commands.push_back(Describe(sub, names));
  for (CLI::App* sub : cli.App().get_subcommands({}))
    if (sub->get_name() == "help") commands.push_back(Describe(sub, names));
  // Describes the program itself. Only its options are used, and only by the bash script; the zsh
  // and fish scripts have the general options written out.
  Command top = Describe(&cli.App(), names);
  // The files are made in this order, and && stops at the first that cannot be written. Those made
  // before it stay in OUT_DIR, while the exit status of 1 tells the build of the failure.
  bool ok = Write(dir + "/flicpack.1", FlicpackManual(commands)) &&
            Write(dir + "/flicrun.1", FlicrunManual(readme)) &&
            Write(dir + "/flicpack.bash", Bash(commands, top)) && Write(dir + "/_flicpack", Zsh(commands)) &&
            Write(dir + "/flicpack.fish", Fish(commands));
  return ok ? 0 : 1;
}
