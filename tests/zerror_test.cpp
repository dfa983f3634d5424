// SPDX-License-Identifier: MIT
// tests/zerror_test.cpp: error records, their domains, the translation of
// system codes into the library's codes, and the per-thread last errors.
#include "ztest-support.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "zerror-private.h"

namespace {

using ZErrorTest = ZCoreTest;

// One row of a translation table: the system code that goes in and the library code that must come
// out. The loops below trace the system field, so a failure names its row.
struct CodeRow {
  zint32 system;
  zint32 expected;
};

}  // namespace

TEST_F(ZErrorTest, NewRecordsHoldTheirCodesAndOwnCopyOfTheMessage) {
  ZError *empty = z_error_new();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(z_error_get_code(empty), 0);
  EXPECT_EQ(z_error_get_native_code(empty), 0);
  EXPECT_EQ(z_error_get_message(empty), nullptr);
  z_error_free(empty);

  // A writable array and not a literal, because the test changes it after the call.
  char text[] = "broken pipe";
  ZError *error = z_error_new_literal(Z_ERROR_IO_ABORTED, 32, text);
  ASSERT_NE(error, nullptr);
  // If the record had kept the caller's pointer, its message would now read "Xroken pipe".
  text[0] = 'X';
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_ABORTED);
  EXPECT_EQ(z_error_get_native_code(error), 32);
  EXPECT_STREQ(z_error_get_message(error), "broken pipe");
  EXPECT_NE(z_error_get_message(error), text);
  z_error_free(error);

  // A null message is a valid argument and stays null; it does not turn into an empty string.
  ZError *silent = z_error_new_literal(Z_ERROR_IO_INVALID_ARGUMENT, 0, nullptr);
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(z_error_get_message(silent), nullptr);
  z_error_free(silent);
}

TEST_F(ZErrorTest, EveryFunctionAcceptsANullRecord) {
  EXPECT_EQ(z_error_get_message(nullptr), nullptr);
  EXPECT_EQ(z_error_get_code(nullptr), 0);
  EXPECT_EQ(z_error_get_native_code(nullptr), 0);
  EXPECT_EQ(z_error_get_domain(nullptr), Z_ERROR_DOMAIN_NONE);
  EXPECT_EQ(z_error_copy(nullptr), nullptr);
  // The count is taken before the setters run. With nowhere to put a record or a text, they must
  // not allocate one, since nobody could free it.
  long calls = ZTestAllocator::malloc_calls;
  z_error_set_error(nullptr, 1, 2, "x");
  z_error_set_error_p(nullptr, 1, 2, "x");
  z_error_set_code(nullptr, 1);
  z_error_set_native_code(nullptr, 1);
  z_error_set_message(nullptr, "x");
  z_error_clear(nullptr);
  z_error_free(nullptr);
  EXPECT_EQ(ZTestAllocator::malloc_calls, calls);
}

TEST_F(ZErrorTest, DomainFollowsTheCodeRange) {
  // The rows sit on both sides of the limits: 499 has no domain and 500 is IO, 599 is still IO and
  // 600 is IPC. The IPC range has no upper end, as INT_MAX shows, and negative codes have no
  // domain.
  const struct {
    zint32 code;
    ZErrorDomain domain;
  } rows[] = {
      {0, Z_ERROR_DOMAIN_NONE},   {499, Z_ERROR_DOMAIN_NONE}, {-1, Z_ERROR_DOMAIN_NONE},
      {INT_MIN, Z_ERROR_DOMAIN_NONE}, {500, Z_ERROR_DOMAIN_IO}, {522, Z_ERROR_DOMAIN_IO},
      {599, Z_ERROR_DOMAIN_IO},   {600, Z_ERROR_DOMAIN_IPC},  {610, Z_ERROR_DOMAIN_IPC},
      {700, Z_ERROR_DOMAIN_IPC},  {INT_MAX, Z_ERROR_DOMAIN_IPC},
  };
  // One record serves all rows, so the domain has to follow the latest code and not the one the
  // record began with.
  ZError *error = z_error_new();
  ASSERT_NE(error, nullptr);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    z_error_set_code(error, row.code);
    EXPECT_EQ(z_error_get_domain(error), row.domain);
  }
  z_error_free(error);
}

TEST_F(ZErrorTest, CopyIsIndependentOfItsSource) {
  ZError *source = z_error_new_literal(Z_ERROR_IPC_EXISTS, 285, "name taken");
  ZError *copy = z_error_copy(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(z_error_get_code(copy), Z_ERROR_IPC_EXISTS);
  EXPECT_EQ(z_error_get_native_code(copy), 285);
  EXPECT_STREQ(z_error_get_message(copy), "name taken");
  EXPECT_NE(z_error_get_message(copy), z_error_get_message(source));
  // Replacing the copy's text and then freeing the copy must both leave the source's text alone.
  // With a shared text, the source would be left pointing at freed memory.
  z_error_set_message(copy, "changed");
  EXPECT_STREQ(z_error_get_message(source), "name taken");
  z_error_free(copy);
  EXPECT_STREQ(z_error_get_message(source), "name taken");

  // A null argument removes the message, which sets up the second case: copying a record that has
  // codes but no text.
  z_error_set_message(source, nullptr);
  copy = z_error_copy(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(z_error_get_message(copy), nullptr);
  z_error_free(copy);
  z_error_free(source);
}

TEST_F(ZErrorTest, SettersOverwriteAndKeepTheirOwnCopies) {
  // These values are only there to be overwritten; the checks below would show any that survived.
  ZError *error = z_error_new_literal(1, 2, "old");
  char text[] = "new";
  z_error_set_error(error, Z_ERROR_IO_TIMED_OUT, 110, text);
  text[0] = 'X';
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_TIMED_OUT);
  EXPECT_EQ(z_error_get_native_code(error), 110);
  EXPECT_STREQ(z_error_get_message(error), "new");

  // The single-field setters touch their own field only: the message is still "new" after both.
  // The native code may be negative, and it is kept as given.
  z_error_set_code(error, 601);
  z_error_set_native_code(error, -5);
  EXPECT_EQ(z_error_get_code(error), 601);
  EXPECT_EQ(z_error_get_native_code(error), -5);
  EXPECT_STREQ(z_error_get_message(error), "new");

  // The record's own text as the new message: copied before the old goes.
  z_error_set_message(error, z_error_get_message(error));
  EXPECT_STREQ(z_error_get_message(error), "new");
  // The same aliasing through the setter that takes all three values: the text passed in belongs
  // to the record being changed, so freeing it before copying would read freed memory.
  z_error_set_error(error, 3, 4, z_error_get_message(error));
  EXPECT_STREQ(z_error_get_message(error), "new");
  z_error_set_error(error, 5, 6, nullptr);
  EXPECT_EQ(z_error_get_message(error), nullptr);
  // The one live block is the record itself. Five texts have been attached since it was made, so a
  // higher count means that a replaced one was not freed.
  EXPECT_EQ(ZTestAllocator::live_blocks, 1);
  z_error_free(error);
}

TEST_F(ZErrorTest, ClearEmptiesTheRecordForReuse) {
  ZError *error = z_error_new_literal(Z_ERROR_IO_EXISTS, 80, "exists");
  // Clearing releases the message but not the record, so the pointer stays valid and the caller
  // still has to free it.
  z_error_clear(error);
  EXPECT_EQ(z_error_get_code(error), 0);
  EXPECT_EQ(z_error_get_native_code(error), 0);
  EXPECT_EQ(z_error_get_message(error), nullptr);
  EXPECT_EQ(z_error_get_domain(error), Z_ERROR_DOMAIN_NONE);
  EXPECT_EQ(ZTestAllocator::live_blocks, 1) << "the message was not freed";

  z_error_set_error(error, Z_ERROR_IPC_DEADLOCK, 35, "again");
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IPC_DEADLOCK);
  EXPECT_EQ(z_error_get_native_code(error), 35);
  EXPECT_STREQ(z_error_get_message(error), "again");
  z_error_free(error);
}

TEST_F(ZErrorTest, SetErrorPKeepsTheFirstErrorAndAllocatesNothingMore) {
  // The pointer must start out null: null means "no error yet" and makes the call create a record.
  // The caller owns that record.
  ZError *error = nullptr;
  z_error_set_error_p(&error, Z_ERROR_IO_NOT_EXISTS, 2, "first");
  ASSERT_NE(error, nullptr);
  ZError *first = error;
  // Taken after the first report, so that only allocations made by the second one would show.
  long calls = ZTestAllocator::malloc_calls;
  z_error_set_error_p(&error, Z_ERROR_IO_FAILED, 31, "second");
  EXPECT_EQ(ZTestAllocator::malloc_calls, calls);
  // The pointer must be the same as well as the contents. A new record stored over the old one
  // would leak the first.
  EXPECT_EQ(error, first);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_NOT_EXISTS);
  EXPECT_EQ(z_error_get_native_code(error), 2);
  EXPECT_STREQ(z_error_get_message(error), "first");
  z_error_free(error);

  // Freeing the record does not reset the caller's variable. Without this line the next call would
  // take the stale pointer for an earlier error and keep it.
  error = nullptr;
  z_error_set_error_p(&error, 507, 0, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_message(error), nullptr);
  z_error_free(error);
}

TEST_F(ZErrorTest, RecordAllocationFailureGivesNull) {
  // Makes the next allocation fail, and only that one, so it is armed again before each call under
  // test.
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_error_new(), nullptr);
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_error_new_literal(1, 2, "text"), nullptr);
  ZError *error = nullptr;
  ZTestAllocator::fail_nth(1);
  z_error_set_error_p(&error, 1, 2, "text");
  // When the record cannot be allocated, the caller's pointer is left null and not half set up.
  EXPECT_EQ(error, nullptr);

  // The source is made before the failure is armed, so the allocation that fails is the copy's
  // own.
  ZError *source = z_error_new_literal(1, 2, "text");
  ZTestAllocator::fail_nth(1);
  EXPECT_EQ(z_error_copy(source), nullptr);
  z_error_free(source);
}

TEST_F(ZErrorTest, MessageAllocationFailureKeepsTheRecordWithoutMessage) {
  // The record is the first allocation and its message the second.
  ZTestAllocator::fail_nth(2);
  ZError *error = z_error_new_literal(Z_ERROR_IO_QUOTA, 28, "disk full");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(z_error_get_code(error), Z_ERROR_IO_QUOTA);
  EXPECT_EQ(z_error_get_native_code(error), 28);
  EXPECT_EQ(z_error_get_message(error), nullptr);

  // Gives the record a text again. The copy then needs two allocations, the record and the text,
  // and the second is the one that fails.
  z_error_set_message(error, "disk full");
  ZTestAllocator::fail_nth(2);
  ZError *copy = z_error_copy(error);
  // Freed before the copy is examined, so the checks below also show that the copy does not lean
  // on its source.
  z_error_free(error);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(z_error_get_code(copy), Z_ERROR_IO_QUOTA);
  EXPECT_EQ(z_error_get_message(copy), nullptr);

  z_error_set_message(copy, "old");
  // The record already exists here, so the new text is the first allocation and not the second as
  // above.
  ZTestAllocator::fail_nth(1);
  z_error_set_message(copy, "lost");
  // A failed replacement ends with no message at all: neither "lost" nor the earlier "old"
  // remains.
  EXPECT_EQ(z_error_get_message(copy), nullptr);
  z_error_set_message(copy, "old");
  ZTestAllocator::fail_nth(1);
  z_error_set_error(copy, 600, 1, "lost too");
  // The codes are stored even when the text is lost, so a caller short of memory still learns what
  // went wrong.
  EXPECT_EQ(z_error_get_code(copy), 600);
  EXPECT_EQ(z_error_get_native_code(copy), 1);
  EXPECT_EQ(z_error_get_message(copy), nullptr);
  z_error_free(copy);

  ZError *reported = nullptr;
  // Starting from a null pointer, the call allocates the record first and the text second, so the
  // second failure costs only the text.
  ZTestAllocator::fail_nth(2);
  z_error_set_error_p(&reported, Z_ERROR_IPC_FAILED, 31, "gone");
  ASSERT_NE(reported, nullptr);
  EXPECT_EQ(z_error_get_code(reported), Z_ERROR_IPC_FAILED);
  EXPECT_EQ(z_error_get_message(reported), nullptr);
  z_error_free(reported);
}

#ifdef ZTEST_BACKEND_OS2
// The OS/2 back ends' table, keyed by the layer's return codes.
TEST(ZErrorMapping, OS2ReturnCodesToIOCodes) {
  // Several system codes may share one library code, as 2 and 3 do. Zero is the only row that
  // means no error; a number without a row, negative ones included, reads as the general failure.
  const CodeRow rows[] = {
      {0, Z_ERROR_IO_NONE},
      {2, Z_ERROR_IO_NOT_EXISTS},
      {3, Z_ERROR_IO_NOT_EXISTS},
      {4, Z_ERROR_IO_NO_RESOURCES},
      {5, Z_ERROR_IO_ACCESS_DENIED},
      {6, Z_ERROR_IO_INVALID_ARGUMENT},
      {8, Z_ERROR_IO_NO_RESOURCES},
      {18, Z_ERROR_IO_NO_MORE},
      {50, Z_ERROR_IO_NOT_SUPPORTED},
      {80, Z_ERROR_IO_EXISTS},
      {87, Z_ERROR_IO_INVALID_ARGUMENT},
      {487, Z_ERROR_IO_INVALID_ARGUMENT},
      // Codes without a row.
      {1, Z_ERROR_IO_FAILED},
      {7, Z_ERROR_IO_FAILED},
      {31, Z_ERROR_IO_FAILED},
      {640, Z_ERROR_IO_FAILED},
      {100000, Z_ERROR_IO_FAILED},
      {-1, Z_ERROR_IO_FAILED},
  };
  for (const CodeRow &row : rows) {
    SCOPED_TRACE(row.system);
    EXPECT_EQ(z_error_get_io_from_os2(row.system), row.expected);
  }
}

TEST(ZErrorMapping, OS2ReturnCodesToIPCCodes) {
  // This table is separate from the IO one and does not cover the same codes. Code 3, for example,
  // means "not exists" for IO but has no row here and so gives the general failure.
  const CodeRow rows[] = {
      {0, Z_ERROR_IPC_NONE},
      {2, Z_ERROR_IPC_NOT_EXISTS},
      {6, Z_ERROR_IPC_INVALID_ARGUMENT},
      {8, Z_ERROR_IPC_NO_RESOURCES},
      {31, Z_ERROR_IPC_FAILED},
      {87, Z_ERROR_IPC_INVALID_ARGUMENT},
      {103, Z_ERROR_IPC_NO_RESOURCES},
      {105, Z_ERROR_IPC_NOT_EXISTS},
      {123, Z_ERROR_IPC_INVALID_ARGUMENT},
      {187, Z_ERROR_IPC_NOT_EXISTS},
      {212, Z_ERROR_IPC_ACCESS},
      {285, Z_ERROR_IPC_EXISTS},
      {288, Z_ERROR_IPC_ACCESS},
      {290, Z_ERROR_IPC_NO_RESOURCES},
      {291, Z_ERROR_IPC_NO_RESOURCES},
      {487, Z_ERROR_IPC_INVALID_ARGUMENT},
      // Codes without a row.
      {3, Z_ERROR_IPC_FAILED},
      {640, Z_ERROR_IPC_FAILED},
      {100000, Z_ERROR_IPC_FAILED},
      {-1, Z_ERROR_IPC_FAILED},
  };
  for (const CodeRow &row : rows) {
    SCOPED_TRACE(row.system);
    EXPECT_EQ(z_error_get_ipc_from_os2(row.system), row.expected);
  }
}

#endif

// errno values have a table of their own: a number that is also an OS/2
// return code keeps its errno meaning (EPERM is 1, EIO 5, ENOEXEC 8, EXDEV
// 18).
TEST(ZErrorMapping, ErrnoValuesToIOCodes) {
  // POSIX lets EAGAIN and EWOULDBLOCK be one number or two, so both are listed and must agree.
  // Network or host unreachable reads as a refused connection, and an interrupted call (EINTR) as
  // the general failure.
  const CodeRow rows[] = {
      {EAGAIN, Z_ERROR_IO_WOULD_BLOCK},
      {EWOULDBLOCK, Z_ERROR_IO_WOULD_BLOCK},
      {EINPROGRESS, Z_ERROR_IO_IN_PROGRESS},
      {EALREADY, Z_ERROR_IO_IN_PROGRESS},
      {ECONNREFUSED, Z_ERROR_IO_CONNECTION_REFUSED},
      {ETIMEDOUT, Z_ERROR_IO_TIMED_OUT},
      {EADDRINUSE, Z_ERROR_IO_ADDRESS_IN_USE},
      {EADDRNOTAVAIL, Z_ERROR_IO_INVALID_ARGUMENT},
      {ENETUNREACH, Z_ERROR_IO_CONNECTION_REFUSED},
      {EHOSTUNREACH, Z_ERROR_IO_CONNECTION_REFUSED},
      {EMSGSIZE, Z_ERROR_IO_INVALID_ARGUMENT},
      {EPERM, Z_ERROR_IO_ACCESS_DENIED},
      {EIO, Z_ERROR_IO_FAILED},
      {EINTR, Z_ERROR_IO_FAILED},
      {ENOEXEC, Z_ERROR_IO_NOT_SUPPORTED},
      {EXDEV, Z_ERROR_IO_NOT_SUPPORTED},
      {ESRCH, Z_ERROR_IO_NOT_EXISTS},
      {ENOTEMPTY, Z_ERROR_IO_EXISTS},
      {ELOOP, Z_ERROR_IO_NAMETOOLONG},
      {EROFS, Z_ERROR_IO_ACCESS_DENIED},
      {0, Z_ERROR_IO_NONE},
      {-1, Z_ERROR_IO_FAILED},
      {100000, Z_ERROR_IO_FAILED},
      {ENOTCONN, Z_ERROR_IO_NOT_CONNECTED},
      {EISCONN, Z_ERROR_IO_CONNECTED},
      {ECONNRESET, Z_ERROR_IO_ABORTED},
      {EPIPE, Z_ERROR_IO_ABORTED},
      {ENOENT, Z_ERROR_IO_NOT_EXISTS},
      {EACCES, Z_ERROR_IO_ACCESS_DENIED},
      {EEXIST, Z_ERROR_IO_EXISTS},
      {ENOTDIR, Z_ERROR_IO_NOT_DIRECTORY},
      {EISDIR, Z_ERROR_IO_IS_DIRECTORY},
      {ENAMETOOLONG, Z_ERROR_IO_NAMETOOLONG},
      {ENOSPC, Z_ERROR_IO_QUOTA},
      {ENOMEM, Z_ERROR_IO_NO_RESOURCES},
      {EMFILE, Z_ERROR_IO_NO_RESOURCES},
      {EINVAL, Z_ERROR_IO_INVALID_ARGUMENT},
      {EBADF, Z_ERROR_IO_INVALID_ARGUMENT},
      {ENOTSOCK, Z_ERROR_IO_INVALID_ARGUMENT},
      {EOPNOTSUPP, Z_ERROR_IO_NOT_SUPPORTED},
      {EAFNOSUPPORT, Z_ERROR_IO_NOT_SUPPORTED},
      {ENOSYS, Z_ERROR_IO_NOT_IMPLEMENTED},
  };
  for (const CodeRow &row : rows) {
    SCOPED_TRACE(row.system);
    EXPECT_EQ(z_error_get_io_from_system(row.system), row.expected);
  }
}

TEST(ZErrorMapping, ErrnoValuesToIPCCodes) {
  // The same errno can mean something else here than in the IO table: EAGAIN is "would block"
  // there and "no resources" here, and ENOSPC is "quota" there but "no resources" here.
  const CodeRow rows[] = {
      {EACCES, Z_ERROR_IPC_ACCESS},
      {EPERM, Z_ERROR_IPC_ACCESS},
      {EEXIST, Z_ERROR_IPC_EXISTS},
      {EOWNERDEAD, Z_ERROR_IPC_NOT_EXISTS},
      {EBADF, Z_ERROR_IPC_INVALID_ARGUMENT},
      {EAGAIN, Z_ERROR_IPC_NO_RESOURCES},
      {EIO, Z_ERROR_IPC_FAILED},
      {0, Z_ERROR_IPC_NONE},
      {ENOENT, Z_ERROR_IPC_NOT_EXISTS},
      {ENOMEM, Z_ERROR_IPC_NO_RESOURCES},
      {ENOSPC, Z_ERROR_IPC_NO_RESOURCES},
      {EINVAL, Z_ERROR_IPC_INVALID_ARGUMENT},
      {ENAMETOOLONG, Z_ERROR_IPC_NAMETOOLONG},
      {EOVERFLOW, Z_ERROR_IPC_OVERFLOW},
      {EDEADLK, Z_ERROR_IPC_DEADLOCK},
      {ENOSYS, Z_ERROR_IPC_NOT_IMPLEMENTED},
  };
  for (const CodeRow &row : rows) {
    SCOPED_TRACE(row.system);
    EXPECT_EQ(z_error_get_ipc_from_system(row.system), row.expected);
  }
}

// "Already closed" (Z_ERROR_IO_NOT_AVAILABLE, which the sockets set
// themselves) is never what a system error number means.
TEST(ZErrorMapping, NoErrnoReadsAsAlreadyClosed) {
  // The sweep also takes in numbers that have no errno name, so it tests the fallback too. ASSERT
  // stops at the first hit, where EXPECT could print thousands of failures for one wrong fallback.
  for (zint32 err = 0; err < 4096; err++)
    ASSERT_NE(z_error_get_io_from_system(err), Z_ERROR_IO_NOT_AVAILABLE) << err;
}

TEST(ZErrorMapping, LastIOAndIPCTranslateErrno) {
  // errno is set directly before the call that reads it, and set anew for the second check,
  // because other library calls in between may change it.
  errno = ENOENT;
  EXPECT_EQ(z_error_get_last_io(), Z_ERROR_IO_NOT_EXISTS);
  errno = EEXIST;
  EXPECT_EQ(z_error_get_last_ipc(), Z_ERROR_IPC_EXISTS);
}

TEST(ZErrorLast, SystemErrorIsPerThread) {
  z_error_set_last_system(EACCES);
  EXPECT_EQ(z_error_get_last_system(), EACCES);
  // The setter writes errno itself and not a separate variable, so plain C code sees the value
  // too.
  EXPECT_EQ(errno, EACCES);
  // Written by the other thread and read here only after join(), which orders the two accesses.
  // Zero is not ENOSPC, so the check fails if the thread never stored its result.
  zint32 seen_in_thread = 0;
  std::thread other([&] {
    z_error_set_last_system(ENOSPC);
    seen_in_thread = z_error_get_last_system();
  });
  other.join();
  EXPECT_EQ(seen_in_thread, ENOSPC);
  // The other thread's ENOSPC must not have reached this one: each thread keeps its own value.
  EXPECT_EQ(z_error_get_last_system(), EACCES);
}

TEST(ZErrorLast, NetErrorIsTheFailedSocketCallsError) {
  sockaddr addr = {};
  addr.sa_family = AF_INET;
  // Descriptor -1 is never open, so connect() fails with EBADF at once and the test needs no
  // network or peer.
  ASSERT_EQ(connect(-1, &addr, sizeof addr), -1);
  EXPECT_EQ(z_error_get_last_net(), EBADF);
  EXPECT_EQ(z_error_get_io_from_system(z_error_get_last_net()), Z_ERROR_IO_INVALID_ARGUMENT);
  // Setting it is accepted and changes nothing here.
  z_error_set_last_net(ECONNRESET);
  EXPECT_EQ(z_error_get_last_net(), EBADF);
}
