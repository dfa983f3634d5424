// tests/consumer/consumer.cpp: a C++ program built against the installed
// library through find_package(zcore).
#include <zcore/zcore.h>

#include <cstdio>
#include <cstring>

int main() {
  z_core_init();
  ZError *error = nullptr;
  void *pages = z_mem_mmap(4096, &error);
  bool ok = pages != nullptr && error == nullptr && z_mem_munmap(pages, 4096, &error);
  ok = ok && z_strtod("  -12.5e1 ") == -125.0;
  z_core_shutdown();
  if (!ok) {
    std::fputs("consumer.cpp: unexpected result\n", stderr);
    return 1;
  }
  return 0;
}
