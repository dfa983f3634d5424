// SPDX-License-Identifier: MIT
// examples/tour.cpp: the tour again, through the C++ face: the same walk
// as tour.c, with owning types, standard lock guards and error codes. It
// builds with and without exceptions.
#include <zcore/zcore.hpp>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// Walks through the library by way of its C++ wrappers, printing results as it goes. Objects are
// locals that clean up in their destructors, so early returns need no release code, and failures
// come back through std::error_code instead of exceptions. The functions are independent of one
// another, but all run while the library object in main is alive.
void tour_errors() {
  std::error_code ec;
  zcore::ini_file missing("/nonexistent/tour.ini");
  if (!missing.parse(ec))
    std::printf("errors: parsing a missing file gave %s %d (%s)\n", ec.category().name(), ec.value(),
                ec.message().c_str());
}

// The containers are given pointers to string literals, which outlive them, so there is nothing to
// free for the words themselves.
void tour_lists_and_tables() {
  const char *const words[] = {"one", "two", "three", "four"};
  zcore::list<const char> list;
  zcore::hash_table<const char, const char> table;
  for (const char *word : words) {
    list.push_back(word);
    table.insert(word, word);
  }
  list.reverse();
  std::printf("list: %zu words, reversed:", list.size());
  for (const char *word : list)
    std::printf(" %s", word);
  std::printf("\nhash table: \"three\" is %s\n", table.lookup(words[2]) ? "there" : "missing");
}

void tour_trees() {
  // The tree receives the addresses of these elements, unlike tour.c, which packs the number into
  // the pointer. The array is declared before the tree and so outlives it.
  int keys[] = {5, 3, 8, 1, 4};
  const char *const names[] = {"five", "three", "eight", "one", "four"};
  zcore::tree<int, const char> tree(zcore::tree_type::avl);
  for (std::size_t i = 0; i < std::size(keys); ++i)
    tree.insert(&keys[i], names[i]);
  std::printf("AVL tree of %zu nodes, in order:", tree.size());
  tree.walk([](int *key, const char *name) { std::printf(" %d=%s", *key, name); });
  std::printf("\n");
}

void tour_digests() {
  std::printf("digest: SHA-256(\"abc\") = %s\n", zcore::digest(zcore::hash_type::sha2_256, "abc").hex().c_str());
  zcore::hash md5(zcore::hash_type::md5);
  // A digest depends on the bytes and not on how they are split, so "a" then "bc" gives the MD5 of
  // "abc". update returns the hash, which allows the chaining.
  md5.update("a").update("bc");
  std::printf("digest: MD5(\"abc\")     = %s\n", md5.hex().c_str());
}

// The threads work on this function's locals by reference, so it must not return before they have
// all been joined.
void tour_threads() {
  zcore::mutex m;
  zcore::shared_mutex rw;
  zcore::condition_variable done;
  long counted = 0;
  int finished = 0;
  std::vector<zcore::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 10000; ++n) {
        std::lock_guard<zcore::mutex> guard(m);
        ++counted;
      }
      // finished changes under the same mutex that the waiter uses, so the waiter cannot check the
      // count, miss the change and then sleep through the notification.
      std::lock_guard<zcore::mutex> guard(m);
      ++finished;
      done.notify_all();
      return i + 1;
    });
  {
    std::unique_lock<zcore::mutex> lock(m);
    // The predicate covers spurious wake-ups, the notifications of the first three threads, and
    // the case where all four finish before the wait begins.
    done.wait(lock, [&] { return finished == 4; });
  }
  zint32 codes = 0;
  for (zcore::thread &t : threads)
    codes += t.join();
  // Shows that the standard shared_lock accepts this mutex type. It does not guard counted, which
  // is stable because the threads have been joined.
  std::shared_lock<zcore::shared_mutex> reading(rw);
  std::printf("threads: 4 threads (on %u processors) counted %ld under a lock_guard; exit codes add up to %d\n",
              zcore::thread::hardware_concurrency(), counted, codes);
}

void tour_ini_and_files() {
  std::error_code ec;
  const std::string dir = "/tmp/zcore_tour_cpp." + std::to_string(zcore::this_process::id());
  zcore::time_profiler profiler;
  if (!zcore::create_directory(dir, ec, 0700)) {
    std::printf("files: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return;
  }
  const std::string path = dir + "/settings.ini";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before it is parsed.
  std::ofstream(path) << "[window]\ntitle = zcore\nwidth = 640\ncolours = {red green blue}\n";
  zcore::ini_file ini(path);
  if (ini.parse(ec)) {
    // height is not in the file, so its test prints "not set". A missing value can thus be told
    // apart from a stored 0.
    std::printf("ini: [window] title \"%s\", width %d, height %s, colours:",
                ini.get_string("window", "title").value_or("untitled").c_str(), ini.get_int("window", "width").value_or(0),
                ini.get_int("window", "height") ? "set" : "not set");
    for (const std::string &colour : ini.get_list("window", "colours"))
      std::printf(" %s", colour.c_str());
    std::printf("\n");
  }
  zcore::directory listing(dir, ec);
  std::printf("files: %s holds", dir.c_str());
  for (const zcore::directory_entry &entry : listing)
    std::printf(" %s%s", entry.name.c_str(), entry.type == zcore::entry_type::directory ? "/" : "");
  std::printf(" (then: %s)\n", listing.last_error() ? listing.last_error().message().c_str() : "no more entries");
  // The file goes first, because a directory that still holds one cannot be removed.
  zcore::remove_file(path, ec);
  zcore::remove_directory(dir, ec);
  std::printf("files: removed again: %s; it all took %lld us\n", ec ? "no" : "yes",
              static_cast<long long>(profiler.elapsed().count()));
}

// Both ends of the connection run on this one thread. That works because the system completes a
// connection to a listening socket by itself, so connect can return before accept is called.
void tour_sockets_and_shared_memory() {
  std::error_code ec;
  zcore::socket server(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  zcore::socket client(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  if (!server.bind(zcore::socket_address::loopback(0), true, ec) || !server.listen(ec) ||
      !client.connect(server.local_address(ec), ec)) {
    std::printf("sockets: %s\n", ec.message().c_str());
    return;
  }
  zcore::socket peer = server.accept(ec);
  const std::string hello = "hello over the loopback";
  client.send(zcore::as_bytes(hello), ec);
  // The string serves as a 64-byte buffer and is then cut to the number of bytes received, 23 if
  // the whole greeting arrives at once.
  std::string got(64, '\0');
  got.resize(peer.receive(zcore::as_writable_bytes(got), ec));
  std::printf("sockets: port %u received \"%s\"\n", static_cast<unsigned>(server.local_address(ec).port()),
              got.c_str());

  const std::string name = "zcore-tour-cpp." + std::to_string(zcore::this_process::id());
  zcore::shm_buffer ring(name, 64, ec);
  ring.write(zcore::as_bytes(hello), ec);
  std::printf("shared memory: a ring of 64 bytes holds %zu after a write, ", ring.used_space(ec));
  // got has shrunk to the length of the greeting, so it is stretched to full size again before the
  // ring is read into it.
  got.assign(64, '\0');
  got.resize(ring.read(zcore::as_writable_bytes(got), ec));
  std::printf("and gave back \"%s\"\n", got.c_str());
}

}  // namespace

int main() {
  // A named object lives until main returns, after every object made by the functions below is
  // gone. An unnamed temporary would be destroyed at the end of this line.
  zcore::library lib;
  std::printf("zcore %s, from C++\n", std::string(zcore::library::version()).c_str());
  tour_errors();
  tour_lists_and_tables();
  tour_trees();
  tour_digests();
  tour_threads();
  tour_ini_and_files();
  tour_sockets_and_shared_memory();
  return 0;
}
