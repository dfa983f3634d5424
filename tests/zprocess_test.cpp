// SPDX-License-Identifier: MIT
// tests/zprocess_test.cpp: process queries for this process, a live child,
// a child that has ended (before and after it is reaped), and identifiers
// that no process can have.
#include <gtest/gtest.h>
#include <zcore/zcore.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ZProcess, CurrentProcess) {
  EXPECT_EQ(z_process_get_current_pid(), static_cast<zuint32>(getpid()));
  EXPECT_TRUE(z_process_is_running(z_process_get_current_pid()));
}

TEST(ZProcess, ChildWhileRunningEndedAndReaped) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Waits until the parent closes its end (or dies), and at most ten
    // seconds.
    close(pipe_fds[1]);
    alarm(10);
    char c;
    (void)!read(pipe_fds[0], &c, 1);
    _exit(0);
  }
  close(pipe_fds[0]);
  EXPECT_TRUE(z_process_is_running(static_cast<zuint32>(child)));
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_FALSE(z_process_is_running(static_cast<zuint32>(child)));
}

// Values that kill would take as process groups once turned into a signed
// identifier name no process.
TEST(ZProcess, IdentifiersNoProcessHas) {
  const struct {
    zuint32 pid;
    zboolean running;
  } rows[] = {
      {0, TRUE},  // the caller's own process group, as kill takes it
      {0x7FFFFFFFu, FALSE},
      {0x80000000u, FALSE},
      {0xFFFFFFFEu, FALSE},
      {0xFFFFFFFFu, FALSE},  // kill(-1, 0) would say "some process"
  };
  for (const auto &row : rows)
    EXPECT_EQ(z_process_is_running(row.pid), row.running) << row.pid;
}
