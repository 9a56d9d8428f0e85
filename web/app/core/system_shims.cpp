// What the app's core links against that emscripten's C library declares and lacks. The
// worker is one thread on one core, with no processes of its own: flicpack's batch mode
// finds one core there (and runs its items one after the other).
#define _GNU_SOURCE 1
#include <errno.h>
#include <sched.h>

extern "C" {

int sched_getaffinity(pid_t, size_t, cpu_set_t*) {
  errno = ENOSYS;
  return -1;
}

int __sched_cpucount(size_t, const cpu_set_t*) { return 1; }

}  // extern "C"
