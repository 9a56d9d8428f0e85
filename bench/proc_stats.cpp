// Runs a command several times as a whole process and prints, as one JSON object, each
// run's wall time, CPU time (user + system) and peak resident memory, as the kernel
// accounts them for the finished process. One run before them is not counted.
//   proc_stats [-n RUNS] [--until-sleep] [--pair YARDSTICK] -- COMMAND [ARG ...]
// With --until-sleep each run ends (killed) once the command first sleeps in
// clock_nanosleep, and wall_ms is the time from the start to that moment: for the player
// with a frame delay, the time to its first frame decoded and shown. The command's
// standard output and error go to /dev/null. With --pair each run is preceded by a run of
// YARDSTICK (a program without arguments, such as /bin/true), whose wall times are printed
// as pair_wall_ms: the two of a pair meet the machine in the same state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// True once the process sits in clock_nanosleep (x86-64 system call 230), as
// /proc/PID/syscall shows; false while it runs, or when the file cannot be read.
bool Sleeping(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/syscall", int(pid));
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  char text[16] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 4 && std::strncmp(text, "230 ", 4) == 0;
}

bool RunOnce(char** argv, Sample& s, bool wait_for_sleep) {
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
  double t1 = 0;
  if (wait_for_sleep) {
    int polls = 0;
    while (!Sleeping(pid)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "proc_stats: %s ended without sleeping\n", argv[0]);
        return false;
      }
      if (++polls > 10000000) break;
    }
    t1 = NowMs();
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  s.wall_ms = (wait_for_sleep ? t1 : NowMs()) - t0;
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
  bool until_sleep = false;
  int i = 1;
  char* pair[2] = {nullptr, nullptr};
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--until-sleep") == 0) {
      until_sleep = true;
    } else if (std::strcmp(argv[i], "--pair") == 0 && i + 1 < argc) {
      pair[0] = argv[++i];
    } else if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    } else {
      break;
    }
  }
  if (i >= argc || runs < 1) {
    std::fprintf(stderr, "usage: proc_stats [-n RUNS] [--until-sleep] -- COMMAND [ARG ...]\n");
    return 2;
  }
  char** command = argv + i;
  std::vector<Sample> samples, paired;
  Sample s{};
  if (!RunOnce(command, s, until_sleep)) return 2;
  for (int r = 0; r < runs; ++r) {
    if (pair[0]) {
      if (!RunOnce(pair, s, false)) return 2;
      paired.push_back(s);
    }
    if (!RunOnce(command, s, until_sleep)) return 2;
    samples.push_back(s);
  }
  std::printf("{");
  if (pair[0]) PrintList("pair_wall_ms", paired, &Sample::wall_ms, false);
  PrintList("wall_ms", samples, &Sample::wall_ms, false);
  PrintList("cpu_ms", samples, &Sample::cpu_ms, false);
  PrintList("maxrss_kib", samples, &Sample::maxrss_kib, false);
  std::printf("\"status\": %d}\n", samples.back().status);
  return 0;
}
