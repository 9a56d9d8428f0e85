/*
 * Joins the player and an animation into a temporary executable, runs it as a child process and
 * returns how it ended. While the child runs, flicpack's own signal handling is changed, and it is
 * put back before the file is removed. The signal handler learns of the child through g_child
 * alone.
 */
#include "play.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "container.h"
#include "files.h"

namespace flicpack {
namespace {

// Read inside a signal handler, hence the type; 0 means there is no child.
volatile sig_atomic_t g_child = 0;

// The player owns the terminal while it runs: it ends itself on Ctrl-C and restores the
// terminal on the signals that end it. flicpack only passes on what is sent to it alone.
void Forward(int sig) {
  // The test matters: kill with pid 0 would signal flicpack's whole process group.
  if (g_child > 0) kill(pid_t(g_child), sig);
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

int PlayAttached(std::span<const uint8_t> player, std::span<const uint8_t> animation,
                 const std::vector<std::string>& options) {
  std::vector<uint8_t> image = ComposeSelfPlaying(PlayerProgram(player), animation);
  std::string pattern = TemporaryDirectory() + "/flicpack-play-XXXXXX";
  // mkostemp replaces the X characters in place, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw Failure("cannot create a temporary file in " + TemporaryDirectory() + ": " +
                            std::strerror(errno));
  std::string path = name.data();
  int slot = RegisterTemporary(path);
  auto cleanup = [&] {
    unlink(path.c_str());
    ForgetTemporary(slot);
  };
  size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so it is repeated until
  // all is out.
  while (done < image.size()) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken first, because close and unlink may change errno.
      std::string why = std::strerror(errno);
      close(fd);
      cleanup();
      throw Failure(path + ": " + why);
    }
    done += size_t(n);
  }
  // The file must be executable, and closed before it is run: a file still open for writing fails
  // with ETXTBSY.
  if (fchmod(fd, 0700) != 0 || close(fd) != 0) {
    std::string why = std::strerror(errno);
    cleanup();
    throw Failure(path + ": " + why);
  }

  struct sigaction ignore {}, forward {}, old_int, old_quit, old_term, old_hup;
  ignore.sa_handler = SIG_IGN;
  forward.sa_handler = Forward;
  sigemptyset(&ignore.sa_mask);
  sigemptyset(&forward.sa_mask);
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigaction(SIGTERM, &forward, &old_term);
  sigaction(SIGHUP, &forward, &old_hup);
  auto restore = [&] {
    // Cleared first, so that a late signal is not sent to a process id that has already been
    // reaped.
    g_child = 0;
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
  };

  pid_t pid = fork();
  if (pid < 0) {
    std::string why = std::strerror(errno);
    restore();
    cleanup();
    throw Failure("cannot start the player: " + why);
  }
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Ignored signals stay ignored across exec, so without this the player would never see Ctrl-C.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    const char* why = std::strerror(errno);
    dprintf(2, "flicpack: cannot run the player from %s: %s\n", path.c_str(), why);
    // _exit skips the exit handlers and the stdio buffers copied from the parent. 126 is the
    // shell's code for a command that cannot be run.
    _exit(126);
  }
  g_child = pid;
  int status = 0;
  // A forwarded signal interrupts the wait, which then has to be resumed.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;
      break;
    }
  }
  restore();
  cleanup();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a player ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace flicpack
