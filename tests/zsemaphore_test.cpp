// SPDX-License-Identifier: MIT
// tests/zsemaphore_test.cpp: the semaphore family: named counting
// semaphores on POSIX, shared with other processes (tests/support/
// zsem-helper.cpp), and a family that says it is missing on the OS/2 back
// ends.
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zipc-private.h"
#include "ztest-os2.h"
#include "ztest-support.h"

#ifndef ZTEST_BACKEND_OS2
#include <fcntl.h>

#include <memory>

#include "ztest-process.h"
#include "ztest-tempdir.h"
#endif

namespace {

// An empty layer over ZCoreTest that both back ends share: the OS/2 tests use it directly, the
// POSIX ones through ZSemaphorePosixTest, which adds names and clean-up.
class ZSemaphoreTest : public ZCoreTest {};

#ifdef ZTEST_BACKEND_OS2

// Frees the error it is given, so a caller that uses the same variable again has to set it back to
// nullptr first. A failed ASSERT_NE leaves only this helper; the calling test goes on.
void zz_expect_not_implemented(ZError *err) {
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, Z_ERROR_IPC_NOT_IMPLEMENTED);
  EXPECT_EQ(err->native_code, 0);
  EXPECT_STREQ(err->message, "No semaphore implementation");
  z_error_free(err);
}

// No semaphore can be made on this back end, so nullptr is all there is to pass to acquire and
// release. The missing name and the null semaphore must still give "not implemented", not an
// argument error.
TEST_F(ZSemaphoreTest, EveryOperationReportsNotImplemented) {
  const struct {
    const char *name;
    ZSemaphoreAccessMode mode;
  } news[] = {{"sem", Z_SEM_ACCESS_CREATE}, {"sem", Z_SEM_ACCESS_OPEN}, {nullptr, Z_SEM_ACCESS_CREATE}};
  for (const auto &c : news) {
    SCOPED_TRACE(c.mode);
    ZError *err = nullptr;
    EXPECT_EQ(z_semaphore_new(c.name, 1, c.mode, &err), nullptr);
    zz_expect_not_implemented(err);
  }
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_acquire(nullptr, &err), FALSE);
  zz_expect_not_implemented(err);
  err = nullptr;
  EXPECT_EQ(z_semaphore_release(nullptr, &err), FALSE);
  zz_expect_not_implemented(err);
}

// take_ownership and free return nothing, so the empty output is the only thing checked about them
// here.
TEST_F(ZSemaphoreTest, WithoutErrorNothingIsPrintedOrKept) {
  std::string out = ztest_output_of([] {
    EXPECT_EQ(z_semaphore_new("sem", 1, Z_SEM_ACCESS_CREATE, nullptr), nullptr);
    EXPECT_EQ(z_semaphore_acquire(nullptr, nullptr), FALSE);
    EXPECT_EQ(z_semaphore_release(nullptr, nullptr), FALSE);
    z_semaphore_take_ownership(nullptr);
    z_semaphore_free(nullptr);
  });
  EXPECT_EQ(out, "");
}

#else /* the POSIX back end */

/* The POSIX name under which the library publishes the semaphore name. */
std::string zz_posix_name(const std::string &name) {
  // The key is allocated by the library and has to go back through z_free. Without a key the
  // result is the empty string, not a bare prefix that would look like a real name.
  char *key = z_ipc_get_platform_key((name + "_z_sem_object").c_str(), TRUE);
  std::string posix = key != nullptr ? "/zcore-sem." + std::string(key) : "";
  z_free(key);
  return posix;
}

/* The file behind it on Linux. */
std::string zz_sem_file(const std::string &name) { return "/dev/shm/sem." + zz_posix_name(name).substr(1); }

/* Whether a semaphore of that name exists, asked of the system directly. */
bool zz_published(const std::string &name) {
  // Without O_CREAT the call can only open what exists, so asking does not publish the name.
  sem_t *sem = sem_open(zz_posix_name(name).c_str(), 0);
  // Only ENOENT proves that the name is gone. Any other failure, such as a refused permission,
  // counts as published, so a leftover that cannot be opened is still noticed.
  if (sem == SEM_FAILED)
    return errno != ENOENT;
  sem_close(sem);
  return true;
}

// Lets a test free a semaphore at a chosen moment with reset(), and otherwise at the end of its
// scope, which comes before TearDown looks for leftover names.
struct ZSemaphoreDeleter {
  void operator()(ZSemaphore *sem) const { z_semaphore_free(sem); }
};
using ZSemaphorePtr = std::unique_ptr<ZSemaphore, ZSemaphoreDeleter>;

/* Names unique to the run. Whatever a test leaves published is removed
 * after it, and counted as a failure. */
class ZSemaphorePosixTest : public ZSemaphoreTest {
 protected:
  // The process id keeps parallel runs apart, the serial keeps calls within one run apart, and the
  // time covers a process id that is used again later. Each name is recorded for the check in
  // TearDown.
  std::string unique(const std::string &what = "sem") {
    static int serial = 0;
    std::string name = "ztest sem " + what + " " + std::to_string(getpid()) + "." + std::to_string(++serial) + "." +
                       std::to_string(time(nullptr));
    names_.push_back(name);
    return name;
  }
  // A failure is recorded here with the library's message but does not stop the test, because a
  // function that returns a value cannot use ASSERT. Callers therefore check the pointer before
  // they use it.
  ZSemaphorePtr make(const std::string &name, zint32 value, ZSemaphoreAccessMode mode) {
    ZError *err = nullptr;
    ZSemaphore *sem = z_semaphore_new(name.c_str(), value, mode, &err);
    EXPECT_NE(sem, nullptr) << (err != nullptr ? err->message : "");
    z_error_free(err);
    return ZSemaphorePtr(sem);
  }
  // The test body's semaphores are already freed here, so an owned name must be gone. The check
  // has to come before sem_unlink, which would hide a leftover; the unlink then keeps a failed
  // test from leaving its name on the system.
  void TearDown() override {
    for (const std::string &name : names_) {
      EXPECT_FALSE(zz_published(name)) << "left behind: " << name;
      sem_unlink(zz_posix_name(name).c_str());
    }
    ZSemaphoreTest::TearDown();
  }

 private:
  std::vector<std::string> names_;
};

/* z_semaphore_acquire on a thread of its own, so that a test can tell
 * whether it waits. A thread still waiting at the end is let go with a
 * release, so that no test hangs on a fault. */
class ZTestAcquirer {
 public:
  // The thread starts inside the initialiser list and uses the other members at once. That works
  // because thread_ is declared last: members are initialised in declaration order, so sem_, done_
  // and result_ are ready before it runs.
  explicit ZTestAcquirer(ZSemaphore *sem) : sem_(sem), thread_([this] {
    result_ = z_semaphore_acquire(sem_, nullptr);
    // Set after result_, so a test that sees done_ as true also reads the final result.
    done_ = true;
  }) {}
  // The semaphore must outlive this object, since both the release and the waiting thread use it.
  // Tests get that by declaring the acquirer after the semaphore pointer, as locals are destroyed
  // in reverse order.
  ~ZTestAcquirer() {
    if (!done_)
      z_semaphore_release(sem_, nullptr);
    thread_.join();
  }
  // The thread holds a pointer to this object, so the object must stay where it is. Deleting the
  // copies also keeps the compiler from adding moves.
  ZTestAcquirer(const ZTestAcquirer &) = delete;
  ZTestAcquirer &operator=(const ZTestAcquirer &) = delete;

  /* Whether the acquire returned within timeout_ms. */
  bool done_within(int timeout_ms) {
    // A timeout of 0 puts the deadline at the present moment, so the loop body does not run and
    // the call just reports the current state. The signal test polls that way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done_;
  }
  // Means something only once done_within() has returned true; until then it is the initial FALSE,
  // which looks the same as a failed acquire.
  zboolean result() const { return result_; }
  std::thread::native_handle_type native() { return thread_.native_handle(); }

 private:
  ZSemaphore *sem_;
  std::atomic<bool> done_{false};
  std::atomic<zboolean> result_{FALSE};
  std::thread thread_;
};

// A check that a thread still waits spends this whole time whenever it passes, so raising it slows
// every run. kWakesMs can be generous, because it is used up only when the wake-up fails to come.
constexpr int kStillWaitingMs = 150; /* long enough for a wrong wake-up to show */
constexpr int kWakesMs = 10000;      /* bound on a wake-up that must come */

// Takes over the error and frees it. In the calls below, native is the errno of a failed system
// call, or 0 where the library itself refused the request.
void zz_expect_error(ZError *err, ZErrorIPC code, zint32 native, const char *message) {
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(z_error_get_code(err), code);
  EXPECT_EQ(z_error_get_native_code(err), native);
  EXPECT_STREQ(z_error_get_message(err), message);
  z_error_free(err);
}

TEST_F(ZSemaphorePosixTest, OpenedObjectsShareTheCreatorsCount) {
  const std::string name = unique();
  ZSemaphorePtr creator = make(name, 2, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(creator);
  z_semaphore_take_ownership(creator.get());
  /* The opener's value is not used: the count is the creator's 2. */
  ZSemaphorePtr opener = make(name, 100, Z_SEM_ACCESS_OPEN);
  ASSERT_TRUE(opener);
  EXPECT_EQ(z_semaphore_acquire(creator.get(), nullptr), TRUE);
  EXPECT_EQ(z_semaphore_acquire(opener.get(), nullptr), TRUE);
  // The two acquires above took the count from 2 to 0 through different handles, so this one has
  // to wait. If the opener's 100 had counted, it would return at once.
  ZTestAcquirer third(opener.get());
  EXPECT_FALSE(third.done_within(kStillWaitingMs));
  EXPECT_EQ(z_semaphore_release(creator.get(), nullptr), TRUE);
  EXPECT_TRUE(third.done_within(kWakesMs));
  EXPECT_EQ(third.result(), TRUE);
}

TEST_F(ZSemaphorePosixTest, NewRefusesBadArguments) {
  const std::string name = unique();
  const struct {
    const char *what;
    const char *name;
    zint32 value;
    ZSemaphoreAccessMode mode;
  } rows[] = {
      {"no name to create", nullptr, 1, Z_SEM_ACCESS_CREATE},
      {"no name to open", nullptr, 1, Z_SEM_ACCESS_OPEN},
      {"a negative count", name.c_str(), -1, Z_SEM_ACCESS_CREATE},
      {"the lowest count", name.c_str(), INT_MIN, Z_SEM_ACCESS_CREATE},
      {"an unknown mode", name.c_str(), 1, static_cast<ZSemaphoreAccessMode>(2)},
      {"a negative mode", name.c_str(), 1, static_cast<ZSemaphoreAccessMode>(-1)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ZError *err = nullptr;
    EXPECT_EQ(z_semaphore_new(row.name, row.value, row.mode, &err), nullptr);
    zz_expect_error(err, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
    // Checked for every row, so that a refusal made only after the semaphore was created would
    // show up.
    EXPECT_FALSE(zz_published(name));
  }
  /* Opening takes no count, so a negative one does not matter there. */
  ZSemaphorePtr sem = make(name, 0, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  // The temporary is freed at the end of this statement. It does not own the name, so the name
  // stays until sem goes.
  EXPECT_TRUE(make(name, -1, Z_SEM_ACCESS_OPEN));
}

TEST_F(ZSemaphorePosixTest, CreateRefusesAnExistingNameAndLeavesItsCount) {
  const std::string name = unique();
  ZSemaphorePtr first = make(name, 1, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(first);
  z_semaphore_take_ownership(first.get());
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_new(name.c_str(), 5, Z_SEM_ACCESS_CREATE, &err), nullptr);
  zz_expect_error(err, Z_ERROR_IPC_EXISTS, EEXIST, "Failed to call sem_open() to create semaphore");
  // Takes the count from 1 to 0, so the next acquire must wait. Had the refused create put its 5
  // in place, that acquire would go straight through.
  EXPECT_EQ(z_semaphore_acquire(first.get(), nullptr), TRUE);
  ZTestAcquirer second(first.get());
  EXPECT_FALSE(second.done_within(kStillWaitingMs));
}

TEST_F(ZSemaphorePosixTest, OpenOfAMissingNameFailsAndCreatesNothing) {
  const std::string name = unique();
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_new(name.c_str(), 1, Z_SEM_ACCESS_OPEN, &err), nullptr);
  zz_expect_error(err, Z_ERROR_IPC_NOT_EXISTS, ENOENT, "Failed to call sem_open() to open semaphore");
  EXPECT_FALSE(zz_published(name));
}

TEST_F(ZSemaphorePosixTest, OnlyAnOwnerRemovesTheName) {
  const struct {
    const char *what;
    bool creator_owns, opener_owns;
  } rows[] = {{"the creator owns it", true, false},
              {"the opener owns it", false, true},
              {"both own it", true, true},
              {"no one owns it", false, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = unique();
    ZSemaphorePtr creator = make(name, 0, Z_SEM_ACCESS_CREATE);
    ZSemaphorePtr opener = make(name, 0, Z_SEM_ACCESS_OPEN);
    ASSERT_TRUE(creator && opener);
    if (row.creator_owns)
      z_semaphore_take_ownership(creator.get());
    if (row.opener_owns)
      z_semaphore_take_ownership(opener.get());
    std::string out = ztest_output_of([&] {
      // The creator always goes first. When both own the name, the opener's free finds it already
      // removed and must still print nothing.
      creator.reset();
      opener.reset();
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(zz_published(name), !row.creator_owns && !row.opener_owns);
    // Needed for the row without an owner, whose name is still published and would be reported by
    // TearDown. For the other rows the call finds nothing and its result is ignored.
    sem_unlink(zz_posix_name(name).c_str());
  }
}

TEST_F(ZSemaphorePosixTest, RemovedNameLeavesOpenObjectsWorkingApart) {
  const std::string name = unique();
  ZSemaphorePtr owner = make(name, 0, Z_SEM_ACCESS_CREATE);
  ZSemaphorePtr user = make(name, 0, Z_SEM_ACCESS_OPEN);
  ASSERT_TRUE(owner && user);
  z_semaphore_take_ownership(owner.get());
  owner.reset();
  EXPECT_FALSE(zz_published(name));
  /* The old semaphore goes on for its user... */
  EXPECT_EQ(z_semaphore_release(user.get(), nullptr), TRUE);
  EXPECT_EQ(z_semaphore_acquire(user.get(), nullptr), TRUE);
  /* ...and a new one of the name is another semaphore. */
  ZSemaphorePtr fresh = make(name, 0, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(fresh);
  z_semaphore_take_ownership(fresh.get());
  ZTestAcquirer waiter(fresh.get());
  // This raises the count of the unlinked semaphore, which lives on until its last handle is
  // closed. The fresh one stays at 0, so its waiter must not move.
  EXPECT_EQ(z_semaphore_release(user.get(), nullptr), TRUE);
  EXPECT_FALSE(waiter.done_within(kStillWaitingMs));
}

TEST_F(ZSemaphorePosixTest, NamesFollowTheSharedMemoryKeyScheme) {
  /* SHA-1 of "abc_z_sem_object". */
  EXPECT_EQ(zz_posix_name("abc"), "/zcore-sem.651cc8ab6643b88a780197637bd9f952fc8acec5");
  // Awkward inputs for a system name: an empty middle part, slashes and backslashes, and more than
  // 10000 characters. All must come out in the same short form.
  const std::string names[] = {unique(""), unique("back\\slash and/slash"), unique(std::string(10000, 'n'))};
  for (const std::string &name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    ZSemaphorePtr sem = make(name, 1, Z_SEM_ACCESS_CREATE);
    ASSERT_TRUE(sem);
    z_semaphore_take_ownership(sem.get());
    const std::string posix = zz_posix_name(name);
    // The prefix "/zcore-sem." has 11 characters and a SHA-1 in hexadecimal has 40, so the length
    // is 51 whatever the input.
    EXPECT_EQ(posix.size(), 51u);
    sem_t *raw = sem_open(posix.c_str(), 0);
    ASSERT_NE(raw, SEM_FAILED) << "not published as " << posix;
    /* One count, seen through either handle. */
    EXPECT_EQ(sem_trywait(raw), 0);
    // The count runs from 1 to 0 with the first trywait, fails here, goes to 1 with sem_post and
    // back to 0 with the library's acquire, so the last trywait fails too.
    EXPECT_EQ(sem_trywait(raw), -1);
    EXPECT_EQ(sem_post(raw), 0);
    EXPECT_EQ(z_semaphore_acquire(sem.get(), nullptr), TRUE);
    EXPECT_EQ(sem_trywait(raw), -1);
    sem_close(raw);
  }
}

TEST_F(ZSemaphorePosixTest, AcquireWaitsThroughSignals) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, 0, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  /* sem_wait() returns EINTR for a caught signal, with or without
   * SA_RESTART. */
  struct sigaction action = {}, saved = {};
  // An empty handler is enough to interrupt the wait. Without one, the default action of SIGUSR1
  // would end the whole test process.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  {
    ZTestAcquirer waiter(sem.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 5 && !waiter.done_within(0); i++) {
      pthread_kill(waiter.native(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(waiter.done_within(kStillWaitingMs));
    EXPECT_EQ(z_semaphore_release(sem.get(), nullptr), TRUE);
    EXPECT_TRUE(waiter.done_within(kWakesMs));
    EXPECT_EQ(waiter.result(), TRUE);
  }
  // The waiter was joined at the end of the block above, so no signal meant for it can arrive once
  // the old action is back.
  sigaction(SIGUSR1, &saved, nullptr);
}

TEST_F(ZSemaphorePosixTest, ReleaseAtTheHighestCountFailsAndKeepsIt) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, SEM_VALUE_MAX, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_release(sem.get(), &err), FALSE);
  zz_expect_error(err, Z_ERROR_IPC_OVERFLOW, EOVERFLOW, "Failed to call sem_post() to release semaphore");
  // Makes room by going one below the maximum, so that the release after it succeeds and brings
  // the count back to SEM_VALUE_MAX.
  EXPECT_EQ(z_semaphore_acquire(sem.get(), nullptr), TRUE);
  EXPECT_EQ(z_semaphore_release(sem.get(), nullptr), TRUE);
}

TEST_F(ZSemaphorePosixTest, NoSemaphoreIsAnInvalidArgument) {
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_acquire(nullptr, &err), FALSE);
  zz_expect_error(err, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
  err = nullptr;
  EXPECT_EQ(z_semaphore_release(nullptr, &err), FALSE);
  zz_expect_error(err, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Invalid input argument");
  std::string out = ztest_output_of([] {
    EXPECT_EQ(z_semaphore_new(nullptr, 1, Z_SEM_ACCESS_CREATE, nullptr), nullptr);
    EXPECT_EQ(z_semaphore_acquire(nullptr, nullptr), FALSE);
    z_semaphore_take_ownership(nullptr);
    z_semaphore_free(nullptr);
  });
  EXPECT_EQ(out, "");
}

#ifdef __linux__

TEST_F(ZSemaphorePosixTest, CreatedSemaphoreIsTheOwnersAloneWhateverTheUmask) {
  const std::string name = unique();
  // With a umask of 0 the system strips no permission bits, so the 0600 checked below has to be
  // what the library asked for. The umask belongs to the whole process and is put back before any
  // assertion can leave the test.
  mode_t saved = umask(0);
  ZSemaphorePtr sem = make(name, 1, Z_SEM_ACCESS_CREATE);
  umask(saved);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  struct stat st;
  ASSERT_EQ(lstat(zz_sem_file(name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

/* A semaphore file that others made, or that others may open, is refused
 * and left as it was. Without the Linux look at the file, the system's own
 * permissions decide, and they let the owner (or root) in. */
TEST_F(ZSemaphorePosixTest, OpenRefusesASemaphoreThatIsNotTheCallersAlone) {
  const struct {
    const char *what;
    mode_t mode;
    uid_t uid; /* 0: the caller */
    const char *message;
  } rows[] = {
      {"open to its group", 0660, 0, "Semaphore is open to other users"},
      {"open to everyone", 0606, 0, "Semaphore is open to other users"},
      {"another user's", 0600, 65534, "Semaphore belongs to another user"},
      {"another user's, open to all", 0666, 65534, "Semaphore belongs to another user"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    if (row.uid != 0 && geteuid() != 0)
      continue; /* giving a file away needs root; reported below */
    const std::string name = unique();
    ZSemaphorePtr sem = make(name, 1, Z_SEM_ACCESS_CREATE);
    ASSERT_TRUE(sem);
    z_semaphore_take_ownership(sem.get());
    const std::string file = zz_sem_file(name);
    ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
    if (row.uid != 0)
      ASSERT_EQ(chown(file.c_str(), row.uid, row.uid), 0);
    ZError *err = nullptr;
    ZSemaphore *opened = z_semaphore_new(name.c_str(), 1, Z_SEM_ACCESS_OPEN, &err);
#ifdef ZTEST_LINUX_PATHS
    EXPECT_EQ(opened, nullptr);
    zz_expect_error(err, Z_ERROR_IPC_ACCESS, 0, row.message);
#else
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(err, nullptr);
    z_error_free(err);
    (void)row.message;
#endif
    // In builds where the open succeeds this closes a second handle. It was not made an owner, so
    // the name and its file remain for the checks below.
    z_semaphore_free(opened);
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.mode);
    EXPECT_EQ(st.st_uid, row.uid != 0 ? row.uid : geteuid());
  }
  // Without root the first two rows have still run and any failure in them counts; the skip only
  // reports that the other two did not.
  if (geteuid() != 0)
    GTEST_SKIP() << "the rows of another user's semaphore need root";
}

TEST_F(ZSemaphorePosixTest, OpenDoesNotFollowALinkAtTheName) {
  const std::string target = unique("target"), name = unique("link");
  ZSemaphorePtr sem = make(target, 1, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  const std::string link = zz_sem_file(name);
  // The link points at a semaphore the caller may open, so following it would succeed. The error
  // code is left open below, apart from being a real one.
  ASSERT_EQ(symlink(zz_sem_file(target).c_str(), link.c_str()), 0);
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_new(name.c_str(), 1, Z_SEM_ACCESS_OPEN, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(z_error_get_code(err), Z_ERROR_IPC_NONE);
  z_error_free(err);
  struct stat st;
  EXPECT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The link itself would make the name look published, so it has to go before TearDown checks.
  unlink(link.c_str());
}

#endif /* __linux__ */

/* ---- across processes ---- */

class ZSemaphoreProcessTest : public ZSemaphorePosixTest {
 protected:
  /* A helper process with the semaphore name opened (or created). */
  std::unique_ptr<ZTestChild> child(const std::string &name, const char *how = "open", int value = 0) {
    // The helper answers one line per command. Fields are separated by spaces and the names
    // contain spaces, hence the encoding. The value matters only when how is "create".
    auto c = std::make_unique<ZTestChild>(ZTEST_SEM_HELPER);
    EXPECT_TRUE(c->started());
    EXPECT_EQ(c->call("new " + ztest_encode(name) + " " + std::to_string(value) + " " + how), "ok");
    return c;
  }
};

TEST_F(ZSemaphoreProcessTest, AcquireInAnotherProcessWaitsForARelease) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, 0, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  auto other = child(name);
  // send() does not wait for the answer as call() does, so the test can see that no line arrives
  // while the helper is blocked.
  other->send("acquire");
  EXPECT_EQ(other->line(kStillWaitingMs), "");
  EXPECT_EQ(z_semaphore_release(sem.get(), nullptr), TRUE);
  EXPECT_EQ(other->line(kWakesMs), "ok");
  /* And the other way round. */
  ZTestAcquirer here(sem.get());
  EXPECT_FALSE(here.done_within(kStillWaitingMs));
  EXPECT_EQ(other->call("release"), "ok");
  EXPECT_TRUE(here.done_within(kWakesMs));
  EXPECT_EQ(other->call("free"), "ok");
  other->close_input();
  EXPECT_EQ(other->wait(), 0);
}

TEST_F(ZSemaphoreProcessTest, ProcessesCountingUnderTheSemaphoreLoseNoCount) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, 1, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  ZTestTempDir dir;
  const std::string counter = dir / "counter";
  {
    int fd = open(counter.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    long zero = 0;
    ASSERT_EQ(write(fd, &zero, sizeof zero), static_cast<ssize_t>(sizeof zero));
    close(fd);
  }
  constexpr int kProcesses = 3, kEach = 400;
  std::vector<std::unique_ptr<ZTestChild>> children;
  // All helpers are started before the first count command goes out, so that their work overlaps
  // as much as possible.
  for (int i = 0; i < kProcesses; i++)
    children.push_back(child(name));
  for (auto &c : children)
    c->send("count " + ztest_encode(counter) + " " + std::to_string(kEach));
  for (auto &c : children)
    EXPECT_EQ(c->line(60000), "ok");
  int fd = open(counter.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Starts at -1 so that a failed read cannot pass for a count. The expected total is 3 * 400 =
  // 1200; an update lost between two processes would leave it lower.
  long total = -1;
  EXPECT_EQ(read(fd, &total, sizeof total), static_cast<ssize_t>(sizeof total));
  close(fd);
  EXPECT_EQ(total, kProcesses * kEach);
}

TEST_F(ZSemaphoreProcessTest, OwnerInAnotherProcessRemovesTheName) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, 0, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  auto other = child(name);
  EXPECT_EQ(other->call("own"), "ok");
  EXPECT_EQ(other->call("free"), "ok");
  EXPECT_FALSE(zz_published(name));
  ZError *err = nullptr;
  EXPECT_EQ(z_semaphore_new(name.c_str(), 0, Z_SEM_ACCESS_OPEN, &err), nullptr);
  zz_expect_error(err, Z_ERROR_IPC_NOT_EXISTS, ENOENT, "Failed to call sem_open() to open semaphore");
  // The handle here was opened before the name was removed and keeps working: the release takes
  // the count from 0 to 1, so the acquire does not block.
  EXPECT_EQ(z_semaphore_release(sem.get(), nullptr), TRUE);
  EXPECT_EQ(z_semaphore_acquire(sem.get(), nullptr), TRUE);
}

TEST_F(ZSemaphoreProcessTest, CountTakenByAKilledProcessStaysTaken) {
  const std::string name = unique();
  ZSemaphorePtr sem = make(name, 1, Z_SEM_ACCESS_CREATE);
  ASSERT_TRUE(sem);
  z_semaphore_take_ownership(sem.get());
  auto other = child(name);
  EXPECT_EQ(other->call("acquire"), "ok");
  // SIGKILL cannot be caught, so the helper has no chance to give its count back. A POSIX
  // semaphore does not record who took it, so the system does not restore it either. The wait
  // makes sure the process is gone before the check.
  other->kill(SIGKILL);
  other->wait();
  ZTestAcquirer here(sem.get());
  EXPECT_FALSE(here.done_within(kStillWaitingMs));
}

TEST_F(ZSemaphoreProcessTest, SemaphoreOutlivesTheProcessThatCreatedIt) {
  const std::string name = unique();
  auto creator = child(name, "create", 1);
  creator->send("exit");
  EXPECT_EQ(creator->wait(), 0);
  // The 0 passed here is ignored on open. The acquire below therefore returns only because the
  // creator's count of 1 outlived its process; ownership is taken so that the name is removed at
  // the end.
  ZSemaphorePtr found = make(name, 0, Z_SEM_ACCESS_OPEN);
  ASSERT_TRUE(found);
  z_semaphore_take_ownership(found.get());
  EXPECT_EQ(z_semaphore_acquire(found.get(), nullptr), TRUE);
}

#endif /* ZTEST_BACKEND_OS2 */

}  // namespace
