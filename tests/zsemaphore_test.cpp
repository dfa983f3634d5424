// SPDX-License-Identifier: MIT
// tests/zsemaphore_test.cpp: the semaphore family, which this build does not
// implement.
#include "ztest-os2.h"
#include "ztest-support.h"

namespace {

class ZSemaphoreTest : public ZCoreTest {};

void zz_expect_not_implemented(ZError *err) {
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, Z_ERROR_IPC_NOT_IMPLEMENTED);
  EXPECT_EQ(err->native_code, 0);
  EXPECT_STREQ(err->message, "No semaphore implementation");
  z_error_free(err);
}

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

}  // namespace
