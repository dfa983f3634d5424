/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-process.h: another process for the cross-process
 * tests: a helper program (the shared-memory one unless a test names its
 * own), started with its standard input and output on pipes, driven one
 * command line at a time. Every wait is bounded, and a child still running
 * when its object goes is killed.
 */
#ifndef ZCORE_TESTS_ZTEST_PROCESS_H
#define ZCORE_TESTS_ZTEST_PROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char **environ;

class ZTestChild {
 public:
#ifdef ZTEST_SHM_HELPER
  ZTestChild() : ZTestChild(ZTEST_SHM_HELPER) {}
  /* The shared-memory helper running as the given user and group (the
   * caller is root). */
  ZTestChild(uid_t uid, gid_t gid) {
    std::string as[2] = {std::to_string(uid), std::to_string(gid)};
    start(ZTEST_SHM_HELPER, as);
  }
#endif
  /* Starts the helper program at program (a test's own helper). */
  explicit ZTestChild(const char *program) { start(program, nullptr); }
  ~ZTestChild() {
    close_input();
    if (from_ >= 0)
      close(from_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ZTestChild(const ZTestChild &) = delete;
  ZTestChild &operator=(const ZTestChild &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string &command) {
    std::string line = command + "\n";
    if (to_ >= 0 && write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      close_input();
  }

  /* The next line, without its newline; "" once the time is up or the
   * output ended. Diagnostic lines of the library ("** ...") are kept
   * aside, in diag(). */
  std::string line(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        std::string got = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        if (got.rfind("** ", 0) == 0) {
          diag_ += got + "\n";
          continue;
        }
        return got;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || from_ < 0)
        return "";
      struct pollfd p = {from_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return "";
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0)
        return "";
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  /* Sends command and returns the answer. */
  std::string call(const std::string &command, int timeout_ms = 10000) {
    send(command);
    return line(timeout_ms);
  }

  const std::string &diag() const { return diag_; }

  void close_input() {
    if (to_ >= 0)
      close(to_);
    to_ = -1;
  }

  void kill(int sig) {
    if (pid_ > 0 && status_ < 0)
      ::kill(pid_, sig);
  }

  /* Waits for the end and returns the wait status; -1 when the child was
   * still running after the time (it is killed then). */
  int wait(int timeout_ms = 10000) {
    if (pid_ <= 0)
      return -1;
    if (status_ >= 0)
      return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_)
        return status_ = status;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        status_ = status;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  /* Starts program, with "as UID GID" as its arguments when as is given. */
  void start(const char *program, std::string *as) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string path = program;
    char as_word[] = "as";
    char *argv[] = {path.data(), nullptr, nullptr, nullptr, nullptr};
    if (as != nullptr) {
      argv[1] = as_word;
      argv[2] = as[0].data();
      argv[3] = as[1].data();
    }
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int status_ = -1;
  std::string pending_;
  std::string diag_;
};

/* Percent-encodes what the helper's command lines cannot carry as is. */
inline std::string ztest_encode(const std::string &text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : text) {
    if (ch <= ' ' || ch == '%' || ch == '\\' || ch >= 0x7f) {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

#endif /* ZCORE_TESTS_ZTEST_PROCESS_H */
