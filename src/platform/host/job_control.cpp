/*
 * Gives the terminal back around a stop and notes when the program goes on. CatchStops fills a
 * shared record and installs the handlers, and SetStopLeave keeps the record current. On SIGTSTP
 * the handler undoes the picture and the modes from it, stops the process, and afterwards sets a
 * flag that the front end polls and clears. ReleaseStops needs an earlier CatchStops, since it
 * puts back the actions saved there.
 */
#include "platform/host/job_control.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace flicrun {
namespace {

// What the stop handler gives back before the program stops: written with the stop signal
// blocked, read by the handler.
struct SuspendRecord {
  int modes_fd = -1;
  int picture_fd = -1;
  termios saved{};
  bool in_picture = false;
  const char* leave = nullptr;
  size_t leave_length = 0;
};
SuspendRecord g_suspend;
std::atomic<bool> g_continued{false};
struct sigaction g_previous_stop, g_previous_continue;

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

void OnStop(int);

void InstallStopHandler() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
}

// Async-signal-safe: write, tcsetattr, sigaction and raise only.
void OnStop(int) {
  const int saved_errno = errno;
  if (g_suspend.in_picture) WriteAll(g_suspend.picture_fd, g_suspend.leave, g_suspend.leave_length);
  ::tcsetattr(g_suspend.modes_fd, TCSADRAIN, &g_suspend.saved);
  // The default action goes back first, because raising the signal with this handler in place
  // would enter it again instead of stopping the process.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  // SIGTSTP is blocked while its own handler runs; without this the raised signal would stay
  // pending until the handler returned, by then installed again.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);  // stopped here until the shell lets the program go on
  InstallStopHandler();
  g_continued.store(true);
  errno = saved_errno;
}

// Going on after any stop (SIGSTOP too): the picture is drawn again.
void OnContinue(int) { g_continued.store(true); }

}  // namespace

bool StopSignalIgnored() {
  struct sigaction stop {};
  ::sigaction(SIGTSTP, nullptr, &stop);
  // The flag is tested first because sa_handler is meaningful only without SA_SIGINFO.
  return !(stop.sa_flags & SA_SIGINFO) && stop.sa_handler == SIG_IGN;
}

void CatchStops(int modes_fd, int picture_fd, const termios& saved) {
  {
    BlockStop block;
    g_suspend.modes_fd = modes_fd;
    g_suspend.picture_fd = picture_fd;
    g_suspend.saved = saved;
    g_suspend.in_picture = false;
  }
  ::sigaction(SIGTSTP, nullptr, &g_previous_stop);
  ::sigaction(SIGCONT, nullptr, &g_previous_continue);
  InstallStopHandler();
  struct sigaction resume {};
  resume.sa_handler = OnContinue;
  sigemptyset(&resume.sa_mask);
  ::sigaction(SIGCONT, &resume, nullptr);
  g_continued.store(false);
}

void SetStopLeave(bool in_picture, const char* leave, size_t length) {
  BlockStop block;
  g_suspend.in_picture = in_picture;
  g_suspend.leave = leave;
  g_suspend.leave_length = length;
}

void ReleaseStops() {
  ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
  ::sigaction(SIGCONT, &g_previous_continue, nullptr);
}

bool GoneOnSinceStop() { return g_continued.load(); }
void ForgetGoingOn() { g_continued.store(false); }

BlockStop::BlockStop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &set, &old_);
}

// Restores the earlier mask rather than unblocking, so the end of an inner block leaves an outer
// one in force.
BlockStop::~BlockStop() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace flicrun
