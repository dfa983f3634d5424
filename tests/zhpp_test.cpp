// SPDX-License-Identifier: MIT
// tests/zhpp_test.cpp: the C++ face beside the C calls it wraps: digests
// against the C results, error records as std::error_code, the owning types
// freeing each block once through the allocator table, and one test per
// other family's wrapper (containers, INI file, directories and files, the
// library loader, the time profiler, processes, sockets).
#include <zcore/zcore.hpp>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zmem-private.h"
#include "ztest-support.h"
#include "ztest-tempdir.h"

namespace {

// Checks that the C++ wrappers give the same results as the C calls beneath them, and that they
// own what they allocate. Expected values come from direct C calls, from literals or from files
// made in a temporary directory; failures are then provoked to see them arrive as a
// std::error_code, a zcore::error or an exception. Memory checks read the static counters of
// ZTestAllocator and switch its fail_all flag, which is shared state, so a test that sets the flag
// clears it before it ends. Tests on this fixture do not start the library themselves; the last
// test does without the fixture, because it needs the library down at its start.
class ZHppTest : public ZCoreTest {};

/* ---- digests ---- */

std::string c_hex(ZCryptoHashType type, const std::string &data) {
  // Hashes through the C interface alone, so the expected text owes nothing to the wrapper under
  // test. The string from z_crypto_hash_get_string belongs to the caller: it is copied into a
  // std::string first, then given back with z_free.
  ZCryptoHash *h = z_crypto_hash_new(type);
  z_crypto_hash_update(h, reinterpret_cast<const zuint8 *>(data.data()), static_cast<zsize>(data.size()));
  char *text = z_crypto_hash_get_string(h);
  std::string out = text;
  z_free(text);
  z_crypto_hash_free(h);
  return out;
}

// Byte counterpart of c_hex. It uses a fresh hash of its own, so neither reference result depends
// on the other having been read first.
std::vector<std::uint8_t> c_raw(ZCryptoHashType type, const std::string &data) {
  ZCryptoHash *h = z_crypto_hash_new(type);
  z_crypto_hash_update(h, reinterpret_cast<const zuint8 *>(data.data()), static_cast<zsize>(data.size()));
  std::vector<std::uint8_t> out(64);
  // len goes in as the room in the buffer and comes out as the digest's size, which then trims the
  // vector. For MD5 that is 64 in, 16 out.
  zsize len = 64;
  z_crypto_hash_get_digest(h, out.data(), &len);
  out.resize(len);
  z_crypto_hash_free(h);
  return out;
}

/* Every algorithm and a few messages (empty, short, longer than a block,
 * fed in uneven pieces through each overload): the C++ results are the C
 * ones, as text and as bytes. */
TEST_F(ZHppTest, DigestsMatchTheCCalls) {
  std::string long_message;
  for (int i = 0; i < 1000; ++i)
    long_message.push_back(static_cast<char>('a' + i % 26));
  const std::string messages[] = {"", "abc", long_message};
  // The loop counts through the numeric values, so it relies on the algorithms lying without gaps
  // between MD5 and GOST. The same number is cast to both enumerations, which therefore have to
  // agree value for value.
  for (zint32 t = Z_CRYPTO_HASH_TYPE_MD5; t <= Z_CRYPTO_HASH_TYPE_GOST; ++t) {
    auto ctype = static_cast<ZCryptoHashType>(t);
    auto type = static_cast<zcore::hash_type>(t);
    for (const std::string &message : messages) {
      SCOPED_TRACE(testing::Message() << "type " << t << ", " << message.size() << " bytes");
      const std::string hex = c_hex(ctype, message);
      const std::vector<std::uint8_t> raw = c_raw(ctype, message);

      zcore::hash pieces(type);
      std::string_view view(message);
      // Integer division leaves a remainder that the last piece takes up: 1000 bytes go in as 333,
      // 333 and 334, "abc" as 1, 1 and 1, and the empty message as three updates of no bytes.
      std::size_t third = view.size() / 3;
      pieces.update(view.substr(0, third));
      pieces.update(zcore::as_bytes(view.substr(third, third)));
      pieces.update(view.data() + 2 * third, view.size() - 2 * third);
      EXPECT_EQ(pieces.type(), type);
      EXPECT_EQ(pieces.length(), raw.size());
      zcore::digest_value value = pieces.digest();
      EXPECT_EQ(std::vector<std::uint8_t>(value.begin(), value.end()), raw);
      EXPECT_EQ(value.hex(), hex);
      // Asked after digest() has closed the message: reading the result a second time, now as
      // text, must not change it.
      EXPECT_EQ(pieces.hex(), hex);

      // The one-call form must agree with the piecewise object, for text and for a byte span
      // alike.
      EXPECT_EQ(zcore::digest(type, message), value);
      EXPECT_EQ(zcore::digest(type, zcore::as_bytes(message)).hex(), hex);
    }
  }
}

/* As in C, the digest closes the message until reset(). */
TEST_F(ZHppTest, HashDropsInputAfterDigestUntilReset) {
  zcore::hash h(zcore::hash_type::sha1);
  // update() returns the hash, which is what lets the calls be chained. The value is kept as the
  // reference for the rest of the test.
  const zcore::digest_value abc = h.update("abc").digest();
  // "more" is ignored because digest() has already closed the message, so the result is still that
  // of "abc".
  EXPECT_EQ(h.update("more").digest(), abc);
  h.reset();
  EXPECT_EQ(h.update("ab").update("c").digest(), abc);
  // Shows that digest_value's comparison can tell two digests apart; without it, the equalities
  // above would also hold for a comparison that is true for everything.
  EXPECT_NE(zcore::digest(zcore::hash_type::sha1, "abd"), abc);
}

/* ---- errors ---- */

/* A record becomes a code in its domain's category with the record's
 * value, comparable with the enumerations and, where there is one, with
 * the portable std::errc condition; zcore::error keeps the rest. */
TEST_F(ZHppTest, ErrorRecordsBecomeErrorCodes) {
  struct Row {
    zint32 code;
    const std::error_category *category;
    std::error_code expected;
    std::errc generic; /* std::errc{} for none */
  };
  // Every row gives the C code, the category it must land in, the matching C++ enumerator and the
  // portable condition. Z_ERROR_IO_NO_MORE has no portable counterpart, hence the empty std::errc.
  const Row rows[] = {
      {Z_ERROR_IO_NOT_EXISTS, &zcore::io_category(), zcore::io_errc::not_exists, std::errc::no_such_file_or_directory},
      {Z_ERROR_IO_ACCESS_DENIED, &zcore::io_category(), zcore::io_errc::access_denied, std::errc::permission_denied},
      {Z_ERROR_IO_NO_MORE, &zcore::io_category(), zcore::io_errc::no_more, std::errc{}},
      {Z_ERROR_IPC_EXISTS, &zcore::ipc_category(), zcore::ipc_errc::exists, std::errc::file_exists},
      {Z_ERROR_IPC_DEADLOCK, &zcore::ipc_category(), zcore::ipc_errc::deadlock, std::errc::resource_deadlock_would_occur},
      {Z_ERROR_IPC_NOT_IMPLEMENTED, &zcore::ipc_category(), zcore::ipc_errc::not_implemented,
       std::errc::function_not_supported},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    // The unique_ptr keeps the record; make_error_code and zcore::error are handed a plain pointer
    // and must leave it alone, as the record is used twice and then freed here.
    zcore::unique_ptr<ZError> record(z_error_new_literal(row.code, 13, "the message"));
    std::error_code ec = zcore::make_error_code(record.get());
    EXPECT_EQ(&ec.category(), row.category);
    EXPECT_EQ(ec.value(), row.code);
    // This compares two codes, so category and value must both match. The comparison with
    // row.generic further down is looser: it goes through the category's mapping to a std::errc
    // condition.
    EXPECT_EQ(ec, row.expected);
    if (row.generic != std::errc{}) {
      EXPECT_EQ(ec, row.generic);
    }
    EXPECT_FALSE(ec.message().empty());
    zcore::error err(record.get());
    EXPECT_EQ(err.code(), ec);
    EXPECT_EQ(err.native_code(), 13);
    EXPECT_EQ(err.message(), "the message");
  }
  EXPECT_STREQ(zcore::io_category().name(), "zcore.io");
  EXPECT_STREQ(zcore::ipc_category().name(), "zcore.ipc");
  // Both enumerations have an "exists", but a std::error_code compares its category as well as its
  // value, so the two never count as the same error.
  EXPECT_NE(std::error_code(zcore::io_errc::exists), std::error_code(zcore::ipc_errc::exists));
  // A record that was never filled in and a null pointer both turn into a code that tests false,
  // that is, no error.
  zcore::unique_ptr<ZError> empty(z_error_new());
  EXPECT_FALSE(zcore::make_error_code(empty.get()));
  EXPECT_FALSE(zcore::make_error_code(nullptr));
}

/* The three forms of a call that takes a ZError **: the error_code form is
 * set on failure and cleared on success, the error form keeps the native
 * code and message, the plain form throws them. */
TEST_F(ZHppTest, ErrorOverloadsReportAndClear) {
  ZTestTempDir tmp;
  const std::string missing = tmp / "missing";
  // Starts with a different error, so the comparison below proves that the call wrote its own code
  // and did not just leave the old one.
  std::error_code ec = zcore::io_errc::failed;
  zcore::error err;
  EXPECT_FALSE(zcore::remove_file(missing, ec));
  EXPECT_EQ(ec, zcore::io_errc::not_exists);
  EXPECT_FALSE(zcore::remove_file(missing, err));
  EXPECT_EQ(err.code(), ec);
  EXPECT_EQ(err.native_code(), ENOENT);
  EXPECT_FALSE(err.message().empty());
  try {
    zcore::remove_file(missing);
    // Reached only if the call returns normally. Without this line a plain form that never throws
    // would pass unnoticed, since the checks sit in the catch block.
    ADD_FAILURE() << "nothing thrown";
  } catch (const zcore::system_error &e) {
    EXPECT_EQ(e.code(), ec);
    EXPECT_EQ(e.native_code(), ENOENT);
    // The exception text may carry more than the message, so it is searched for the text that the
    // error form gave for the same failure.
    EXPECT_NE(std::string(e.what()).find(err.message()), std::string::npos) << e.what();
  }
  const std::string file = tmp.write_file("present");
  // ec still holds not_exists from the failed call above, so the check after this one shows that
  // success clears it.
  EXPECT_TRUE(zcore::remove_file(file, ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(zcore::file_exists(file));
}

/* ---- owning types ---- */

/* Every owning type takes its blocks from the allocator table and gives
 * each back exactly once, also when moved from and assigned over. A double
 * free would drive the count below where it started, a leak above.
 * (thread_local_ptr is left out: the library keeps each key's slot until
 * shutdown by design; its values are counted in zhpp-thread_test.) */
TEST_F(ZHppTest, OwningTypesFreeEachBlockOnce) {
  ZTestTempDir tmp;
  const std::string ini_path = tmp.write_file("a.ini", "[s]\nk = {x y}\n");
  struct Row {
    const char *what;
    std::function<void()> use;
  };
  // Builds a use of a movable type out of a function that makes one. b takes over a's resource, c
  // gets one of its own, and the assignment must release c's first resource before or while it
  // takes b's. Two objects are made per run, so exactly two must go, and the emptied a and b must
  // free nothing when the scope ends.
  auto moved_twice = [](auto make) {
    return [make] {
      auto a = make();
      auto b = std::move(a);
      auto c = make();
      c = std::move(b);
    };
  };
  // The containers below store pointers to these two, so they are declared ahead of the rows and
  // outlive every run of them.
  int x = 1, y = 2;
  const Row rows[] = {
      {"unique_ptr<ZError>", moved_twice([] { return zcore::unique_ptr<ZError>(z_error_new_literal(1, 2, "m")); })},
      {"unique_ptr<ZCryptoHash>",
       moved_twice([] { return zcore::unique_ptr<ZCryptoHash>(z_crypto_hash_new(Z_CRYPTO_HASH_TYPE_MD5)); })},
      {"hash", [] {
         zcore::hash h(zcore::hash_type::sha3_256);
         h.update("x");
         (void) h.hex();
       }},
      {"list", [&] {
         // The list is also used after being moved from: a gets a new entry, and assigning a to b
         // must free the two nodes that b took over earlier.
         zcore::list<int> a;
         a.push_back(&x);
         a.push_front(&y);
         zcore::list<int> b(std::move(a));
         a.push_back(&x);
         b = std::move(a);
       }},
      {"hash_table", moved_twice([&] {
         zcore::hash_table<int, int> t;
         t.insert(&x, &y);
         return t;
       })},
      {"tree", moved_twice([&] {
         zcore::tree<int, int> t(zcore::tree_type::avl);
         t.insert(&x, &y);
         return t;
       })},
      {"mutex and friends", [] {
         zcore::mutex m;
         zcore::spinlock s;
         zcore::shared_mutex rw;
         zcore::condition_variable cv;
         // std::scoped_lock works on the wrappers because they have the standard's lock, try_lock
         // and unlock. Declared last, it is destroyed first and unlocks both before the mutex and
         // the spinlock go.
         std::scoped_lock both(m, s);
       }},
      {"thread", moved_twice([] { return zcore::thread([] { return 3; }); })},
      {"ini_file", [&] {
         // The results of the getters are dropped on purpose: whatever they allocate on the way
         // has to be back with the allocator by the end of the row.
         zcore::ini_file ini(ini_path);
         std::error_code ec;
         ini.parse(ec);
         (void) ini.get_list("s", "k");
         (void) ini.get_string("s", "k");
         (void) ini.sections();
       }},
      {"directory", [&] {
         std::error_code ec;
         zcore::directory dir(tmp.path(), ec);
         for (const zcore::directory_entry &e : dir)
           (void) e;
         (void) dir.path();
       }},
      {"shared_memory and shm_buffer", [] {
         // The process id keeps the names of two test processes running at once apart, and the
         // ".ring" suffix keeps the buffer from sharing a name with the plain segment.
         const std::string name = "zhpp-owning." + std::to_string(zcore::this_process::id());
         std::error_code ec;
         zcore::shared_memory shm(name, 32, Z_SHM_ACCESS_READWRITE, ec);
         zcore::shm_buffer ring(name + ".ring", 32, ec);
         zcore::shm_buffer moved(std::move(ring));
         EXPECT_FALSE(ec) << ec.message();
       }},
      {"socket and socket_address", [] {
         std::error_code ec;
         zcore::socket s(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
         zcore::socket moved(std::move(s));
         // clone() gives an object of its own, so the assignment on the next line has an address
         // to free before it takes the new one.
         zcore::socket_address a = zcore::socket_address::any(0).clone();
         a = zcore::socket_address("127.0.0.1", 1);
       }},
      {"time_profiler", moved_twice([] { return zcore::unique_ptr<ZTimeProfiler>(z_time_profiler_new()); })},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    /* The first use may set up what the library keeps until shutdown (the
     * calling thread's record, a key's storage): measure the second. */
    row.use();
    // Snapshot between the two runs. From here on, a single block kept or freed twice by the
    // second run shows up as a difference of one or more.
    long live = ZTestAllocator::live_blocks;
    long mallocs = ZTestAllocator::malloc_calls;
    row.use();
    // Guards against an empty success: if a type took its memory from elsewhere, the live count
    // would stay level and the next check would prove nothing.
    EXPECT_GT(ZTestAllocator::malloc_calls, mallocs) << "the table was not used";
    EXPECT_EQ(ZTestAllocator::live_blocks, live);
  }
}

/* Without memory, the constructors of objects that only need memory throw
 * std::bad_alloc and leave nothing behind. */
TEST_F(ZHppTest, ConstructorsThrowBadAllocWithoutMemory) {
  ZTestAllocator::fail_all = true;
  // Whatever is printed while allocations fail is swallowed to keep the test output readable. A
  // capture has to be closed by GetCapturedStdout before another can begin, so the two calls stay
  // paired.
  testing::internal::CaptureStdout();
  EXPECT_THROW((zcore::hash(zcore::hash_type::md5)), std::bad_alloc);
  // The extra parentheses are needed: the preprocessor would otherwise take the comma between the
  // template arguments as one between macro arguments.
  EXPECT_THROW((zcore::hash_table<int, int>()), std::bad_alloc);
  EXPECT_THROW((zcore::tree<int, int>()), std::bad_alloc);
  EXPECT_THROW(zcore::ini_file("x.ini"), std::bad_alloc);
  EXPECT_THROW(zcore::time_profiler(), std::bad_alloc);
  testing::internal::GetCapturedStdout();
  ZTestAllocator::fail_all = false;
}

/* ---- containers ---- */

TEST_F(ZHppTest, ListKeepsOrderAndWalks) {
  // The list holds pointers into this array, not copies, which is why remove() below is given an
  // address.
  int v[4] = {0, 1, 2, 3};
  zcore::list<int> list;
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list.push_back(&v[1]));
  EXPECT_TRUE(list.push_back(&v[2]));
  EXPECT_TRUE(list.push_front(&v[0]));
  EXPECT_TRUE(list.push_back(&v[3]));
  std::vector<int> seen;
  for (int *p : list)
    seen.push_back(*p);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(list.remove(&v[2]));
  // The entry has gone with the first call, so a second removal of the same pointer finds nothing
  // and says so.
  EXPECT_FALSE(list.remove(&v[2]));
  // With 2 removed the list is 0, 1, 3, which reverses to 3, 1, 0; front() must then give the 3
  // that used to be last.
  list.reverse();
  seen.clear();
  list.walk([&](int *p) { seen.push_back(*p); });
  EXPECT_EQ(seen, (std::vector<int>{3, 1, 0}));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(*list.front(), 3);

  // With no memory for a new node, both pushes must return false and leave the three entries as
  // they were. The flag is cleared before the size is read, so later code can allocate again.
  ZTestAllocator::fail_all = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(list.push_back(&v[2]));
  EXPECT_FALSE(list.push_front(&v[2]));
  testing::internal::GetCapturedStdout();
  ZTestAllocator::fail_all = false;
  EXPECT_EQ(list.size(), 3u);
}

/* lookup tells a stored nullptr from an absent key, which the C call does
 * with a sentinel. */
TEST_F(ZHppTest, HashTableLookupTellsAbsentFromNull) {
  // All three keys hold the value 0 and differ in address alone. That lookup(&k[2]) finds nothing
  // below shows that the table compares key pointers, not what they point to.
  int k[3] = {};
  const char *one = "one";
  zcore::hash_table<int, const char> table;
  table.insert(&k[0], one);
  table.insert(&k[1], nullptr);
  EXPECT_EQ(table.lookup(&k[0]), std::optional<const char *>(one));
  // An optional that holds a null pointer, which is not equal to std::nullopt: the key is there
  // and its value is null. Code that tests the pointer alone would lose this difference.
  EXPECT_EQ(table.lookup(&k[1]), std::optional<const char *>(nullptr));
  EXPECT_EQ(table.lookup(&k[2]), std::nullopt);
  EXPECT_TRUE(table.contains(&k[1]));
  EXPECT_FALSE(table.contains(&k[2]));
  // The search runs the other way, from a value to the keys that hold it, and also compares
  // pointers.
  EXPECT_EQ(table.find_value(one), (std::vector<int *>{&k[0]}));

  // Collected in a std::map because a hash table promises no order of its walk.
  std::map<int *, const char *> walked;
  table.walk([&](int *key, const char *value) { walked[key] = value; });
  EXPECT_EQ(walked, (std::map<int *, const char *>{{&k[0], one}, {&k[1], nullptr}}));
  std::vector<int *> keys = table.keys();
  // Sorted by address before comparing, for the same reason. Both keys lie in one array, so &k[0]
  // comes before &k[1].
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<int *>{&k[0], &k[1]}));
  EXPECT_EQ(table.values().size(), 2u);
  table.remove(&k[0]);
  EXPECT_EQ(table.lookup(&k[0]), std::nullopt);
}

// Counts destructions, so a test can work out how many objects must be gone at any point. Keys and
// values share the one counter, and temporaries count too: a probe such as Tracked(3), made just
// for a lookup, adds one when its statement ends.
struct Tracked {
  static int destroyed;
  int key;
  explicit Tracked(int k) : key(k) {}
  ~Tracked() { ++destroyed; }
  bool operator<(const Tracked &other) const { return key < other.key; }
};
int Tracked::destroyed = 0;

/* Each kind of tree, owning its keys and values through std::default_delete:
 * ordered walks, early stop, replacement and removal hand each object to its
 * deleter once, and the tree stays usable after a move (its comparison
 * lives on). */
TEST_F(ZHppTest, TreesOrderWalkAndDestroyEachEntryOnce) {
  using Tree = zcore::tree<Tracked, Tracked, std::less<Tracked>, std::default_delete<Tracked>,
                           std::default_delete<Tracked>>;
  for (zcore::tree_type type : {zcore::tree_type::binary, zcore::tree_type::red_black, zcore::tree_type::avl}) {
    SCOPED_TRACE(static_cast<int>(type));
    Tracked::destroyed = 0;
    {
      // The tree owns what it is given: both deleters are std::default_delete, so keys and values
      // must come from new and must not be deleted by the test.
      Tree tree(type);
      EXPECT_EQ(tree.type(), type);
      for (int k : {5, 3, 8, 1, 4})
        tree.insert(new Tracked(k), new Tracked(k * 10));
      tree.insert(new Tracked(3), new Tracked(33)); /* replaces key and value */
      // Inserting key 3 again destroys the old key and the old value, 30, which makes two. The new
      // pair takes their place, so the size stays at 5.
      EXPECT_EQ(Tracked::destroyed, 2);
      EXPECT_EQ(tree.size(), 5u);
      // The lookup compares by value through operator<, so a temporary key finds the entry. What
      // comes back is the stored value, whose own key field is 33.
      EXPECT_EQ(tree.lookup(Tracked(3))->key, 33);
      EXPECT_EQ(Tracked::destroyed, 3) << "the probe";

      Tree moved(std::move(tree));
      std::vector<int> order;
      moved.walk([&](Tracked *key, Tracked *) { order.push_back(key->key); });
      EXPECT_EQ(order, (std::vector<int>{1, 3, 4, 5, 8}));
      order.clear();
      // A callback that returns a bool ends the walk by returning true; the one above returns
      // nothing and sees all the entries. The entry that stops the walk has been visited already,
      // so 4 is in the result and 5 and 8 are not.
      moved.walk([&](Tracked *key, Tracked *) {
        order.push_back(key->key);
        return key->key == 4;
      });
      EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));

      EXPECT_TRUE(moved.remove(Tracked(8)));
      EXPECT_FALSE(moved.remove(Tracked(8)));
      // 3 from before, 2 for the key and value of entry 8, and 2 for the probes of the two
      // remove() calls. The second call finds nothing, yet its probe is still destroyed.
      EXPECT_EQ(Tracked::destroyed, 3 + 2 + 2);
      EXPECT_EQ(moved.lookup(Tracked(8)), nullptr);
    }
    // The 7 from above, 2 for each of the four entries left (1, 3, 4 and 5), and 1 for the probe
    // of the last lookup: 16 in all. The moved-from tree is destroyed in this scope as well and
    // must add nothing.
    EXPECT_EQ(Tracked::destroyed, 7 + 2 * 4 + 1);
  }

  // With no deleters named, the tree merely refers to its keys, so elements of a local array will
  // do. The comparison looks at the ints behind the pointers, and std::greater turns the walk
  // round.
  zcore::tree<int, const char, std::greater<int>> descending;
  int keys[] = {1, 2, 3};
  for (int &k : keys)
    descending.insert(&k, "v");
  std::vector<int> order;
  descending.walk([&](int *k, const char *) { order.push_back(*k); });
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

/* ---- INI file ---- */

TEST_F(ZHppTest, IniFileGettersReturnOptionals) {
  ZTestTempDir tmp;
  const std::string path = tmp.write_file("settings.ini",
                                          "[window]\n"
                                          "title = zcore\n"
                                          "width = 640\n"
                                          "scale = 1.5\n"
                                          "visible = true\n"
                                          "colours = {red green blue}\n"
                                          "[empty list]\n"
                                          "words = {}\n");
  zcore::ini_file ini(path);
  EXPECT_FALSE(ini.is_parsed());
  EXPECT_EQ(ini.get_string("window", "title"), std::nullopt) << "before parsing";
  // Set to an error beforehand, so that the check after parse() shows success clearing it.
  std::error_code ec = zcore::io_errc::failed;
  ASSERT_TRUE(ini.parse(ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(ini.is_parsed());
  EXPECT_EQ(ini.get_string("window", "title"), std::optional<std::string>("zcore"));
  EXPECT_EQ(ini.get_int("window", "width"), std::optional<zint32>(640));
  EXPECT_EQ(ini.get_double("window", "scale"), std::optional<double>(1.5));
  EXPECT_EQ(ini.get_bool("window", "visible"), std::optional<bool>(true));
  // The braces are stripped and the words between them split at the blanks. An empty pair of
  // braces gives an empty vector.
  EXPECT_EQ(ini.get_list("window", "colours"), (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_TRUE(ini.get_list("empty list", "words").empty());
  // Sections and keys are expected in the order in which the file has them, and a section name may
  // contain a space.
  EXPECT_EQ(ini.sections(), (std::vector<std::string>{"window", "empty list"}));
  EXPECT_EQ(ini.keys("window"), (std::vector<std::string>{"title", "width", "scale", "visible", "colours"}));
  EXPECT_TRUE(ini.contains("window", "width"));
  for (const char *key : {"height", ""}) {
    SCOPED_TRACE(key);
    // Getters for a single value answer a missing key with nullopt, while get_list gives an empty
    // vector, the same as for "words = {}". Where that difference matters, contains() has to be
    // asked.
    EXPECT_FALSE(ini.contains("window", key));
    EXPECT_EQ(ini.get_string("window", key), std::nullopt);
    EXPECT_EQ(ini.get_int("window", key), std::nullopt);
    EXPECT_EQ(ini.get_double("window", key), std::nullopt);
    EXPECT_EQ(ini.get_bool("window", key), std::nullopt);
    EXPECT_TRUE(ini.get_list("window", key).empty());
  }
  EXPECT_EQ(ini.get_int("nowhere", "width"), std::nullopt);
  EXPECT_TRUE(ini.keys("nowhere").empty());

  zcore::ini_file missing(tmp / "missing.ini");
  // A file that is not there fails in parse(), not in the constructor, and the object stays
  // unparsed.
  EXPECT_FALSE(missing.parse(ec));
  EXPECT_EQ(&ec.category(), &zcore::io_category());
  EXPECT_FALSE(missing.is_parsed());
}

/* ---- directories and files ---- */

TEST_F(ZHppTest, DirectoryIsARangeOfEntries) {
  ZTestTempDir tmp;
  tmp.write_file("a.txt");
  tmp.write_file(".hidden");
  tmp.make_dir("sub");
  std::error_code ec;
  zcore::directory dir(tmp.path(), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(dir.path(), tmp.path());
  const std::map<std::string, zcore::entry_type> expected = {{".", zcore::entry_type::directory},
                                                             {"..", zcore::entry_type::directory},
                                                             {"a.txt", zcore::entry_type::file},
                                                             {".hidden", zcore::entry_type::file},
                                                             {"sub", zcore::entry_type::directory}};
  // The second pass shows that begin() starts again from the first entry, so one directory object
  // can be walked repeatedly.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::map<std::string, zcore::entry_type> seen;
    for (const zcore::directory_entry &entry : dir)
      seen[entry.name] = entry.type;
    EXPECT_EQ(seen, expected);
    // A loop ends in the same way at the last entry and at a read failure; last_error() is what
    // tells them apart.
    EXPECT_FALSE(dir.last_error());
  }
  // The three entries made above plus "." and "..". The map would hide an entry delivered twice,
  // so the plain count is checked too.
  EXPECT_EQ(std::distance(dir.begin(), dir.end()), 5);

  zcore::directory missing(tmp / "missing", ec);
  EXPECT_EQ(ec, zcore::io_errc::not_exists);
  EXPECT_FALSE(missing);
  // A directory that failed to open is an empty range, so a loop over it runs zero times.
  EXPECT_EQ(missing.begin(), missing.end());
  EXPECT_THROW(zcore::directory(tmp / "missing"), zcore::system_error);
}

TEST_F(ZHppTest, DirectoryFunctionsReportThroughErrorCodes) {
  ZTestTempDir tmp;
  const std::string sub = tmp / "sub";
  std::error_code ec;
  EXPECT_TRUE(zcore::create_directory(sub, ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(zcore::directory_exists(sub));
  // Creating a directory that exists counts as success, so a true result does not mean that this
  // call made it.
  EXPECT_TRUE(zcore::create_directory(sub, ec)) << "exists already";
  EXPECT_TRUE(zcore::remove_directory(sub, ec));
  EXPECT_FALSE(zcore::directory_exists(sub));
  EXPECT_FALSE(zcore::remove_directory(sub, ec));
  EXPECT_EQ(ec, zcore::io_errc::not_exists);
  EXPECT_THROW(zcore::remove_directory(sub), zcore::system_error);
  // Parents are not created along the way: "no/such" is missing, so the call fails. The exact code
  // is left open here.
  EXPECT_FALSE(zcore::create_directory(tmp / "no/such/parent", ec));
  EXPECT_TRUE(ec);
}

/* ---- loader, profiler, processes ---- */

TEST_F(ZHppTest, LibraryLoaderGivesTypedSymbols) {
  zcore::library_loader loader(ZTEST_LOADABLE_PATH);
  ASSERT_TRUE(loader);
  // The template argument is the signature that the caller claims for the symbol. The name lookup
  // cannot confirm it, so it has to match the function in the loaded library.
  auto answer = loader.symbol<int()>("ztest_loadable_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 4242);
  // Read before any failure, so there is no error to report; after the unknown name below there
  // must be one.
  EXPECT_EQ(loader.last_error(), std::nullopt);
  testing::internal::CaptureStdout();
  EXPECT_EQ(loader.symbol<void()>("no_such_function"), nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(loader.last_error(), std::nullopt);

  zcore::library_loader missing("/nonexistent/libzcore-missing.so");
  EXPECT_FALSE(missing);
  // A loader that opened nothing still answers a lookup, with a null pointer.
  EXPECT_EQ(missing.symbol<int()>("ztest_loadable_answer"), nullptr);
}

TEST_F(ZHppTest, TimeProfilerMeasuresInMicroseconds) {
  zcore::time_profiler profiler;
  zcore::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::chrono::microseconds elapsed = profiler.elapsed();
  // Both bounds guard the unit as well as the clock. Nanoseconds taken for microseconds would turn
  // 20 ms into 20 s and break the upper bound, while milliseconds taken for microseconds would
  // give 20 us and break the lower. Ten seconds leaves room for a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(20));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
  // After the reset the count starts again, so an immediate reading must be below the 20 ms or
  // more measured before.
  profiler.reset();
  EXPECT_LT(profiler.elapsed(), elapsed);
}

TEST_F(ZHppTest, ProcessQueries) {
  EXPECT_EQ(zcore::this_process::id(), static_cast<zuint32>(getpid()));
  EXPECT_TRUE(zcore::process_is_running(zcore::this_process::id()));
}

}  // namespace

namespace {

/* ---- sockets ---- */

zcore::socket tcp_socket() {
  // Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
  // function returning a socket cannot do. The ten-second time-out keeps a broken test from
  // blocking forever in accept or receive.
  std::error_code ec;
  zcore::socket s(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_STREAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  EXPECT_FALSE(ec) << ec.message();
  s.set_timeout(std::chrono::seconds(10));
  return s;
}

/* A connection on 127.0.0.1 through the error_code forms: the listener's
 * port comes from the system, spans go out and come back, addresses come
 * back as owning objects, and the end of the stream is a 0 with a clear
 * code. */
TEST_F(ZHppTest, SocketsConnectAndTransferSpans) {
  std::error_code ec;
  zcore::socket server = tcp_socket();
  ASSERT_TRUE(server.bind(zcore::socket_address("127.0.0.1", 0), true, ec)) << ec.message();
  ASSERT_TRUE(server.listen(ec)) << ec.message();
  // Port 0 in bind() lets the system choose one, so the real port has to be read back before the
  // client can connect to it.
  zcore::socket_address where = server.local_address(ec);
  ASSERT_TRUE(where);
  EXPECT_EQ(where.address(), "127.0.0.1");
  EXPECT_NE(where.port(), 0);
  EXPECT_TRUE(where.is_loopback());

  zcore::socket client = tcp_socket();
  // One thread can do both ends: the system completes the connection for a listening socket, so
  // connect() returns before accept() has been called.
  ASSERT_TRUE(client.connect(where, ec)) << ec.message();
  EXPECT_TRUE(client.is_connected());
  zcore::socket peer = server.accept(ec);
  ASSERT_TRUE(peer) << ec.message();
  EXPECT_EQ(peer.remote_address(ec).port(), client.local_address(ec).port());

  const std::string message = "over the loopback";
  EXPECT_EQ(client.send(zcore::as_bytes(message), ec), message.size());
  std::string got(64, '\0');
  // n is the number of bytes that arrived, here 17 for the message. The buffer stays 64 long, so
  // the comparison takes just its first n characters.
  std::size_t n = peer.receive(zcore::as_writable_bytes(got), ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(got.substr(0, n), message);

  EXPECT_TRUE(client.close(ec));
  EXPECT_TRUE(client.is_closed());
  EXPECT_EQ(peer.receive(zcore::as_writable_bytes(got), ec), 0u);
  EXPECT_FALSE(ec) << "the end of the stream is no error";
  // Also returns 0, like the end of the stream just above. The code makes the difference: clear
  // there, not_available here, so callers need to look at both.
  EXPECT_EQ(client.send(zcore::as_bytes(message), ec), 0u);
  EXPECT_EQ(ec, zcore::io_errc::not_available);
}

/* Datagrams with their sender, a time-out as a code, a refused connection
 * as a code and as an exception, and an address that is no IPv4 text. */
TEST_F(ZHppTest, SocketFailuresComeBackAsCodes) {
  std::error_code ec;
  zcore::socket a(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  zcore::socket b(Z_SOCKET_FAMILY_INET, Z_SOCKET_TYPE_DATAGRAM, Z_SOCKET_PROTOCOL_DEFAULT, ec);
  ASSERT_TRUE(a.bind(zcore::socket_address("127.0.0.1", 0), false, ec));
  ASSERT_TRUE(b.bind(zcore::socket_address("127.0.0.1", 0), false, ec));
  // Short because the second receive below is meant to run into it: one datagram is sent and the
  // first receive takes it, so nothing is left to arrive.
  b.set_timeout(std::chrono::milliseconds(50));
  const std::string datagram = "ping";
  EXPECT_EQ(a.send_to(b.local_address(ec), zcore::as_bytes(datagram), ec), datagram.size());
  char buf[16];
  zcore::socket_address from;
  // Besides the data, receive_from fills in the sender's address, which must carry the port that
  // the system gave to a.
  EXPECT_EQ(b.receive_from(zcore::as_writable_bytes(buf), &from, ec), datagram.size());
  EXPECT_EQ(from.port(), a.local_address(ec).port());
  EXPECT_EQ(b.receive(zcore::as_writable_bytes(buf), ec), 0u);
  EXPECT_EQ(ec, zcore::io_errc::timed_out);
  EXPECT_EQ(ec, std::errc::timed_out);

  /* A port that was just free: nothing listens there. */
  zcore::socket_address closed;
  {
    // Binding finds a free port, but the probe never listens, and the end of the scope closes it.
    // Its address is copied out first, so connecting there is refused.
    zcore::socket probe = tcp_socket();
    ASSERT_TRUE(probe.bind(zcore::socket_address("127.0.0.1", 0), true, ec));
    closed = probe.local_address(ec);
  }
  zcore::socket client = tcp_socket();
  zcore::error err;
  EXPECT_FALSE(client.connect(closed, err));
  EXPECT_EQ(err.code(), std::errc::connection_refused);
  EXPECT_EQ(err.native_code(), ECONNREFUSED);
  // The throwing form gets a fresh socket, so its result does not depend on the state the refused
  // attempt left behind.
  zcore::socket again = tcp_socket();
  EXPECT_THROW(again.connect(closed), zcore::system_error);

  // Host names are not looked up: text that is no numeric address gives an empty object, which
  // tests false. The IPv6 request on the next line is likewise answered with an empty object and
  // no exception.
  EXPECT_FALSE(zcore::socket_address("localhost", 80));
  EXPECT_FALSE(zcore::socket_address::any(80, Z_SOCKET_FAMILY_INET6));
  zcore::socket_address any = zcore::socket_address::any(8080);
  EXPECT_TRUE(any.is_any());
  EXPECT_EQ(any.clone().port(), 8080);
  EXPECT_THROW(zcore::socket(Z_SOCKET_FAMILY_UNKNOWN, Z_SOCKET_TYPE_STREAM), zcore::system_error);
}

}  // namespace

namespace {

/* ---- pages and semaphores ---- */

TEST_F(ZHppTest, PagesAndSemaphoresReportThroughEachForm) {
  std::error_code ec;
  zcore::pages mapped(65536, ec);
  ASSERT_TRUE(mapped) << ec.message();
  // Index 65535 is the last of the 65536 bytes, so the write shows that the mapping is writable
  // right to its end.
  mapped.bytes()[65535] = std::byte{7};
  zcore::pages moved(std::move(mapped));
  EXPECT_FALSE(mapped);
  EXPECT_EQ(moved.size(), 65536u);
  // Unmapping by hand reports failure through ec and leaves the object empty, just as a move does.
  EXPECT_TRUE(moved.unmap(ec));
  EXPECT_FALSE(ec);
  EXPECT_FALSE(moved);

  // A size of zero is refused, as a code in this form and as an exception in the plain one.
  zcore::pages none(0, ec);
  EXPECT_FALSE(none);
  EXPECT_EQ(ec, zcore::io_errc::invalid_argument);
  EXPECT_THROW(zcore::pages(0), zcore::system_error);

#ifdef ZTEST_BACKEND_OS2
  // On this backend semaphores are not implemented: creating one sets the code, and calls on the
  // resulting object report the same, also as the portable condition.
  zcore::semaphore sem("zhpp-sem", 1, Z_SEM_ACCESS_CREATE, ec);
  EXPECT_EQ(ec, zcore::ipc_errc::not_implemented);
  EXPECT_FALSE(sem.acquire(ec));
  EXPECT_EQ(ec, std::errc::function_not_supported);
  EXPECT_THROW(zcore::semaphore("zhpp-sem", 1), zcore::system_error);
#else
  // The name is visible to the whole system and can outlast a process, so process id and time
  // together keep it from meeting one left by another run.
  const std::string name = "zhpp-sem." + std::to_string(getpid()) + "." + std::to_string(time(nullptr));
  zcore::semaphore sem(name, 1, Z_SEM_ACCESS_CREATE, ec);
  ASSERT_TRUE(sem) << ec.message();
  sem.take_ownership();
  // The count starts at 1: acquire takes it to 0 without waiting and release brings it back to 1,
  // which the second handle below depends on.
  EXPECT_TRUE(sem.acquire(ec));
  EXPECT_TRUE(sem.release(ec));
  EXPECT_FALSE(ec);
  /* A second creation of the name is refused, in each form. */
  zcore::semaphore again(name, 1, Z_SEM_ACCESS_CREATE, ec);
  EXPECT_FALSE(again);
  EXPECT_EQ(ec, zcore::ipc_errc::exists);
  EXPECT_THROW(zcore::semaphore(name, 1), zcore::system_error);
  // Opening joins the existing semaphore, and its count of 1 stands. Were the 0 given here
  // applied, the acquire on the next line would find nothing to take.
  zcore::semaphore opened(name, 0, Z_SEM_ACCESS_OPEN);
  EXPECT_TRUE(opened.acquire(ec));
  EXPECT_FALSE(ec);
  opened.release();
#endif
}

}  // namespace

/* ---- the library guard ---- */

namespace {

/* The memory layer's table is installed exactly while the library is up. */
bool library_is_up() { return z_mem_is_table_installed_internal() != 0; }

/* A second allocator, which only counts. */
long other_calls = 0;
// Counts allocations and reallocations; other_free does not count. The counter staying at 0
// therefore means that no memory was asked of this table.
zpointer other_malloc(zsize n) {
  ++other_calls;
  return malloc(n);
}
zpointer other_realloc(zpointer mem, zsize n) {
  ++other_calls;
  return realloc(mem, n);
}
void other_free(zpointer mem) { free(mem); }

}  // namespace

/* Guards nest: the library stays up until the last one goes, whatever the
 * order in which they go, and the allocator is the first guard's. */
TEST(ZHppLibrary, GuardsNestAndTheLastShutsDown) {
  // The checks below follow the library from down to up and back, so a library already running
  // would make them meaningless; hence the fatal assertion.
  ASSERT_FALSE(library_is_up());
  {
    zcore::library program(*ZTestAllocator::table());
    EXPECT_TRUE(library_is_up());
    // Taken after the first guard is up, so that its own start is covered. The inner guards must
    // add nothing to it: the z_malloc further down has to bring the total to exactly one more.
    const long calls = ZTestAllocator::malloc_calls;
    {
      zcore::library component;
      EXPECT_TRUE(library_is_up());
      {
        // Declared before the guard that is given it, so the table outlives that guard.
        const ZMemVTable other = {other_malloc, other_realloc, other_free};
        zcore::library plugin(other);
      }
      EXPECT_TRUE(library_is_up()) << "an inner guard shut the library down";
    }
    EXPECT_TRUE(library_is_up()) << "the component's guard shut the library down";
    void *block = z_malloc(8);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(ZTestAllocator::malloc_calls, calls + 1) << "the first guard's allocator was replaced";
    EXPECT_EQ(other_calls, 0);
    // The block goes back while the library is still up, through the same table that supplied it;
    // the guard's end takes the table away.
    z_free(block);
  }
  EXPECT_FALSE(library_is_up());

  // Guards that go in another order than they came, and a new cycle.
  auto first = std::make_unique<zcore::library>();
  // Held by pointers because scoped guards can only go in reverse order. Here the older one goes
  // first, and the library must stay up for the younger.
  auto second = std::make_unique<zcore::library>();
  first.reset();
  EXPECT_TRUE(library_is_up());
  second.reset();
  EXPECT_FALSE(library_is_up());
  {
    // Starts again after a full shutdown, which shows that the count of guards returned to zero
    // and that the library can be brought up a second time.
    zcore::library again;
    EXPECT_TRUE(library_is_up());
  }
  EXPECT_FALSE(library_is_up());
}
