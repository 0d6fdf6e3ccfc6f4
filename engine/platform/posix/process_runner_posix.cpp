/*
 * Starts a child program with posix_spawnp, feeds its standard input, collects its output and
 * returns its exit code. run_process builds the argument and environment arrays, connects pipes
 * through spawn file actions and then closes its own copies of the child's ends. One thread writes
 * the input, a second reads standard error when that is kept apart, and the calling thread reads
 * standard output. The child is waited for after all three are done, so it cannot be stuck on a
 * full pipe at that point.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace tarnbeck::platform {
namespace {

// Closes a descriptor once, on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  // A copy would close the same number twice, perhaps after the system had given it to another
  // file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes the held descriptor before taking over the new one; -1 stands for none.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read_end, write_end;
  Pipe() {
    int ends[2];
    // Close-on-exec keeps these descriptors out of the child, while the copies made by dup2 lose
    // the flag and stay open. Otherwise the child would hold the write end of its own input and
    // never see it end.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    read_end.reset(ends[0]);
    write_end.reset(ends[1]);
  }
};

// Returns once every copy of the write end is closed. A read error other than EINTR also ends the
// loop, with what has arrived so far.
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

// Writes everything, or as much as the child reads before it closes its input.
void write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take only a part: if 4 of 10 bytes go, the next call offers the remaining 6.
    ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count > 0) {
      done += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR) {
      return;
    }
  }
}

int wait_for_exit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal gets the shell's convention: SIGKILL, number 9, gives 137.
  return 128 + WTERMSIG(status);
}

// The engine's environment with the request's variables added or replaced.
std::vector<std::string> child_environment(const ProcessRequest& request) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string variable = *entry;
    // The name ends at the first equals sign, so "A=b=c" is the variable A.
    std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const auto& [key, value] : request.environment) replaced = replaced || key == name;
    if (!replaced) variables.push_back(variable);
  }
  for (const auto& [key, value] : request.environment) variables.push_back(key + "=" + value);
  return variables;
}

}  // namespace

ProcessResult run_process(const ProcessRequest& request) {
  if (request.arguments.empty()) throw std::invalid_argument("run_process: no program given");
  const std::string& program = request.arguments.front();
  // argv needs writable strings, so the arguments are copied. The copies must stay unchanged until
  // the spawn, because argv points into them.
  std::vector<std::string> arguments = request.arguments;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = child_environment(request);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without capture the child keeps the engine's own output streams, and this flag has no effect.
  const bool separate = request.capture_output && request.separate_error_output;
  Pipe input, output, errors;
  // Standard input is always the pipe. With an empty request.input the feeder closes it at once,
  // and the child reads end of file.
  posix_spawn_file_actions_adddup2(&actions, input.read_end.get(), STDIN_FILENO);
  if (request.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, output.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, (separate ? errors : output).write_end.get(), STDERR_FILENO);
  }
  std::string folder = request.working_folder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

  pid_t child = 0;
  // The error number is the return value; errno is not used.
  int error = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "Could not start " + program);

  // The child holds the other ends now, so reading ends when it exits.
  input.read_end.reset();
  output.write_end.reset();
  errors.write_end.reset();
  // The engine's read end is closed by now, so writing to a child that has gone fails with EPIPE
  // instead of blocking on a full pipe.
  std::thread feeder([&input, &request] {
    // A child that stops reading must not end the engine with SIGPIPE; the write fails instead.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    write_all(input.write_end.get(), request.input);
    // This is the child's end of input; a program such as cat would otherwise never finish.
    input.write_end.reset();
  });
  ProcessResult result;
  // Both pipes are drained at once, so a child that fills one while the other is read never stalls.
  std::thread error_reader;
  // This thread fills error_output while the caller fills output, so they share no field, and the
  // join below comes before the result is used.
  if (separate) error_reader = std::thread([&] { result.error_output = read_all(errors.read_end.get()); });
  if (request.capture_output) result.output = read_all(output.read_end.get());
  if (error_reader.joinable()) error_reader.join();
  feeder.join();
  result.exit_code = wait_for_exit(child);
  return result;
}

// A launcher that cannot be started makes run_process throw; that becomes false, like a nonzero
// exit code.
bool open_url_in_browser(const std::string& url) {
  try {
    ProcessRequest request;
    request.arguments = {"xdg-open", url};
    return run_process(request).exit_code == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tarnbeck::platform
