// SPDX-License-Identifier: MIT
// tests/support/zhpp-dialects.cpp: a program that instantiates every part
// of zcore.hpp and runs it briefly; tests/check-cxx.sh builds it in each
// language mode, with and without exceptions, with each compiler.
#include <zcore/zcore.hpp>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

// An explicit instantiation compiles the ordinary members of the class, including those main does
// not call, so a member that fails in one language mode breaks the build here.
template class zcore::list<int>;
template class zcore::hash_table<int, const char>;
template class zcore::tree<int, int>;
// Spells out the comparator and both deleters, so the tree is also compiled with a reversed key
// order and non-default policies.
template class zcore::tree<std::string, int, std::greater<std::string>, std::default_delete<std::string>,
                           std::default_delete<int>>;
template class zcore::thread_local_ptr<int>;
template class zcore::thread_local_ptr<int, zcore::no_delete>;

namespace {

// Failures are counted instead of ending the run, so one run can report several; main turns a
// nonzero count into exit status 1.
int failures = 0;

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "zhpp-dialects: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // Declared first and therefore destroyed last, after the other objects local to main.
  zcore::library lib;
  check(!zcore::library::version().empty(), "version");

  zcore::mutex m1, m2;
  zcore::spinlock spin;
  zcore::shared_mutex rw;
  zcore::condition_variable cv;
  {
    // Taking several locks at once makes std::scoped_lock call try_lock as well as lock and
    // unlock. The block has to end before main locks m1 again below.
    std::scoped_lock both(m1, m2, spin);
    std::shared_lock<zcore::shared_mutex> reader(rw);
  }
  { std::lock_guard<zcore::shared_mutex> writer(rw); }
  // Guarded by m1: the worker writes it and the wait predicate reads it with that mutex held.
  int shared = 0;
  zcore::thread worker([&] {
    std::unique_lock<zcore::mutex> lock(m1);
    shared = 1;
    cv.notify_all();
    return 7;
  });
  {
    std::unique_lock<zcore::mutex> lock(m1);
    // The predicate covers a worker that has already notified before main gets here: shared is
    // then 1 and the wait returns without blocking.
    cv.wait(lock, [&] { return shared == 1; });
  }
  check(worker.join() == 7, "exit code");
  // The trailing 3 is passed to the callable as v; a callable returning void joins with 0.
  zcore::thread second(zcore::thread_options{zcore::thread_priority::inherit, 0}, [](int v) { (void) v; }, 3);
  check(second.join() == 0, "void thread");
  check(zcore::this_thread::sleep_for(std::chrono::microseconds(10)), "sleep");

  zcore::thread_local_ptr<int> local;
  local.reset(new int(5));
  check(*local == 5, "thread-local value");
  local.reset();

  check(zcore::digest(zcore::hash_type::md5, "abc").hex() == "900150983cd24fb0d6963f7d28e17f72", "md5");
  zcore::hash sha(zcore::hash_type::sha2_256);
  std::string text = "abc";
  sha.update(zcore::as_bytes(text));
  const std::vector<std::byte> bytes(3, std::byte{'a'});
  zcore::span<const std::byte> view(bytes);
  zcore::span<const char> chars(text);
  // The digests match only if the literal counts as three bytes, without its terminating NUL.
  check(view.size() == 3 && chars.size() == 3 && zcore::digest(zcore::hash_type::md5, view) ==
                                                     zcore::digest(zcore::hash_type::md5, "aaa"), "spans");
  check(sha.hex() == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "sha-256");

  // The containers below are given the addresses of a and b, which are declared first and so
  // outlive them.
  int a = 1, b = 2;
  zcore::list<int> list;
  list.push_back(&a);
  list.push_front(&b);
  int sum = 0;
  list.walk([&](int *p) { sum += *p; });
  check(sum == 3 && list.size() == 2, "list");
  zcore::hash_table<int, const char> table;
  table.insert(&a, "one");
  check(table.lookup(&a).value_or(nullptr) != nullptr && !table.lookup(&b), "hash table");
  table.walk([](int *, const char *) {});
  zcore::tree<int, int> tree;
  tree.insert(&a, &b);
  tree.walk([](int *, int *) { return false; });
  // Insertion took a pointer to the key, but lookup takes a value: 1 finds the entry stored under
  // &a, and the result is the pointer &b itself.
  check(tree.lookup(1) == &b, "tree");

  std::error_code ec;
  zcore::ini_file ini("/nonexistent/zhpp-dialects.ini");
  check(!ini.parse(ec) && ec, "ini error");
  zcore::error err;
  // Compares against the ec left by the parse above, so nothing may overwrite ec between the two
  // calls.
  check(!ini.parse(err) && err.code() == ec, "ini error record");
  check(!ini.get_string("s", "k") && ini.get_list("s", "k").empty(), "ini getters");
  zcore::directory dir("/", ec);
  for (const zcore::directory_entry &entry : dir)
    (void) entry;
  // The loop ends the same way on a finished listing and on a read error; last_error tells them
  // apart.
  check(!dir.last_error(), "directory");
  check(!zcore::remove_file("/nonexistent/zhpp", ec) && ec == std::errc::no_such_file_or_directory, "remove_file");
  zcore::library_loader loader("/nonexistent/libzhpp.so");
  check(!loader && loader.symbol<int(int)>("f") == nullptr, "loader");
  zcore::time_profiler profiler;
  check(profiler.elapsed().count() >= 0, "profiler");
  check(zcore::process_is_running(zcore::this_process::id()), "process");

  zcore::socket server(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  // Port 0 lets the system pick a free port, which the client then learns through local_address.
  check(server.bind(zcore::socket_address("127.0.0.1", 0), true, ec) && server.listen(ec), "listen");
  zcore::socket client(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  // Connecting before accept works on one thread because the listening socket's backlog completes
  // the connection.
  check(client.connect(server.local_address(ec), ec), "connect");
  zcore::socket peer = server.accept(ec);
  char greeting[] = "hello";
  // sizeof greeting is 6, the five letters plus the NUL, which fits the 8-byte receive buffer.
  check(client.send(zcore::as_bytes(greeting), ec) == sizeof greeting, "send");
  char received[8] = {};
  check(peer.receive(zcore::as_writable_bytes(received), ec) == sizeof greeting, "receive");

  // The process id keeps runs at the same time from sharing the segment, ring or semaphore.
  const std::string shm_name = "zhpp-dialects." + std::to_string(zcore::this_process::id());
  zcore::shared_memory shm(shm_name, 64, Z_SHM_ACCESS_READWRITE, ec);
  {
    std::lock_guard<zcore::shared_memory> guard(shm);
    shm.bytes()[0] = std::byte{1};
  }
  zcore::shm_buffer ring(shm_name + ".ring", 32, ec);
  check(ring.write(zcore::as_bytes(greeting), ec) == sizeof greeting, "ring write");
  check(ring.read(zcore::as_writable_bytes(received), ec) == sizeof greeting, "ring read");

  zcore::pages mapped(4096, ec);
  check(mapped && mapped.unmap(ec), "pages");
  /* The OS/2 back ends have no semaphores; the POSIX ones do. */
  zcore::semaphore sem(shm_name + ".sem", 1, Z_SEM_ACCESS_CREATE, ec);
  if (sem) {
    sem.take_ownership();
    check(sem.acquire(ec) && sem.release(ec), "semaphore");
  } else {
    // ec is tested first because the acquire call is handed the same variable and may change it.
    check(ec == zcore::ipc_errc::not_implemented && !sem.acquire(ec), "semaphore");
  }

#if ZCORE_HPP_EXCEPTIONS
  bool thrown = false;
  try {
    ini.parse();
  } catch (const zcore::system_error &e) {
    // thrown stays false both when nothing is thrown and when the code differs, so either case
    // fails the check.
    thrown = e.code() == zcore::io_errc::not_exists;
  }
  check(thrown, "throwing parse");
#endif
  return failures == 0 ? 0 : 1;
}
