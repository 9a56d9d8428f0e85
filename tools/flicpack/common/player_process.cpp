#include "common/player_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "flic/chunks.h"
#include "services/files.h"
#include "flic/container.h"
#include "write/targets.h"

namespace flicpack {
namespace {

volatile sig_atomic_t g_child = 0;

// The player owns the terminal while it runs: it ends itself on Ctrl-C and restores the
// terminal on the signals that end it. flicpack only passes on what is sent to it alone.
void Forward(int sig) {
  // Zero means that no child runs. The test matters because kill with pid 0 would signal
  // flicpack's whole process group.
  if (g_child > 0) kill(pid_t(g_child), sig);
}

std::string TemporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A self-playing file under a private temporary folder, removed (folder and all) when this
// goes, or by a signal that ends flicpack.
class TemporaryProgram {
 public:
  TemporaryProgram(const std::vector<uint8_t>& image, const std::string& name) {
    std::string pattern = TemporaryDirectory() + "/flicpack-play-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back(0);
    int fd;
    {
      CleanupSignalsHeld hold;  // each made and registered with no signal between
      if (!mkdtemp(dir.data()))
        throw Failure("cannot create a temporary folder in " + TemporaryDirectory() + ": " +
                      std::strerror(errno));
      dir_ = dir.data();
      dir_slot_ = RegisterTemporaryFolder(dir_);
      std::string base = name;
      if (base.empty() || base == "." || base == ".." || base.size() > 200) base = "flicpack";
      path_ = dir_ + "/" + base;
      fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
      if (fd < 0) Fail(std::strerror(errno));
      file_slot_ = RegisterTemporary(path_);
    }
    size_t done = 0;
    while (done < image.size()) {
      ssize_t n = write(fd, image.data() + done, image.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string why = std::strerror(errno);
        close(fd);
        Fail(why);
      }
      done += size_t(n);
    }
    if (close(fd) != 0) Fail(std::strerror(errno));
  }
  ~TemporaryProgram() { Remove(); }
  const std::string& Path() const { return path_; }

 private:
  [[noreturn]] void Fail(const std::string& why) {
    // Remove clears path_, so the message needs its own copy.
    std::string path = path_;
    Remove();
    throw Failure(path + ": " + why);
  }
  void Remove() {
    // The file goes first, since rmdir only removes an empty folder. The slots are given up last,
    // so a signal in between still finds both paths registered.
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
    ForgetTemporary(file_slot_);
    ForgetTemporary(dir_slot_);
    path_.clear();
    dir_.clear();
    file_slot_ = dir_slot_ = -1;
  }
  std::string dir_, path_;
  int dir_slot_ = -1, file_slot_ = -1;
};

}  // namespace

int PlayAttached(std::span<const uint8_t> player, std::span<const uint8_t> animation,
                 const std::vector<std::string>& options, const std::string& name) {
  TemporaryProgram program(ComposeSelfPlaying(PlayerProgram(player), animation), name);
  const std::string& path = program.Path();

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
    throw Failure("cannot start the player: " + why);
  }
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) sigaction(sig, &dfl, nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& o : options) argv.push_back(const_cast<char*>(o.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    const char* why = std::strerror(errno);
    dprintf(2, "flicpack play: cannot run the player from %s: %s\n", path.c_str(), why);
    _exit(126);
  }
  g_child = pid;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 0;
      break;
    }
  }
  restore();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::string NotAPlayer(std::span<const uint8_t> file) {
  std::span<const uint8_t> program = PlayerProgram(file);
  // The player's own messages: a program without them is not run at all, so that a wrong
  // --player (a shell, rm) never gets the probe's arguments.
  for (const char* text : {"ERROR: Magic Number for frame ", "Illegal parameter"}) {
    std::string_view want(text);
    auto found = std::search(program.begin(), program.end(), want.begin(), want.end());
    if (found == program.end()) return "not a flicrun player (it carries none of its messages)";
  }
  // Another system's program cannot be run here to show what it does: its messages must do.
  if (std::string system = ProgramSystem(program); !system.empty() && system != HostTarget()) return "";

  // A one-frame animation, played once without waiting, headless: the player answers with
  // its time.
  flicrun::encode::PictureSequence seq;
  seq.width = 8;
  seq.height = 8;
  seq.palettes.push_back(flicrun::encode::Palette{});
  seq.pictures.push_back(std::vector<uint8_t>(64, 1));
  TemporaryProgram probe(ComposeSelfPlaying(program, flicrun::encode::Write(
                                                         flicrun::encode::AnimationFromPictures(seq))),
                         "flicrun-probe");
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";  // no probe possible: the messages must do
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return "";
  }
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(probe.Path().c_str(), probe.Path().c_str(), "/L1", "/S0", "/T", nullptr);
    _exit(126);
  }
  close(out[1]);
  std::string said;
  // A player answers in milliseconds; a busy machine gets ten seconds.
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool late = false;
  for (;;) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (ms > 10000) {
      late = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, int(10000 - ms)) <= 0) continue;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (said.size() < 4096) said.append(buf, size_t(n));
  }
  close(out[0]);
  if (late) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late) return "not a flicrun player (it did not play a one-frame animation within 10 s)";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.rfind("timer=", 0) != 0)
    return "not a flicrun player (it does not play an attached animation as the player does)";
  return "";
}

}  // namespace flicpack
