// SPDX-License-Identifier: MIT
// tests/consumer/consumer.cpp: a C++ program built against the installed
// library through find_package(zcore), through the C header and the C++
// face alike.
#include <zcore/zcore.h>
#include <zcore/zcore.hpp>

#include <cstdio>
#include <cstring>
#include <mutex>

int main() {
  zcore::library lib;
  ZError *error = nullptr;
  void *pages = z_mem_mmap(4096, &error);
  bool ok = pages != nullptr && error == nullptr && z_mem_munmap(pages, 4096, &error);
  ok = ok && z_strtod("  -12.5e1 ") == -125.0;
  zcore::mutex m;
  {
    std::lock_guard<zcore::mutex> guard(m);
    ok = ok && zcore::digest(zcore::hash_type::md5, "abc").hex() == "900150983cd24fb0d6963f7d28e17f72";
  }
  std::error_code ec;
  ok = ok && !zcore::remove_file("/nonexistent/zcore-consumer", ec) && ec == zcore::io_errc::not_exists;
  if (!ok) {
    std::fputs("consumer.cpp: unexpected result\n", stderr);
    return 1;
  }
  return 0;
}
