// tests/zmain_test.cpp: the lifecycle.
#include "ztest-support.h"

#include <cstring>

TEST(ZMain, VersionIsStaticText) {
  const char *before = z_core_version();
  z_core_init();
  EXPECT_STREQ(z_core_version(), "0.0.4");
  EXPECT_EQ(z_core_version(), before);
  z_core_shutdown();
  EXPECT_EQ(z_core_version(), before);
}
