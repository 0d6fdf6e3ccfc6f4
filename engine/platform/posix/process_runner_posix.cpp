#include "platform/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace tarnbeck::platform {
namespace {

// Closes a descriptor once, on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string read_all(int fd) {
  std::string output;
  char piece[16 * 1024];
  for (;;) {
    ssize_t count = ::read(fd, piece, sizeof piece);
    if (count > 0) {
      output.append(piece, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return output;
    }
  }
}

int wait_for_exit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  if (request.arguments.empty()) throw std::invalid_argument("run_process: no program given");
  const std::string& program = request.arguments.front();
  std::vector<char*> argv;
  std::vector<std::string> arguments = request.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Descriptor read_end, write_end;
  if (request.capture_output) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDERR_FILENO);
  }
  std::string folder = request.working_folder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  pid_t child = 0;
  int error = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "Could not start " + program);

  ProcessResult result;
  if (request.capture_output) {
    write_end.reset();  // the child holds the only write end now, so reading ends with it
    result.output = read_all(read_end.get());
  }
  result.exit_code = wait_for_exit(child);
  return result;
}

bool open_url_in_browser(const std::string& url) {
  try {
    return run_process({{"xdg-open", url}, {}, true, false}).exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarnbeck::platform
