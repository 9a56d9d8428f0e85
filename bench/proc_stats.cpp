// Runs a command several times as a whole process and prints, as one JSON object, each
// run's wall time, CPU time (user + system) and peak resident memory, as the kernel
// accounts them for the finished process. One run before them is not counted.
//   proc_stats [-n RUNS] -- COMMAND [ARG ...]
// The command's standard output and error go to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double Ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) * 1e-3; }

struct Sample {
  double wall_ms, cpu_ms, maxrss_kib;
  int status;
};

bool RunOnce(char** argv, Sample& s) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const double t0 = NowMs();
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "proc_stats: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  s.wall_ms = NowMs() - t0;
  s.cpu_ms = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  s.maxrss_kib = double(usage.ru_maxrss);
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

void PrintList(const char* name, const std::vector<Sample>& samples, double Sample::*field, bool last) {
  std::printf("\"%s\": [", name);
  for (size_t i = 0; i < samples.size(); ++i) std::printf("%s%.4f", i ? ", " : "", samples[i].*field);
  std::printf("]%s", last ? "" : ", ");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc || runs < 1) {
    std::fprintf(stderr, "usage: proc_stats [-n RUNS] -- COMMAND [ARG ...]\n");
    return 2;
  }
  char** command = argv + i;
  std::vector<Sample> samples;
  Sample s{};
  if (!RunOnce(command, s)) return 2;
  for (int r = 0; r < runs; ++r) {
    if (!RunOnce(command, s)) return 2;
    samples.push_back(s);
  }
  std::printf("{");
  PrintList("wall_ms", samples, &Sample::wall_ms, false);
  PrintList("cpu_ms", samples, &Sample::cpu_ms, false);
  PrintList("maxrss_kib", samples, &Sample::maxrss_kib, false);
  std::printf("\"status\": %d}\n", samples.back().status);
  return 0;
}
