#include "platform/host/signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace flicrun {
namespace {

constexpr int kBreakExitCode = 255;
constexpr unsigned kBreakGraceSeconds = 1;

std::atomic<bool> g_break{false};

// The restore record is written by the front end, with every signal blocked, and read by
// the handlers, which use it once each time it is armed.
struct RestoreRecord {
  int fd = -1;
  bool has_modes = false;
  termios modes{};
  char bytes[256] = {};
  size_t length = 0;
};
RestoreRecord g_restore;
std::atomic<bool> g_restore_armed{false};

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= size_t(n);
  }
}

// Async-signal-safe: tcsetattr and write only. Runs at most once per arming.
void RestoreFromHandler() {
  if (!g_restore_armed.exchange(false)) return;
  if (g_restore.length) WriteAll(g_restore.fd, g_restore.bytes, g_restore.length);
  if (g_restore.has_modes) ::tcsetattr(g_restore.fd, TCSANOW, &g_restore.modes);
}

[[noreturn]] void EndOnBreak() {
  int saved_errno = errno;
  RestoreFromHandler();
  WriteAll(STDOUT_FILENO, "^C\n", 3);
  errno = saved_errno;
  ::_exit(kBreakExitCode);
}

void OnInterrupt(int) {
  if (g_break.exchange(true)) EndOnBreak();  // pressed again: the player did not answer
  ::alarm(kBreakGraceSeconds);
}

void OnAlarm(int) {
  if (g_break.load()) EndOnBreak();
}

// The actions in place before ours, given back when the signal ends the program.
struct sigaction g_previous[NSIG];

bool IsFault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL;
}

void OnEndingSignal(int signal_number, siginfo_t* info, void*) {
  int saved_errno = errno;
  RestoreFromHandler();
  // Die of the signal itself, so the parent sees how the program ended; a fault is met
  // again when the faulting instruction runs again, by whatever handled it before us (a
  // sanitizer's report, or the core dump).
  ::sigaction(signal_number, &g_previous[signal_number], nullptr);
  if (IsFault(signal_number) && info && info->si_code > 0) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

// A signal the program was started with ignored (nohup, a job started in the background
// of a script) stays ignored.
void Install(int signal_number, const struct sigaction& action) {
  struct sigaction& previous = g_previous[signal_number];
  ::sigaction(signal_number, &action, &previous);
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
    ::sigaction(signal_number, &previous, nullptr);
}

// No SA_RESTART: a signal wakes the front end's sleeps, so the break key is seen at once.
void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  Install(signal_number, action);
}

void Handle(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  Install(signal_number, action);
}

}  // namespace

void InstallSignalHandlers() {
  Handle(SIGINT, OnInterrupt);
  // The break key's own timer, whatever the program was started with.
  struct sigaction alarm_action {};
  alarm_action.sa_handler = OnAlarm;
  sigemptyset(&alarm_action.sa_mask);
  ::sigaction(SIGALRM, &alarm_action, nullptr);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    Handle(s, OnEndingSignal);
}

bool BreakKeyPressed() { return g_break.load(); }

void PressBreakKey() {
  if (!g_break.exchange(true)) ::alarm(kBreakGraceSeconds);
}

void SetTerminalRestore(int fd, const termios* saved, const char* bytes, size_t length) {
  // No handler may see the record half written, nor miss it while it changes.
  sigset_t all, old;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &old);
  g_restore.fd = fd;
  g_restore.has_modes = saved != nullptr;
  if (saved) g_restore.modes = *saved;
  if (length > sizeof g_restore.bytes) length = sizeof g_restore.bytes;
  if (length) std::memcpy(g_restore.bytes, bytes, length);
  g_restore.length = length;
  g_restore_armed.store(true);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ClearTerminalRestore() { g_restore_armed.store(false); }

}  // namespace flicrun
