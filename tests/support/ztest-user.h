/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-user.h: a second user for permission tests, made
 * with a name unique to the process and removed with it, and a way to run
 * a piece of a test as that user in a child process. Making users needs
 * root: without it (or without useradd) the user is not made and why()
 * says so, for GTEST_SKIP.
 */
#ifndef ZCORE_TESTS_ZTEST_USER_H
#define ZCORE_TESTS_ZTEST_USER_H

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class ZTestOtherUser {
 public:
  ZTestOtherUser() {
    if (geteuid() != 0) {
      why_ = "needs root to make a second user";
      return;
    }
    if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0) {
      why_ = "needs useradd and userdel";
      return;
    }
    static int serial = 0;
    name_ = "ztfiles" + std::to_string(getpid()) + "x" + std::to_string(serial++);
    std::string command = "/usr/sbin/useradd -M -N -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    /* Another test program may hold the user files' lock at the same
     * moment: a few tries, a tenth of a second apart. */
    int status = -1;
    for (int attempt = 0; attempt < 30 && status != 0; attempt++) {
      if (attempt > 0)
        usleep(100000);
      status = system(command.c_str());
    }
    if (status != 0) {
      why_ = "useradd " + name_ + " failed";
      name_.clear();
      return;
    }
    struct passwd *pw = getpwnam(name_.c_str());
    if (pw == nullptr) {
      why_ = "the new user " + name_ + " cannot be found";
      return;
    }
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    made_ = true;
  }
  ~ZTestOtherUser() {
    if (!name_.empty()) {
      std::string command = "/usr/sbin/userdel " + name_ + " >/dev/null 2>&1";
      int status = -1;
      for (int attempt = 0; attempt < 30 && status != 0; attempt++) {
        if (attempt > 0)
          usleep(100000);
        status = system(command.c_str());
      }
      EXPECT_EQ(status, 0) << "userdel " << name_;
    }
  }
  ZTestOtherUser(const ZTestOtherUser &) = delete;
  ZTestOtherUser &operator=(const ZTestOtherUser &) = delete;

  bool made() const { return made_; }
  const std::string &why() const { return why_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

  /* Runs fn(results) as the user in a child process, which ends by itself
   * within 20 seconds; results is a block of Results that the child fills
   * and the parent reads. FALSE when the child could not become the user
   * or did not end well. */
  template <typename Results, typename Fn>
  bool run(Results *results, Fn fn) const {
    void *shared = mmap(nullptr, sizeof(Results), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
      return false;
    auto *in_child = new (shared) Results();
    pid_t pid = fork();
    if (pid == 0) {
      alarm(20);
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)
        _exit(2);
      fn(*in_child);
      fflush(stdout);
      _exit(0);
    }
    int status = 0;
    bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    *results = *in_child;
    munmap(shared, sizeof(Results));
    return ok;
  }

 private:
  std::string name_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

#endif /* ZCORE_TESTS_ZTEST_USER_H */
