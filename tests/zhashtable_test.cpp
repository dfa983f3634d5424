// SPDX-License-Identifier: MIT
// tests/zhashtable_test.cpp: the fixed-size pointer hash table.
#include "ztest-support.h"

#include <cstring>
#include <map>
#include <vector>

#include "zhashtable-private.h"

namespace {

// Makes a pointer out of a number. The table hashes and compares keys by their pointer value, so a
// test can pick a key for the bucket it lands in, and such a pointer must never be dereferenced.
zpointer K(zuintptr n) { return reinterpret_cast<zpointer>(n); }

// The pointer with all bits set is what a lookup returns for a missing key. This keeps null free
// as an ordinary stored value.
const zpointer kAbsent = reinterpret_cast<zpointer>(static_cast<zintptr>(-1));

// Copies the data pointers into a vector and frees the list, so the caller must not use the list
// again. What the data points to is not freed. A null list gives an empty vector.
std::vector<zpointer> take(ZList *list) {
  std::vector<zpointer> out;
  for (ZList *l = list; l != nullptr; l = l->next)
    out.push_back(l->data);
  z_list_free(list);
  return out;
}

// The table builds a new list for each call and the caller has to free it; take() does that here
// and in values().
std::vector<zpointer> keys(const ZHashTable *t) { return take(z_hash_table_keys(t)); }
std::vector<zpointer> values(const ZHashTable *t) { return take(z_hash_table_values(t)); }

class ZHashTableTest : public ZCoreTest {
 protected:
  void SetUp() override {
    // The base set-up comes first and the base tear-down last, so the table is made and freed
    // while the base fixture is in place.
    ZCoreTest::SetUp();
    t = z_hash_table_new();
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    z_hash_table_free(t);
    ZCoreTest::TearDown();
  }
  ZHashTable *t = nullptr;
};

// The bucket is the key's low 32 bits plus 37, wrapped to 32 bits, modulo the table size of 101.
// Key 100 gives 137 and so bucket 36. Key 0xFFFFFFDB wraps to exactly 0; without the wrap the sum
// would be 2^32, which leaves 68.
TEST(ZHashTableCalcHash, LowWordPlus37WrapsThenModulo) {
  struct Case {
    zuintptr key;
    zsize bucket;
  };
  const Case cases[] = {
      {0, 37}, {64, 0}, {27, 64}, {101, 37}, {100, 36}, {165, 0}, {0xFFFFFFDBu, 0}, {0xFFFFFFFFu, 36},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(zz_hash_table_calc_hash(K(c.key), Z_HASH_TABLE_SIZE), c.bucket);
  }
  // Where pointers have 32 bits, the cast would drop the high part and the check would prove
  // nothing.
  if (sizeof(zpointer) == 8) {
    // Only the low 32 bits take part.
    EXPECT_EQ(zz_hash_table_calc_hash(K(static_cast<zuintptr>(0x700000000ull) + 64), Z_HASH_TABLE_SIZE), 0u);
  }
}

TEST_F(ZHashTableTest, KeysComeByBucketThenNewestFirst) {
  struct Case {
    const char *name;
    std::vector<zuintptr> inserts;
    std::vector<zuintptr> expected;
  };
  // Keys 0, 101 and 202 all land in bucket 37, key 64 in bucket 0 and key 27 in bucket 64.
  // Inserting 0, 101, 202, 64 therefore lists 64 first, then the chain from its newest entry: 202,
  // 101, 0.
  const Case cases[] = {
      {"buckets 0, 37, 64", {64, 0, 27}, {64, 0, 27}},
      {"same buckets, reverse insertion", {27, 0, 64}, {64, 0, 27}},
      {"one bucket", {0, 101}, {101, 0}},
      {"chain and a lower bucket", {0, 101, 202, 64}, {64, 202, 101, 0}},
      {"replacing keeps the place", {0, 101, 0}, {101, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZHashTable *table = z_hash_table_new();
    zuintptr step = 0;
    // The step makes each inserted value different, even for a repeated key: in the last row key 0
    // first gets 1000 and later 1002.
    for (zuintptr k : c.inserts)
      z_hash_table_insert(table, K(k), K(1000 + k * 10 + step++));
    std::vector<zpointer> expected;
    for (zuintptr k : c.expected)
      expected.push_back(K(k));
    std::vector<zpointer> ks = keys(table);
    EXPECT_EQ(ks, expected);

    // Values line up with the keys.
    std::vector<zpointer> expected_values;
    for (zpointer k : ks)
      expected_values.push_back(z_hash_table_lookup(table, k));
    EXPECT_EQ(values(table), expected_values);
    z_hash_table_free(table);
  }
}

TEST_F(ZHashTableTest, LookupTellsAbsentKeyFromNullValue) {
  EXPECT_EQ(z_hash_table_lookup(t, K(5)), kAbsent);
  z_hash_table_insert(t, K(5), nullptr);
  EXPECT_EQ(z_hash_table_lookup(t, K(5)), nullptr);

  // The NULL key and key 101 share bucket 37 but are two entries.
  z_hash_table_insert(t, nullptr, K(1));
  EXPECT_EQ(z_hash_table_lookup(t, K(101)), kAbsent);
  z_hash_table_insert(t, K(101), K(2));
  EXPECT_EQ(z_hash_table_lookup(t, nullptr), K(1));
  EXPECT_EQ(z_hash_table_lookup(t, K(101)), K(2));
  // Key 202 falls into bucket 37 as well, so this miss has to pass both entries of the chain.
  EXPECT_EQ(z_hash_table_lookup(t, K(202)), kAbsent);
}

TEST_F(ZHashTableTest, InsertReplacesValue) {
  z_hash_table_insert(t, K(7), K(1));
  // Taken after the first insert: replacing a value must reuse the entry already there.
  long mallocs = ZTestAllocator::malloc_calls;
  z_hash_table_insert(t, K(7), K(2));
  EXPECT_EQ(ZTestAllocator::malloc_calls, mallocs);
  EXPECT_EQ(z_hash_table_lookup(t, K(7)), K(2));
  EXPECT_EQ(keys(t), (std::vector<zpointer>{K(7)}));
}

TEST_F(ZHashTableTest, KeysAreComparedByIdentity) {
  // Two arrays have different addresses for certain, while a compiler may merge two equal string
  // literals into one.
  char one[] = "key", two[] = "key";
  z_hash_table_insert(t, one, K(1));
  z_hash_table_insert(t, two, K(2));
  EXPECT_EQ(z_hash_table_lookup(t, one), K(1));
  EXPECT_EQ(z_hash_table_lookup(t, two), K(2));
  EXPECT_EQ(keys(t).size(), 2u);
}

TEST_F(ZHashTableTest, RemoveUnlinksOnlyThatKey) {
  struct Case {
    const char *name;
    zuintptr remove;
    std::vector<zuintptr> expected;
  };
  // Bucket 37 holds 202, 101, 0 (newest first); bucket 0 holds 64.
  const Case cases[] = {
      {"chain head", 202, {64, 101, 0}},
      {"chain middle", 101, {64, 202, 0}},
      {"chain tail", 0, {64, 202, 101}},
      {"absent, same bucket", 303, {64, 202, 101, 0}},
      {"absent, empty bucket", 5, {64, 202, 101, 0}},
      {"only key of its bucket", 64, {202, 101, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZHashTable *table = z_hash_table_new();
    for (zuintptr k : {0, 101, 202, 64})
      z_hash_table_insert(table, K(k), K(k + 1));
    long live = ZTestAllocator::live_blocks;
    // Four keys go in, so an expected list shorter than four means that the key was there to
    // remove. Only then may the removal free a block, and exactly one.
    bool present = c.expected.size() < 4;

    z_hash_table_remove(table, K(c.remove));
    EXPECT_EQ(ZTestAllocator::live_blocks, live - (present ? 1 : 0));
    EXPECT_EQ(z_hash_table_lookup(table, K(c.remove)), kAbsent);
    std::vector<zpointer> expected;
    for (zuintptr k : c.expected) {
      expected.push_back(K(k));
      EXPECT_EQ(z_hash_table_lookup(table, K(k)), K(k + 1));
    }
    EXPECT_EQ(keys(table), expected);
    // Looks at the bucket head directly: once its only entry is removed it must be null, not a
    // pointer to the freed entry.
    if (c.remove == 64)
      EXPECT_EQ(table->table[0], nullptr);
    z_hash_table_free(table);
  }
}

// Matches where the stored value starts with the sought one: swapped
// arguments give a different answer.
zint32 stored_starts_with(zconstpointer stored, zconstpointer sought) {
  const char *s = static_cast<const char *>(sought);
  // The test stores a null value under key 101, and strncmp() must not be given null. Any result
  // other than 0 means "no match".
  if (stored == nullptr)
    return 1;
  return strncmp(static_cast<const char *>(stored), s, strlen(s));
}

TEST_F(ZHashTableTest, LookupByValue) {
  // Both "xa" arrays hold the same text at different addresses, which separates a search by
  // pointer from one by compare function.
  char xa[] = "xa", xa_copy[] = "xa", y[] = "y", x[] = "x";
  z_hash_table_insert(t, K(27), xa);       // bucket 64
  z_hash_table_insert(t, K(64), xa_copy);  // bucket 0
  z_hash_table_insert(t, K(0), y);         // bucket 37
  z_hash_table_insert(t, K(101), nullptr); // bucket 37, ahead of 0
  z_hash_table_insert(t, K(1), xa);        // bucket 38

  // Without a compare function values match by address, so key 64 with its equal text is left out.
  // The result lists keys, in bucket order: key 1 in bucket 38 before key 27 in bucket 64.
  EXPECT_EQ(take(z_hash_table_lookup_by_value(t, xa, nullptr)), (std::vector<zpointer>{K(1), K(27)}));
  EXPECT_EQ(take(z_hash_table_lookup_by_value(t, nullptr, nullptr)), (std::vector<zpointer>{K(101)}));
  EXPECT_EQ(take(z_hash_table_lookup_by_value(t, x, stored_starts_with)),
            (std::vector<zpointer>{K(64), K(1), K(27)}));
  EXPECT_EQ(z_hash_table_lookup_by_value(t, x, nullptr), nullptr);
  char z[] = "z";
  EXPECT_EQ(z_hash_table_lookup_by_value(t, z, stored_starts_with), nullptr);
}

TEST_F(ZHashTableTest, EmptyTableGivesNoLists) {
  EXPECT_EQ(z_hash_table_keys(t), nullptr);
  EXPECT_EQ(z_hash_table_values(t), nullptr);
  // Empty buckets must not be mistaken for entries whose value is null.
  EXPECT_EQ(z_hash_table_lookup_by_value(t, nullptr, nullptr), nullptr);
  EXPECT_EQ(z_hash_table_lookup(t, nullptr), kAbsent);
  z_hash_table_insert(t, K(3), K(4));
  z_hash_table_remove(t, K(3));
  EXPECT_EQ(z_hash_table_keys(t), nullptr);
}

// Passed with a null table, where there is nothing to compare; a call marks the test as failed.
zint32 never_called(zconstpointer, zconstpointer) {
  ADD_FAILURE() << "compare function called for a NULL table";
  return 0;
}

TEST_F(ZHashTableTest, NullTableIsAccepted) {
  z_hash_table_insert(nullptr, K(1), K(2));
  z_hash_table_remove(nullptr, K(1));
  // A null table answers with null and not with the absent-key pointer, unlike a lookup in an
  // empty table.
  EXPECT_EQ(z_hash_table_lookup(nullptr, K(1)), nullptr);
  EXPECT_EQ(z_hash_table_keys(nullptr), nullptr);
  EXPECT_EQ(z_hash_table_values(nullptr), nullptr);
  EXPECT_EQ(z_hash_table_lookup_by_value(nullptr, K(2), nullptr), nullptr);
  EXPECT_EQ(z_hash_table_lookup_by_value(nullptr, K(2), never_called), nullptr);
  z_hash_table_free(nullptr);
}

TEST_F(ZHashTableTest, NewFailsCleanly) {
  struct Case {
    long nth;
    const char *line;
  };
  // Creating a table takes two allocations, and the message says which one failed. In the second
  // case the first block already exists and must be freed again, which the live count below
  // checks.
  const Case cases[] = {
      {1, "** Error: ZHashTable::z_hash_table_new: failed(1) to allocate memory **\n"},
      {2, "** Error: ZHashTable::z_hash_table_new: failed(2) to allocate memory **\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nth);
    long live = ZTestAllocator::live_blocks;
    // Static, so that the lambda can store the result without capturing anything.
    static ZHashTable *made;
    ZTestAllocator::fail_nth(c.nth);
    std::string out = ztest_capture_stdout([](void *) { made = z_hash_table_new(); }, nullptr);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(ZTestAllocator::live_blocks, live);
  }
}

TEST_F(ZHashTableTest, InsertFailureLeavesTableUnchanged) {
  z_hash_table_insert(t, K(0), K(10));
  z_hash_table_insert(t, K(64), K(11));
  long live = ZTestAllocator::live_blocks;

  ZTestAllocator::fail_nth(1);
  std::string out =
      ztest_capture_stdout([](void *table) { z_hash_table_insert(static_cast<ZHashTable *>(table), K(101), K(12)); }, t);
  EXPECT_EQ(out, "** Error: ZHashTable::z_hash_table_insert: failed to allocate memory **\n");
  EXPECT_EQ(ZTestAllocator::live_blocks, live);
  // Key 101 would have gone ahead of key 0 in bucket 37. The failed insert must leave that chain
  // as it was, so key 0 is looked up next.
  EXPECT_EQ(z_hash_table_lookup(t, K(101)), kAbsent);
  EXPECT_EQ(z_hash_table_lookup(t, K(0)), K(10));

  // Replacing a value allocates nothing, so it works without memory.
  ZTestAllocator::fail_all = true;
  z_hash_table_insert(t, K(0), K(13));
  // Memory has to be available again before keys() below, which allocates list elements.
  ZTestAllocator::fail_all = false;
  EXPECT_EQ(z_hash_table_lookup(t, K(0)), K(13));
  EXPECT_EQ(keys(t), (std::vector<zpointer>{K(64), K(0)}));
}

TEST_F(ZHashTableTest, KeyListMissesElementsThatCannotBeAllocated) {
  for (zuintptr k : {64, 0, 27})
    z_hash_table_insert(t, K(k), K(k));
  struct Case {
    long nth;
    std::vector<zpointer> expected;
  };
  // The keys are visited in the order 64, 0, 27, one allocation for each, so the number of the
  // failed allocation is the place of the missing key. The walk goes on after a failure, even when
  // the very first element is lost.
  const Case cases[] = {
      {1, {K(0), K(27)}},
      {2, {K(64), K(27)}},
      {3, {K(64), K(0)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nth);
    static ZList *list;
    ZTestAllocator::fail_nth(c.nth);
    std::string out =
        ztest_capture_stdout([](void *table) { list = z_hash_table_keys(static_cast<ZHashTable *>(table)); }, t);
    EXPECT_EQ(out, "** Error: ZList::z_list_append: failed to allocate memory **\n");
    EXPECT_EQ(take(list), c.expected);
  }
}

// A long random sequence of inserts, replacements and removals against a
// std::map; keys are spaced like heap pointers, with a share of them a
// multiple of 101 apart so that chains grow long.
TEST_F(ZHashTableTest, MatchesMapModel) {
  std::map<zuintptr, zuintptr> model;
  std::vector<zuintptr> pool;
  for (zuintptr i = 0; i < 400; i++)
    pool.push_back(0x55550000u + i * 16);
  // Steps of 101 keep the bucket the same: 0x20 is 32, and 32 plus 37 puts all hundred keys in
  // bucket 69.
  for (zuintptr i = 0; i < 100; i++)
    pool.push_back(0x20 + i * 101);
  // A fixed seed gives the same sequence in every run, so a failure can be repeated.
  zuint32 rng = 12345;
  // The low bits of this kind of generator repeat after short periods, so they are shifted out.
  // What is left is below 2^24 and can never equal the absent-key pointer when used as a value.
  auto next = [&rng] { return rng = rng * 1103515245u + 12345u, rng >> 8; };
  for (int op = 0; op < 20000; op++) {
    zuintptr key = pool[next() % pool.size()];
    if (next() % 3 == 0) {
      z_hash_table_remove(t, K(key));
      model.erase(key);
    } else {
      zuintptr value = next();
      z_hash_table_insert(t, K(key), K(value));
      model[key] = value;
    }
  }
  // Goes through the whole pool and not just the model, so keys that were removed or never
  // inserted are checked as absent too.
  for (zuintptr key : pool) {
    auto it = model.find(key);
    EXPECT_EQ(z_hash_table_lookup(t, K(key)), it == model.end() ? kAbsent : K(it->second)) << key;
  }
  std::vector<zpointer> ks = keys(t), vs = values(t);
  // The sizes are compared before the two lists are read by one index. This also catches a key
  // listed twice, which the map built below would hide.
  ASSERT_EQ(ks.size(), model.size());
  ASSERT_EQ(vs.size(), model.size());
  std::map<zuintptr, zuintptr> listed;
  for (size_t i = 0; i < ks.size(); i++) {
    listed[reinterpret_cast<zuintptr>(ks[i])] = reinterpret_cast<zuintptr>(vs[i]);
    // Bucket numbers may repeat between neighbours, as in a chain, but must never go down.
    if (i > 0)
      EXPECT_LE(zz_hash_table_calc_hash(ks[i - 1], Z_HASH_TABLE_SIZE), zz_hash_table_calc_hash(ks[i], Z_HASH_TABLE_SIZE));
  }
  EXPECT_EQ(listed, model);
  // One block for each entry plus the two that make up the table itself; the lists were already
  // freed by take().
  EXPECT_EQ(ZTestAllocator::live_blocks, static_cast<long>(model.size()) + 2);
}

}  // namespace
