/*
 * Turns a command line of several inputs or folders into input/output pairs and converts each pair
 * in a forked child process. PlanBatch settles the names without writing to the disk; RunBatch
 * then finds clashing outputs, makes the folders and forks children up to the job limit. A single
 * loop polls one pipe per child, which carries that child's stderr. The closing of the pipe, not a
 * signal, tells the loop that a child is finished, and waitpid then gives the status that is
 * counted.
 */
#include "common/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/command_support.h"
#include "services/cli.h"
#include "services/files.h"
#include "services/progress.h"

namespace flicpack {
namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 are where
  // char is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `rel` (a path below the folder named, or a file's name) with its extension replaced.
std::string OutputName(const fs::path& rel, const std::string& extension) {
  fs::path out = rel;
  // Just the last extension goes: sub/a.b.flc with "gif" becomes sub/a.b.gif, and with an empty
  // extension sub/a.b.
  out.replace_extension(extension.empty() ? "" : "." + extension);
  return out.generic_string();
}

// Counts the cores this process may run on, so a limit set by taskset is kept, and falls back to
// the cores online when the mask cannot be had. The result is at least 1, which CoresEach needs
// because it divides by it.
unsigned Cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? unsigned(n) : 1;
}

std::string Plural(unsigned n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void AddBatchOptions(CLI::App& sub, BatchArgs& batch) {
  sub.add_flag("--recursive", batch.recursive,
               "With folders: also the files in their folders, written in folders of the same names under -o");
  sub.add_option("-j,--jobs", batch.jobs, "With several inputs: convert N files side by side (default: one a core)")
      ->check(WholeNumber(1, 1024))->type_name("N");
}

bool IsBatch(const std::vector<std::string>& inputs) {
  if (inputs.size() > 1) return true;
  return std::any_of(inputs.begin(), inputs.end(), [](const std::string& i) { return i != "-" && IsDirectory(i); });
}

BatchPlan PlanBatch(const std::vector<std::string>& inputs, const std::string& output_folder,
                    const std::vector<std::string>& takes, const std::string& extension,
                    const BatchArgs& args) {
  if (output_folder == "-") throw UsageError("-o -: several inputs give several outputs; -o names the folder for them");
  // A name that promises a file (out.gif) would become a folder of that name, where the
  // user most likely meant one file of several inputs: refused unless that folder exists.
  if (const NamedKind* kind = KindNamedBy(output_folder); kind && !IsDirectory(output_folder))
    throw UsageError("-o " + output_folder + ": several inputs give one output each, in the folder -o names, but " +
                     fs::path(output_folder).filename().string() + " names " + kind->holds + " (name a folder)");
  BatchPlan plan;
  const fs::path out(output_folder);
  // `rel` decides where the output lands: with -o out and "gif", x/a.flc goes to out/x/a.gif.
  auto add = [&](const std::string& input, const fs::path& rel) {
    plan.items.push_back({input, (out / OutputName(rel, extension)).string()});
  };
  for (const std::string& input : inputs) {
    if (input == "-") throw UsageError("- (standard input) cannot be one of several inputs");
    if (!IsDirectory(input)) {
      // A file named outright is taken whatever its extension, and it loses its folders: a/x.flc
      // and b/x.flc both want out/x.gif, which RunBatch reports as a clash.
      add(input, fs::path(input).filename());
      continue;
    }
    std::vector<fs::path> found;
    std::error_code ec;
    const fs::path root(input);
    auto consider = [&](const fs::directory_entry& entry) {
      std::error_code e;
      // With --recursive the iterator goes into the folder by itself, so there is nothing to do
      // here; without it the count feeds the hints in RunBatch.
      if (entry.is_directory(e)) {
        if (!args.recursive) ++plan.folders_left;
        return;
      }
      if (!entry.is_regular_file(e)) return;
      const std::string ext = Lower(entry.path().extension().string());
      if (std::find(takes.begin(), takes.end(), ext.empty() ? ext : ext.substr(1)) == takes.end()) {
        ++plan.skipped;
        return;
      }
      found.push_back(entry.path().lexically_relative(root));
    };
    if (args.recursive) {
      fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
      // A failure to open or advance lands in `ec` and ends the loop; the check below then fails
      // the whole plan instead of converting part of a folder.
      for (; !ec && it != end; it.increment(ec)) consider(*it);
    } else {
      fs::directory_iterator it(root, ec), end;
      for (; !ec && it != end; it.increment(ec)) consider(*it);
    }
    if (ec) throw Failure(input + ": " + ec.message());
    // Directory order is unspecified. Sorting makes each run's plan the same, and so also which of
    // two clashing inputs gets to write.
    std::sort(found.begin(), found.end());
    for (const fs::path& rel : found) add((root / rel).string(), rel);
  }
  return plan;
}

int RunBatch(const BatchPlan& plan, const BatchArgs& args, const std::function<int(const BatchItem&)>& convert) {
  if (plan.items.empty())
    throw Failure("nothing to convert" + (plan.skipped ? " (" + Plural(plan.skipped, "file", "files") +
                                                             " of other kinds skipped)"
                                                       : std::string()) +
                  (plan.folders_left ? "; --recursive goes into the folders' folders" : ""));
  // Two inputs that would write one output (a.fli and a.flc, say): the first one named
  // writes it, the other fails rather than replacing it.
  std::map<std::string, std::string> writer;
  std::vector<std::string> clash(plan.items.size());
  for (size_t i = 0; i < plan.items.size(); ++i) {
    // The normalised path is the key, so out/./a.gif and out/a.gif count as one output. An empty
    // clash[i] means the item may run.
    auto [at, fresh] = writer.emplace(fs::path(plan.items[i].output).lexically_normal().string(), plan.items[i].input);
    if (!fresh) clash[i] = plan.items[i].input + ": " + plan.items[i].output + " is the output of " + at->second + " already";
  }
  // The folders are made before the first fork, so a folder that cannot be made stops the batch
  // before anything is converted.
  for (const BatchItem& item : plan.items) {
    std::error_code ec;
    fs::path folder = fs::path(item.output).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) throw Failure(folder.string() + ": " + ec.message());
  }

  const unsigned jobs = args.jobs ? args.jobs : Cores();
  struct Running {
    pid_t pid;
    int fd;
    size_t item;
    std::string said;
  };
  std::vector<Running> running;
  unsigned converted = 0, failed = 0, done = 0;
  size_t next = 0;
  Progress progress(CurrentCommand(), plan.items.size());
  // Counts one item by its exit code alone and writes its messages in one piece, so that the lines
  // of two conversions do not mix.
  auto finish = [&](size_t, int code, const std::string& said) {
    progress.Done();
    std::fwrite(said.data(), 1, said.size(), stderr);
    if (code == 0) ++converted;
    else ++failed;
    progress.Update(++done);
  };
  // Text still buffered at a fork would be copied into the child and printed again when the child
  // flushes.
  std::fflush(stdout);
  std::fflush(stderr);
  while (next < plan.items.size() || !running.empty()) {
    while (next < plan.items.size() && running.size() < jobs) {
      const size_t i = next++;
      if (!clash[i].empty()) {
        // A clashing item fails on the spot and takes no process slot.
        finish(i, 1, MessagePrefix() + clash[i] + "\n");
        continue;
      }
      int pipe_fds[2];
      // Close-on-exec keeps these two descriptors out of programs a conversion may start. The copy
      // that dup2 makes as descriptor 2 lacks the flag, so such a program can still write its
      // messages there.
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw Failure(std::string("cannot start a conversion: ") + std::strerror(errno));
      pid_t pid = fork();
      if (pid < 0) throw Failure(std::string("cannot start a conversion: ") + std::strerror(errno));
      if (pid == 0) {
        // The conversion's messages go to the batch, which shows them together.
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[1]);
        int code = RunReporting([&] { return convert(plan.items[i]); });
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the parent, and
        // stdio's flushing with them, hence the two flushes before it.
        _exit(code);
      }
      // The parent's copy of the write end must go before the next fork. Left open here or in a
      // later child, it would keep read from ever returning 0, and this conversion would never
      // count as ended.
      close(pipe_fds[1]);
      running.push_back({pid, pipe_fds[0], i, {}});
    }
    // Nothing runs when the last items all clashed; poll on no descriptors without a timeout would
    // then wait forever.
    if (running.empty()) continue;
    // Rebuilt each round so that fds[k] belongs to running[k].
    std::vector<pollfd> fds;
    for (const Running& r : running) fds.push_back({r.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(std::string("waiting for the conversions: ") + std::strerror(errno));
    }
    // Going backwards, erasing running[k] moves just the entries already handled, and the smaller
    // indices still match `fds`.
    for (size_t k = fds.size(); k-- > 0;) {
      // A closed pipe shows as POLLHUP even though POLLIN alone was asked for, so whatever event
      // is set leads to the read.
      if (!fds[k].revents) continue;
      Running& r = running[k];
      char buffer[4096];
      ssize_t n = read(r.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        r.said.append(buffer, size_t(n));
        // At most 4096 bytes are taken per round; poll reports the pipe again if more is waiting.
        continue;
      }
      // Its end of the pipe closed: it has ended.
      close(r.fd);
      int status = 0;
      // The pipe can close a moment before the process exits, so this may wait briefly. It also
      // reaps the child.
      while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
      }
      int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
      if (WIFSIGNALED(status))
        r.said += MessagePrefix() + plan.items[r.item].input + ": the conversion ended by signal " +
                  std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")\n";
      finish(r.item, code, r.said);
      running.erase(running.begin() + std::ptrdiff_t(k));
    }
  }
  progress.Done();
  std::string summary = std::to_string(converted) + " converted, " + std::to_string(plan.skipped) + " skipped, " +
                        std::to_string(failed) + " failed";
  if (plan.folders_left)
    summary += "; " + Plural(plan.folders_left, "folder", "folders") + " not gone into (--recursive goes into them)";
  std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), summary.c_str());
  // Clashes count as failures here; skipped files do not.
  return failed ? 1 : 0;
}

unsigned CoresEach(const BatchArgs& batch) {
  const unsigned jobs = batch.jobs ? batch.jobs : Cores();
  // With 8 cores, 3 jobs get 2 threads each; 16 jobs would get 0, which is raised to 1.
  return std::max(1u, Cores() / jobs);
}

}  // namespace flicpack
