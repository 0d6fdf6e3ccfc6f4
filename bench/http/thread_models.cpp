// Minimal static-file servers, one per threading model, for measurement only: each answers
// "GET /path" with the file under ROOT, as the engine and nginx answer bench/http's downloads,
// and does nothing else (no routing, no session record, one log line). What a model costs by
// itself shows as the gap between its round and nginx's.
//
//   thread_models MODEL ADDRESS PORT ROOT LOG
//
//   inline     one thread accepts each connection and answers it itself
//   handoff    one accepting loop hands each connection to a waiting thread of its own, or starts
//              one; a thread waits 10 s for its next connection (the engine's model)
//   accepters  eight threads each block in accept and answer what they take
//   relay      the accepting thread answers the connection itself and passes the accepting on to
//              a waiting thread (or a new one) only when the answer must wait for the socket
//
// Runs until it is killed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int quiet_period_ms = 10000;  // a client that stays silent this long loses its connection
constexpr auto thread_wait = std::chrono::seconds(10);
constexpr int accept_burst = 64;
constexpr int accepter_threads = 8;

std::string root;
int log_file = -1;

// Called before the answer waits for its socket; the relay passes the accepting on there.
using BeforeWait = std::function<void()>;

bool wait_for(int socket, short events, const BeforeWait& before_wait) {
  before_wait();
  pollfd ready{socket, events, 0};
  return poll(&ready, 1, quiet_period_ms) == 1;
}

// The request's path, or "" when the request is not a plain GET of a file below the root.
std::string requested_path(int socket, const BeforeWait& before_wait) {
  char head[4096];
  std::size_t have = 0;
  while (memmem(head, have, "\r\n\r\n", 4) == nullptr) {
    if (have == sizeof head) return "";
    ssize_t got = recv(socket, head + have, sizeof head - have, 0);
    if (got < 0 && errno == EAGAIN) {
      if (!wait_for(socket, POLLIN, before_wait)) return "";
      continue;
    }
    if (got <= 0) return "";
    have += static_cast<std::size_t>(got);
  }
  std::string line(head, std::find(head, head + have, '\r'));
  if (line.rfind("GET /", 0) != 0) return "";
  std::string path = line.substr(4, line.find(' ', 4) - 4);
  if (path.find("..") != std::string::npos) return "";
  return path;
}

// Answers one connection (a non-blocking socket) and closes it.
void answer(int socket, const BeforeWait& before_wait) {
  const std::string path = requested_path(socket, before_wait);
  int file = path.empty() ? -1 : open((root + path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    static const char not_found[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    send(socket, not_found, sizeof not_found - 1, MSG_NOSIGNAL);
    if (file >= 0) close(file);
    close(socket);
    return;
  }
  char head[256];
  int head_size = std::snprintf(head, sizeof head,
                                "HTTP/1.0 200 OK\r\nServer: thread-models\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: %lld\r\n\r\n",
                                static_cast<long long>(status.st_size));
  // Held back until the file's first bytes follow, as TCP_CORK holds it for the engine and nginx.
  send(socket, head, static_cast<std::size_t>(head_size), MSG_MORE | MSG_NOSIGNAL);
  off_t offset = 0;
  while (offset < status.st_size) {
    ssize_t sent = sendfile(socket, file, &offset, static_cast<std::size_t>(status.st_size - offset));
    if (sent < 0 && errno == EAGAIN) {
      if (!wait_for(socket, POLLOUT, before_wait)) break;
      continue;
    }
    if (sent <= 0) break;
  }
  close(file);
  char record[512];
  int record_size =
      std::snprintf(record, sizeof record, "GET %s 200 %lld\n", path.c_str(), static_cast<long long>(offset));
  if (write(log_file, record, static_cast<std::size_t>(record_size)) < 0) std::perror("log");
  close(socket);
}

int accept_connection(int listener) { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

const BeforeWait nothing_before_wait = [] {};

[[noreturn]] void serve_inline(int listener) {
  for (;;) {
    int socket = accept_connection(listener);
    if (socket >= 0) answer(socket, nothing_before_wait);
  }
}

[[noreturn]] void serve_accepters(int listener) {
  for (int count = 0; count < accepter_threads - 1; ++count) std::thread(serve_inline, listener).detach();
  serve_inline(listener);
}

// The engine's model: one accepting loop, a thread per connection, finished threads kept waiting.
class Handoff {
 public:
  [[noreturn]] void run(int listener) {
    fcntl(listener, F_SETFL, O_NONBLOCK);
    for (;;) {
      pollfd ready{listener, POLLIN, 0};
      poll(&ready, 1, 250);
      for (int taken = 0; taken < accept_burst; ++taken) {
        int socket = accept_connection(listener);
        if (socket < 0) break;
        hand_over(socket);
      }
    }
  }

 private:
  void hand_over(int socket) {
    {
      std::unique_lock lock(mutex_);
      if (queue_.size() < waiting_) {
        queue_.push_back(socket);
        lock.unlock();
        work_ready_.notify_one();
        return;
      }
    }
    std::thread([this, socket] { work(socket); }).detach();
  }

  void work(int socket) {
    for (;;) {
      answer(socket, nothing_before_wait);
      std::unique_lock lock(mutex_);
      ++waiting_;
      bool handed = work_ready_.wait_for(lock, thread_wait, [this] { return !queue_.empty(); });
      --waiting_;
      if (!handed) return;
      socket = queue_.front();
      queue_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<int> queue_;
  std::size_t waiting_ = 0;
};

// The accepting moves to another thread only when an answer must wait.
class Relay {
 public:
  explicit Relay(int listener) : listener_(listener) { fcntl(listener, F_SETFL, O_NONBLOCK); }

  void run(bool accepting) {
    for (;;) {
      if (!accepting && !take_accepting()) return;
      accepting = false;
      bool passed = false;
      while (!passed) {
        pollfd ready{listener_, POLLIN, 0};
        poll(&ready, 1, 250);
        int socket = accept_connection(listener_);
        if (socket < 0) continue;
        answer(socket, [&] {
          if (!passed) pass_accepting();
          passed = true;
        });
      }
    }
  }

 private:
  bool take_accepting() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    bool taken = accepting_free_.wait_for(lock, thread_wait, [this] { return free_; });
    --waiting_;
    if (taken) free_ = false;
    return taken;
  }

  void pass_accepting() {
    std::unique_lock lock(mutex_);
    if (waiting_ > 0) {
      free_ = true;
      lock.unlock();
      accepting_free_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { run(true); }).detach();
  }

  int listener_;
  std::mutex mutex_;
  std::condition_variable accepting_free_;
  bool free_ = false;
  std::size_t waiting_ = 0;
};

int listen_on(const char* address, int port) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (listener < 0 || inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener, 4096) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  // As the engine: a connection is taken when its request has arrived.
  int seconds = 10;
  setsockopt(listener, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
  return listener;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s inline|handoff|accepters|relay ADDRESS PORT ROOT LOG\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const std::string model = argv[1];
  root = argv[4];
  log_file = open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_file < 0) {
    std::perror(argv[5]);
    return 1;
  }
  int listener = listen_on(argv[2], std::atoi(argv[3]));
  if (model == "inline") serve_inline(listener);
  if (model == "accepters") serve_accepters(listener);
  if (model == "handoff") Handoff().run(listener);
  if (model == "relay") {
    // The first accepting thread ends like any other once it has passed the accepting on.
    static Relay relay(listener);
    std::thread([] { relay.run(true); }).detach();
    for (;;) pause();
  }
  std::fprintf(stderr, "unknown model %s\n", model.c_str());
  return 2;
}
