// SPDX-License-Identifier: MIT
// tests/ztree_test.cpp: the ordered trees: the front end over all three
// strategies, the shapes that pin the balancing algorithms, a differential
// run against std::map with an invariant check of the node layout after
// every step, constant-memory walks of long chains, and allocation failures.
#include "ztest-support.h"
#include "ztree-private.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr ZTreeType kAllTypes[] = {Z_TREE_TYPE_BINARY, Z_TREE_TYPE_RB, Z_TREE_TYPE_AVL};

// These names also become parts of parameterized test names, where gtest accepts only letters,
// digits and underscores. A hyphen in "RedBlack" would break the instantiation below.
const char *type_name(ZTreeType type) {
  switch (type) {
  case Z_TREE_TYPE_BINARY:
    return "Binary";
  case Z_TREE_TYPE_RB:
    return "RedBlack";
  case Z_TREE_TYPE_AVL:
    return "AVL";
  }
  return "?";
}

// The integer is the pointer value itself and there is no memory behind it, so nothing may
// dereference such a key or value. Note that ip(0) is the null pointer.
zpointer ip(intptr_t n) { return reinterpret_cast<zpointer>(n); }
intptr_t pi(zconstpointer p) { return reinterpret_cast<intptr_t>(p); }

// Two comparisons are used in place of a subtraction, whose result could overflow or lose its
// upper bits when narrowed to zint32.
zint32 int_compare(zconstpointer a, zconstpointer b, zpointer) {
  return pi(a) < pi(b) ? -1 : pi(a) > pi(b) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Invariant checker: walks the node layout directly (recursion is fine
// here: it only ever sees balanced trees or small random ones).

struct CheckState {
  // prev is the node visited last in key order, null before the first one. count is the number of
  // nodes passed so far. Once error is non-empty, check_node() returns at once from each further
  // descent.
  const ZTree *tree = nullptr;
  const ZTreeBaseNode *prev = nullptr;
  zint32 count = 0;
  std::string error;
};

// Returns the height of the subtree (nodes on its longest downward path)
// and, for red-black trees, stores its black height in *black.
int check_node(CheckState &st, const ZTreeBaseNode *node, const ZTreeBaseNode *parent, int *black) {
  *black = 1;
  if (node == nullptr || !st.error.empty())
    return 0;
  const ZTree *t = st.tree;
  // count grows between the left and the right descent. A right link that leads back to an
  // ancestor therefore raises it on each round until it passes nnodes.
  if (st.count > t->nnodes) { // also ends the walk round a link left behind
    st.error = "more nodes than nnodes, or a cycle";
    return 0;
  }
  // check_tree() passes null as the parent of the root, so a root that still points to a former
  // parent is reported as well.
  if (t->type == Z_TREE_TYPE_AVL && reinterpret_cast<const ZTreeBaseNode *>(
                                        reinterpret_cast<const ZTreeAVLNode *>(node)->parent) != parent)
    st.error = "AVL parent link wrong";
  if (t->type == Z_TREE_TYPE_RB &&
      reinterpret_cast<const ZTreeBaseNode *>(reinterpret_cast<const ZTreeRBNode *>(node)->parent) != parent)
    st.error = "red-black parent link wrong";
  int black_left = 0, black_right = 0;
  int hl = check_node(st, node->left, node, &black_left);
  // The visit is in order, so comparing each node with the one before it is enough to prove the
  // order of the whole tree. A result of 0 is an error too: two nodes may not hold equal keys.
  if (st.prev != nullptr && t->compare_func(st.prev->key, node->key, t->data) >= 0)
    st.error = "keys out of order";
  st.prev = node;
  st.count++;
  int hr = check_node(st, node->right, node, &black_right);
  if (t->type == Z_TREE_TYPE_AVL) {
    // The stored factor is left height minus right height. A node whose only child is a left leaf
    // has hl 1 and hr 0 and must store 1.
    zint32 bf = reinterpret_cast<const ZTreeAVLNode *>(node)->balance_factor;
    if (bf != hl - hr)
      st.error = "balance factor " + std::to_string(bf) + " but heights " + std::to_string(hl) + "/" +
                 std::to_string(hr);
    if (bf < -1 || bf > 1)
      st.error = "balance factor out of range";
  }
  if (t->type == Z_TREE_TYPE_RB) {
    const auto *rb = reinterpret_cast<const ZTreeRBNode *>(node);
    if (rb->color != Z_TREE_RB_COLOR_RED && rb->color != Z_TREE_RB_COLOR_BLACK)
      st.error = "bad colour";
    if (rb->color == Z_TREE_RB_COLOR_RED) {
      // A red pair is looked for from the parent's side. The root has no parent, so its own colour
      // is left to check_tree().
      for (const ZTreeBaseNode *child : {node->left, node->right})
        if (child != nullptr && reinterpret_cast<const ZTreeRBNode *>(child)->color == Z_TREE_RB_COLOR_RED)
          st.error = "red node with a red child";
    }
    // An empty link has black height 1, a red node passes on its children's value, and a black
    // node adds one. In "2B(1R,3R)" both leaves give 1 and the root gives 2.
    if (black_left != black_right)
      st.error = "black heights differ";
    *black = black_left + (rb->color == Z_TREE_RB_COLOR_BLACK ? 1 : 0);
  }
  return 1 + (hl > hr ? hl : hr);
}

// Empty string when every invariant of the tree's type holds.
std::string check_tree(const ZTree *tree) {
  CheckState st;
  st.tree = tree;
  int black = 0;
  check_node(st, tree->root, nullptr, &black);
  if (!st.error.empty())
    return st.error;
  if (tree->type == Z_TREE_TYPE_RB && tree->root != nullptr &&
      reinterpret_cast<const ZTreeRBNode *>(tree->root)->color != Z_TREE_RB_COLOR_BLACK)
    return "red root";
  // The walk complains only on entering a node with the count already past nnodes. A tree with too
  // few nodes, or with just one too many, can get through it and is caught here.
  if (st.count != tree->nnodes)
    return "nnodes " + std::to_string(tree->nnodes) + " but " + std::to_string(st.count) + " nodes";
  return "";
}

int tree_height(const ZTreeBaseNode *node) {
  if (node == nullptr)
    return 0;
  int l = tree_height(node->left), r = tree_height(node->right);
  return 1 + (l > r ? l : r);
}

// "2B(1R,3R)": key, colour for red-black nodes, then (left,right) with "-"
// for an empty link; leaves have no parentheses. Keys are integers.
std::string shape(const ZTree *tree, const ZTreeBaseNode *node) {
  if (node == nullptr)
    return "-";
  std::string s = std::to_string(pi(node->key));
  if (tree->type == Z_TREE_TYPE_RB)
    s += reinterpret_cast<const ZTreeRBNode *>(node)->color == Z_TREE_RB_COLOR_RED ? "R" : "B";
  if (node->left != nullptr || node->right != nullptr)
    s += "(" + shape(tree, node->left) + "," + shape(tree, node->right) + ")";
  return s;
}

std::string shape(const ZTree *tree) { return shape(tree, tree->root); }

// ---------------------------------------------------------------------------
// Walk helpers.

struct Walk {
  std::vector<intptr_t> keys;
  std::vector<intptr_t> values;
  size_t stop_after = 0; // 0: never stop
};

// The entry is recorded before the limit is tested. With stop_after 3 the third call still stores
// its key and then returns TRUE, so exactly three keys are seen.
zboolean walk_collect(zpointer key, zpointer value, zpointer user_data) {
  auto *w = static_cast<Walk *>(user_data);
  w->keys.push_back(pi(key));
  w->values.push_back(pi(value));
  return w->stop_after != 0 && w->keys.size() >= w->stop_after;
}

std::vector<intptr_t> walk_keys(ZTree *tree) {
  Walk w;
  z_tree_foreach(tree, walk_collect, &w);
  return w.keys;
}

// Both ends are included: range(1, 5) gives five keys, and a first above last gives an empty
// vector.
std::vector<intptr_t> range(intptr_t first, intptr_t last) {
  std::vector<intptr_t> v;
  for (intptr_t i = first; i <= last; i++)
    v.push_back(i);
  return v;
}

// ---------------------------------------------------------------------------
// Destroy functions that log what they get, for integer keys and values.

std::vector<std::string> g_destroyed;

// Destroy functions get no user data, so they log to a global. Removing key 2 with value 20 logs
// "k2" and then "v20", which makes the order of the two calls visible.
void log_key(zpointer key) { g_destroyed.push_back("k" + std::to_string(pi(key))); }
void log_value(zpointer value) { g_destroyed.push_back("v" + std::to_string(pi(value))); }

class ZTreeTest : public ZCoreTest {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    // The log outlives each test, so entries left by an earlier one must go before this one
    // compares it.
    g_destroyed.clear();
  }

  // Each value is ten times its key, so tests can work out the expected value from the key alone.
  // The caller must free the tree.
  static ZTree *logging_tree(ZTreeType type, std::initializer_list<intptr_t> keys) {
    ZTree *tree = z_tree_new_full(type, int_compare, nullptr, log_key, log_value);
    for (intptr_t k : keys)
      z_tree_insert(tree, ip(k), ip(k * 10));
    return tree;
  }
};

// ---------------------------------------------------------------------------
// Front end, over all three strategies.

struct BadCreation {
  // The type is kept as a plain integer so that rows can hold values outside the enumeration;
  // create_bad() casts it just before the call.
  zint32 type;
  bool with_func;
  ZTree *result;
};

void create_bad(void *arg) {
  auto *c = static_cast<BadCreation *>(arg);
  c->result = z_tree_new_full(static_cast<ZTreeType>(c->type), c->with_func ? int_compare : nullptr, nullptr,
                              log_key, log_value);
}

TEST_F(ZTreeTest, CreationRejectsBadTypeAndNullComparisonSilently) {
  BadCreation cases[] = {
      {3, true, nullptr}, {-1, true, nullptr}, {100, true, nullptr}, {Z_TREE_TYPE_AVL, false, nullptr},
      {Z_TREE_TYPE_BINARY, false, nullptr}};
  for (BadCreation &c : cases) {
    SCOPED_TRACE(c.type);
    // The result starts as some non-null pointer, so the null found afterwards must come from the
    // call. It is never dereferenced.
    c.result = reinterpret_cast<ZTree *>(&c);
    EXPECT_EQ(ztest_capture_stdout(create_bad, &c), "");
    EXPECT_EQ(c.result, nullptr);
  }
  EXPECT_EQ(z_tree_new(static_cast<ZTreeType>(3), int_compare), nullptr);
  EXPECT_EQ(z_tree_new_with_data(Z_TREE_TYPE_RB, nullptr, nullptr), nullptr);
  // Bad arguments must be refused before any memory is asked for.
  EXPECT_EQ(ZTestAllocator::malloc_calls, 0);
}

TEST_F(ZTreeTest, CreationFailureIsReported) {
  ZTestAllocator::fail_nth(1);
  std::string out = ztest_capture_stdout(
      [](void *) { EXPECT_EQ(z_tree_new(Z_TREE_TYPE_AVL, int_compare), nullptr); }, nullptr);
  EXPECT_EQ(out, "** Error: ZTree::z_tree_new_full: failed to allocate memory **\n");
}

TEST_F(ZTreeTest, NullTreeIsAccepted) {
  EXPECT_EQ(z_tree_get_type(nullptr), -1);
  EXPECT_EQ(z_tree_get_nnodes(nullptr), 0);
  EXPECT_EQ(z_tree_lookup(nullptr, ip(1)), nullptr);
  EXPECT_EQ(z_tree_remove(nullptr, ip(1)), FALSE);
  // The calls without a result are checked by returning at all: a null tree must not be
  // dereferenced.
  z_tree_insert(nullptr, ip(1), ip(2));
  Walk w;
  z_tree_foreach(nullptr, walk_collect, &w);
  EXPECT_TRUE(w.keys.empty());
  z_tree_clear(nullptr);
  z_tree_free(nullptr);
}

TEST_F(ZTreeTest, BasicsOnEveryType) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = z_tree_new(type, int_compare);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(z_tree_get_type(tree), type);
    z_tree_foreach(tree, nullptr, nullptr);
    EXPECT_EQ(z_tree_remove(tree, ip(3)), FALSE); // empty
    for (intptr_t k : {3, 1, 2, 5, 4})
      z_tree_insert(tree, ip(k), ip(k * 10));
    z_tree_insert(tree, ip(6), nullptr);
    EXPECT_EQ(walk_keys(tree), range(1, 6));
    EXPECT_EQ(z_tree_get_nnodes(tree), 6);
    EXPECT_EQ(z_tree_lookup(tree, ip(4)), ip(40));
    // A lookup gives null for a stored null and for an absent key alike. That key 6 is really in
    // the tree shows only in the walk and the node count above.
    EXPECT_EQ(z_tree_lookup(tree, ip(6)), nullptr); // stored NULL
    EXPECT_EQ(z_tree_lookup(tree, ip(7)), nullptr); // absent
    EXPECT_EQ(z_tree_lookup(tree, ip(0)), nullptr);
    // The same call was made on the empty tree above. Here the check that follows also shows that
    // a null callback leaves no temporary link behind.
    z_tree_foreach(tree, nullptr, nullptr);
    EXPECT_EQ(check_tree(tree), "");
    z_tree_free(tree);
  }
}

// The comparison always gets the sought or inserted key first, the stored
// key second, and the tree's data third.
struct ArgOrder {
  zconstpointer sought = nullptr;
  int calls = 0;
  int wrong = 0;
};

zint32 order_checking_compare(zconstpointer a, zconstpointer b, zpointer data) {
  auto *o = static_cast<ArgOrder *>(data);
  o->calls++;
  // The comparison is by pointer, so swapped arguments count as wrong whenever the stored key
  // differs from the sought one.
  if (a != o->sought)
    o->wrong++;
  return int_compare(a, b, nullptr);
}

TEST_F(ZTreeTest, ComparisonGetsSoughtKeyFirstAndTheData) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ArgOrder order;
    ZTree *tree = z_tree_new_with_data(type, order_checking_compare, &order);
    for (intptr_t k : {50, 20, 80, 10, 30, 70, 90, 60}) {
      order.sought = ip(k);
      z_tree_insert(tree, ip(k), ip(k));
    }
    // 65 is absent, so the path of a miss is covered for both lookup and removal. 60 and 20 cover
    // the hits.
    for (intptr_t k : {60, 65, 20}) {
      order.sought = ip(k);
      z_tree_lookup(tree, ip(k));
      z_tree_remove(tree, ip(k));
    }
    // Without this floor, a comparison function that was hardly called would pass the next check
    // for want of calls.
    EXPECT_GT(order.calls, 20);
    EXPECT_EQ(order.wrong, 0);
    z_tree_free(tree);
  }
}

// Keys that compare equal under different pointers: 50 and 55 are the
// same key here, and the stored pointer itself is replaced, not only the
// value.
zint32 tens_compare(zconstpointer a, zconstpointer b, zpointer) {
  // Integer division drops the last digit: 50 and 55 both become 5 and compare equal, while 60
  // becomes 6.
  return int_compare(ip(pi(a) / 10), ip(pi(b) / 10), nullptr);
}

TEST_F(ZTreeTest, InsertOfEqualKeyReplacesKeyAndValueKeepingShape) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = z_tree_new_full(type, tens_compare, nullptr, log_key, log_value);
    for (intptr_t k : {40, 20, 60, 10, 30, 50, 70, 80})
      z_tree_insert(tree, ip(k), ip(k * 10));
    std::string expected_shape = shape(tree);
    // The keys all have two digits and differ, so the first "50" in the text can only be that
    // node. Everything else, colours included, must stay as it was.
    expected_shape.replace(expected_shape.find("50"), 2, "55");
    g_destroyed.clear();
    z_tree_insert(tree, ip(55), ip(555));
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"k50", "v500"}));
    EXPECT_EQ(z_tree_get_nnodes(tree), 8);
    EXPECT_EQ(z_tree_lookup(tree, ip(50)), ip(555));
    EXPECT_EQ(shape(tree), expected_shape);
    EXPECT_EQ(check_tree(tree), "");
    g_destroyed.clear();
    z_tree_free(tree);
    // Eight entries with a key and a value each make 16 calls. They come in ascending order, so
    // 10, 20, 30 and 40 fill places 0 to 7 and the replaced entry lands at 8 and 9.
    EXPECT_EQ(g_destroyed.size(), 16u);
    EXPECT_EQ(g_destroyed[8], "k55");
    EXPECT_EQ(g_destroyed[9], "v555");
  }
}

// Inserting the very key or value pointer the tree already holds under
// that key must not destroy it: the tree keeps holding it.
TEST_F(ZTreeTest, ReinsertingTheStoredPointerDoesNotDestroyIt) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = logging_tree(type, {1, 2, 3});
    g_destroyed.clear();
    // logging_tree() stored 20 under key 2, and ip() turns equal integers into equal pointers, so
    // both arguments are the very pointers the tree holds.
    z_tree_insert(tree, ip(2), ip(20)); // same key and same value
    EXPECT_TRUE(g_destroyed.empty());
    z_tree_insert(tree, ip(2), ip(21)); // same key, new value
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"v20"}));
    g_destroyed.clear();
    z_tree_free(tree);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"k1", "v10", "k2", "v21", "k3", "v30"}));
  }
}

TEST_F(ZTreeTest, RemoveDestroysOnlyTheRemovedEntry) {
  // The keys go in as listed, which fixes the shape before the removal. In 8(4(2,6(5,-)),12),
  // removing 8 brings its predecessor 6 to the root, and 5 takes the place of 6: "6(4(2,5),12)".
  struct Case {
    ZTreeType type;
    std::initializer_list<intptr_t> keys;
    intptr_t removed;
    const char *shape_after;
  } cases[] = {
      // Root with two children: the predecessor's entry moves into it.
      {Z_TREE_TYPE_BINARY, {2, 1, 3}, 2, "1(-,3)"},
      {Z_TREE_TYPE_AVL, {2, 1, 3}, 2, "1(-,3)"},
      {Z_TREE_TYPE_RB, {2, 1, 3}, 2, "1B(-,3R)"},
      // Predecessor deeper down, with a left child of its own.
      {Z_TREE_TYPE_BINARY, {8, 4, 12, 2, 6, 5}, 8, "6(4(2,5),12)"},
      {Z_TREE_TYPE_AVL, {8, 4, 12, 2, 6, 10, 14, 5}, 8, "6(4(2,5),12(10,14))"},
      // One child, and a leaf.
      {Z_TREE_TYPE_BINARY, {2, 1, 3, 4}, 3, "2(1,4)"},
      {Z_TREE_TYPE_RB, {2, 1, 3, 4}, 3, "2B(1B,4B)"}, // black node, red child recoloured
      {Z_TREE_TYPE_RB, {2, 1, 3, 4}, 4, "2B(1B,3B)"}, // red leaf: no fix-up
      {Z_TREE_TYPE_AVL, {2, 1, 3, 4}, 1, "3(2,4)"},   // left rotation at the root
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(type_name(c.type)) + " removing " + std::to_string(c.removed));
    ZTree *tree = logging_tree(c.type, c.keys);
    g_destroyed.clear();
    EXPECT_EQ(z_tree_remove(tree, ip(c.removed)), TRUE);
    // When the predecessor's entry moves into the node, its own key and value live on. Only the
    // removed pair may reach the destroy functions.
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"k" + std::to_string(c.removed),
                                                      "v" + std::to_string(c.removed * 10)}));
    EXPECT_EQ(shape(tree), c.shape_after);
    EXPECT_EQ(check_tree(tree), "");
    EXPECT_EQ(z_tree_get_nnodes(tree), static_cast<zint32>(c.keys.size() - 1));
    // Every original key is looked up again, so a survivor whose value was mixed up during the
    // move is found as well.
    for (intptr_t k : c.keys)
      EXPECT_EQ(z_tree_lookup(tree, ip(k)), k == c.removed ? nullptr : ip(k * 10));
    g_destroyed.clear();
    // A repeated removal and the absent key 99 must both return FALSE and destroy nothing.
    EXPECT_EQ(z_tree_remove(tree, ip(c.removed)), FALSE);
    EXPECT_EQ(z_tree_remove(tree, ip(99)), FALSE);
    EXPECT_TRUE(g_destroyed.empty());
    z_tree_free(tree);
    EXPECT_EQ(g_destroyed.size(), 2 * (c.keys.size() - 1));
  }
}

TEST_F(ZTreeTest, RemovingTheLastNodeEmptiesTheTree) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = logging_tree(type, {7});
    EXPECT_EQ(z_tree_remove(tree, ip(7)), TRUE);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(z_tree_get_nnodes(tree), 0);
    // The emptied tree must take new nodes again; a stale root pointer or count would show in the
    // walk.
    z_tree_insert(tree, ip(8), ip(80));
    EXPECT_EQ(walk_keys(tree), (std::vector<intptr_t>{8}));
    z_tree_free(tree);
  }
}

TEST_F(ZTreeTest, ForeachStopsWhereAskedAndLeavesTheTreeIntact) {
  // Several insertion orders, so that the stop falls both where temporary
  // links are in place and where none is.
  const std::vector<intptr_t> orders[] = {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {3, 1, 5, 2, 4}, {4, 2, 5, 1, 3}};
  for (ZTreeType type : kAllTypes) {
    for (const auto &order : orders) {
      // A stop at 5 falls on the last node, where the request to stop and the natural end of the
      // walk meet.
      for (size_t stop = 1; stop <= 5; stop++) {
        SCOPED_TRACE(std::string(type_name(type)) + " order from " + std::to_string(order[0]) + " stop " +
                     std::to_string(stop));
        ZTree *tree = z_tree_new(type, int_compare);
        for (intptr_t k : order)
          z_tree_insert(tree, ip(k), ip(k * 10));
        std::string before = shape(tree);
        Walk w;
        w.stop_after = stop;
        z_tree_foreach(tree, walk_collect, &w);
        EXPECT_EQ(w.keys, range(1, static_cast<intptr_t>(stop)));
        EXPECT_EQ(w.values[stop - 1], static_cast<intptr_t>(stop * 10));
        // This has to be an ASSERT: shape() has no guard against cycles and would recurse without
        // end if the stopped walk had left a link in place.
        ASSERT_EQ(check_tree(tree), "");
        EXPECT_EQ(shape(tree), before);
        // A full walk after the stopped one must again see all five keys, so no state of the
        // earlier walk may remain.
        EXPECT_EQ(walk_keys(tree), range(1, 5));
        for (intptr_t k = 1; k <= 5; k++)
          EXPECT_EQ(z_tree_lookup(tree, ip(k)), ip(k * 10));
        z_tree_free(tree);
      }
    }
  }
}

// Any non-zero result stops the walk, not only TRUE.
zboolean stop_with_two(zpointer key, zpointer, zpointer user_data) {
  static_cast<std::vector<intptr_t> *>(user_data)->push_back(pi(key));
  // The result 2 is neither FALSE nor TRUE. A walk that tested for equality with TRUE would carry
  // on past 3 up to 7.
  return pi(key) == 3 ? 2 : 0;
}

TEST_F(ZTreeTest, ForeachTreatsAnyNonZeroResultAsStop) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = z_tree_new(type, int_compare);
    for (intptr_t k : {4, 2, 6, 1, 3, 5, 7})
      z_tree_insert(tree, ip(k), ip(k));
    std::vector<intptr_t> seen;
    z_tree_foreach(tree, stop_with_two, &seen);
    EXPECT_EQ(seen, range(1, 3));
    EXPECT_EQ(check_tree(tree), "");
    z_tree_free(tree);
  }
}

TEST_F(ZTreeTest, ClearDestroysInAscendingOrderAndTreeStaysUsable) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = logging_tree(type, {4, 2, 6, 1, 3, 5, 7});
    g_destroyed.clear();
    z_tree_clear(tree);
    std::vector<std::string> expected;
    for (int k = 1; k <= 7; k++) {
      expected.push_back("k" + std::to_string(k));
      // For each entry the key goes before its value, and the entries follow the key order, not
      // the order of insertion 4, 2, 6 and so on.
      expected.push_back("v" + std::to_string(k * 10));
    }
    EXPECT_EQ(g_destroyed, expected);
    EXPECT_EQ(z_tree_get_nnodes(tree), 0);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(z_tree_get_type(tree), type);
    z_tree_clear(tree); // empty: nothing happens
    z_tree_insert(tree, ip(9), ip(90));
    EXPECT_EQ(walk_keys(tree), (std::vector<intptr_t>{9}));
    EXPECT_EQ(check_tree(tree), "");
    g_destroyed.clear();
    z_tree_free(tree);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"k9", "v90"}));
  }
}

TEST_F(ZTreeTest, NodeAllocationFailureLeavesTreeUnchanged) {
  for (ZTreeType type : kAllTypes) {
    SCOPED_TRACE(type_name(type));
    ZTree *tree = logging_tree(type, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::string before = shape(tree);
    g_destroyed.clear();
    // The allocation that fails is the one for the new node of key 11; the tree and its ten nodes
    // already exist.
    ZTestAllocator::fail_nth(1);
    std::string out = ztest_capture_stdout([](void *t) { z_tree_insert(static_cast<ZTree *>(t), ip(11), ip(110)); },
                                           tree);
    // A failed insertion prints nothing, unlike a failed creation, and returns nothing either. A
    // caller can notice it only by looking the key up or checking the count.
    EXPECT_EQ(out, "");
    EXPECT_EQ(z_tree_get_nnodes(tree), 10);
    EXPECT_EQ(z_tree_lookup(tree, ip(11)), nullptr);
    EXPECT_EQ(shape(tree), before);
    EXPECT_EQ(check_tree(tree), "");
    // The dropped key and value stay the caller's.
    EXPECT_TRUE(g_destroyed.empty());
    // A replacement needs no memory and still works while allocation fails.
    ZTestAllocator::fail_all = true;
    z_tree_insert(tree, ip(5), ip(51));
    ZTestAllocator::fail_all = false;
    EXPECT_EQ(z_tree_lookup(tree, ip(5)), ip(51));
    // The insertion that failed before now succeeds, so the failure left nothing behind that
    // blocks the key.
    z_tree_insert(tree, ip(11), ip(110));
    EXPECT_EQ(z_tree_get_nnodes(tree), 11);
    EXPECT_EQ(check_tree(tree), "");
    z_tree_free(tree);
  }
}

// ---------------------------------------------------------------------------
// Shapes that pin the balancing algorithms. Height counts the nodes on the
// longest path from the root down, so a single node has height 1.

TEST_F(ZTreeTest, BalancingGivesTheExpectedShapes) {
  // Red-black 1..5, traced: 3 rotates 2 to the root, "2B(1R,3R)". 4 finds a red uncle, so 1 and 3
  // turn black and the root stays black. 5 has no uncle, so 4 rotates above 3, giving
  // "2B(1B,4B(3R,5R))".
  struct Case {
    const char *name;
    ZTreeType type;
    std::vector<intptr_t> keys;
    intptr_t root;
    int height;
    const char *shape; // nullptr: not compared
  } cases[] = {
      {"plain 3,1,2", Z_TREE_TYPE_BINARY, {3, 1, 2}, 3, 3, "3(1(-,2),-)"},
      {"AVL 1,2,3 (left rotation)", Z_TREE_TYPE_AVL, {1, 2, 3}, 2, 2, "2(1,3)"},
      {"AVL 3,2,1 (right rotation)", Z_TREE_TYPE_AVL, {3, 2, 1}, 2, 2, "2(1,3)"},
      {"AVL 3,1,2 (left-right)", Z_TREE_TYPE_AVL, {3, 1, 2}, 2, 2, "2(1,3)"},
      {"AVL 1,3,2 (right-left)", Z_TREE_TYPE_AVL, {1, 3, 2}, 2, 2, "2(1,3)"},
      {"AVL 1..1023", Z_TREE_TYPE_AVL, range(1, 1023), 512, 10, nullptr},
      {"AVL 1..7", Z_TREE_TYPE_AVL, range(1, 7), 4, 3, "4(2(1,3),6(5,7))"},
      {"red-black 1,2,3", Z_TREE_TYPE_RB, {1, 2, 3}, 2, 2, "2B(1R,3R)"},
      {"red-black 3,1,2", Z_TREE_TYPE_RB, {3, 1, 2}, 2, 2, "2B(1R,3R)"},
      {"red-black 1..10", Z_TREE_TYPE_RB, range(1, 10), 4, 5, nullptr},
      {"red-black 1..5", Z_TREE_TYPE_RB, range(1, 5), 2, 3, "2B(1B,4B(3R,5R))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZTree *tree = z_tree_new(c.type, int_compare);
    for (intptr_t k : c.keys)
      z_tree_insert(tree, ip(k), ip(k));
    // The root is dereferenced on the next line, so an empty tree has to end the test here.
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(pi(tree->root->key), c.root);
    EXPECT_EQ(tree_height(tree->root), c.height);
    if (c.shape != nullptr) {
      EXPECT_EQ(shape(tree), c.shape);
    }
    EXPECT_EQ(check_tree(tree), "");
    std::vector<intptr_t> sorted = c.keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(walk_keys(tree), sorted);
    z_tree_free(tree);
  }
}

// ---------------------------------------------------------------------------
// Differential run against std::map. Keys and values are blocks of their
// own, so that every destroy call can be matched to the one entry it
// belongs to, and a block destroyed twice or never shows up.

struct Item {
  // The serial names one block for the whole run. Addresses would not do, since the allocator may
  // hand out a freed one again.
  long serial;
  int number;
};

struct Ledger {
  // live holds the serials of blocks not yet released, whether the tree or the test owns them.
  // destroyed logs the tree's destroy calls in order, and unknown counts those for a serial that
  // was no longer live.
  long next_serial = 0;
  std::set<long> live;
  std::vector<std::pair<char, long>> destroyed; // ('k' or 'v', serial)
  int unknown = 0;
};

// The destroy functions take no user data, so they reach the ledger through this pointer. It must
// be set before the first item_new().
Ledger *g_ledger = nullptr;

Item *item_new(int number) {
  auto *item = static_cast<Item *>(z_malloc(sizeof(Item)));
  item->serial = g_ledger->next_serial++;
  item->number = number;
  g_ledger->live.insert(item->serial);
  return item;
}

// This frees a block the tree did not take over. It does not touch the destroyed log, which must
// hold the tree's own calls only.
void item_release(Item *item) {
  g_ledger->live.erase(item->serial);
  z_free(item);
}

void item_destroy(char kind, zpointer p) {
  auto *item = static_cast<Item *>(p);
  // The call is logged before the serial is looked up, so a repeated call appears in the log as
  // well as in unknown.
  g_ledger->destroyed.emplace_back(kind, item->serial);
  if (g_ledger->live.erase(item->serial) != 1) {
    g_ledger->unknown++; // destroyed twice: do not free again
    return;
  }
  z_free(item);
}

void item_key_destroy(zpointer p) { item_destroy('k', p); }
void item_value_destroy(zpointer p) { item_destroy('v', p); }

// Only the numbers are compared, so a probe on the stack finds a stored item. The tree's data
// pointer leads to a counter of the calls.
zint32 item_compare(zconstpointer a, zconstpointer b, zpointer data) {
  ++*static_cast<long *>(data);
  int x = static_cast<const Item *>(a)->number, y = static_cast<const Item *>(b)->number;
  return x < y ? -1 : x > y ? 1 : 0;
}

struct ItemWalk {
  // Pointers are kept, not numbers: the walk must hand out the very blocks the model holds.
  std::vector<std::pair<const Item *, const Item *>> seen;
  size_t stop_after = 0;
};

zboolean item_walk(zpointer key, zpointer value, zpointer user_data) {
  auto *w = static_cast<ItemWalk *>(user_data);
  w->seen.emplace_back(static_cast<const Item *>(key), static_cast<const Item *>(value));
  return w->stop_after != 0 && w->seen.size() >= w->stop_after;
}

using Model = std::map<int, std::pair<Item *, Item *>>;

// std::map iterates in ascending order, so its first n entries are what a walk stopped after n
// must have seen. An n above the size gives them all.
std::vector<std::pair<const Item *, const Item *>> model_prefix(const Model &model, size_t n) {
  std::vector<std::pair<const Item *, const Item *>> out;
  for (const auto &[number, entry] : model) {
    if (out.size() == n)
      break;
    out.emplace_back(entry.first, entry.second);
  }
  return out;
}

class ZTreeDifferential : public ZCoreTest, public ::testing::WithParamInterface<ZTreeType> {
 protected:
  void SetUp() override {
    ZCoreTest::SetUp();
    g_ledger = &ledger_;
  }
  void TearDown() override {
    // The ledger is a member and goes away with the fixture, so the global pointer must not
    // outlast it.
    g_ledger = nullptr;
    ZCoreTest::TearDown();
  }

  // Runs `steps` random operations over keys 0..key_range-1; the invariant
  // checker runs after every `check_every` steps.
  void run(unsigned seed, int steps, int key_range, int check_every) {
    std::mt19937 rng(seed);
    long compares = 0;
    ZTree *tree = z_tree_new_full(GetParam(), item_compare, &compares, item_key_destroy, item_value_destroy);
    ASSERT_NE(tree, nullptr);
    Model model;
    // The result lies in 0..n-1, and n must not be 0. The standard fixes the output of mt19937,
    // and a plain remainder keeps the sequence the same with every library, which the standard
    // distributions do not promise.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    using Log = std::vector<std::pair<char, long>>;

    for (int step = 0; step < steps; step++) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      ledger_.destroyed.clear();
      Log expected;
      // Of 100 draws, 40 insert, 5 insert with a failing allocator, 25 remove, 20 look up, 4 walk
      // fully and 5 walk with a stop. The last one clears in one case out of eight, about once in
      // 800 steps.
      int op = pick(100);
      int number = pick(key_range);
      // The probe serves lookups and removals and is not handed over for keeping. Its serial -1 is
      // never given out by item_new(), so it would stand out in the log.
      Item probe{-1, number};
      auto it = model.find(number);
      // The entry's own key and value, read before the operation frees them.
      Log entry_log;
      if (it != model.end())
        entry_log = {{'k', it->second.first->serial}, {'v', it->second.second->serial}};

      if (op < 40) { // insert or replace
        Item *key = item_new(number), *value = item_new(pick(1000));
        z_tree_insert(tree, key, value);
        if (it != model.end()) {
          expected = entry_log;
          it->second = {key, value};
        } else {
          model.emplace(number, std::make_pair(key, value));
        }
      } else if (op < 45) { // insert while the allocator fails
        // Both items must be allocated before the failure is armed, as they come from the same
        // allocator; otherwise the failure would hit them and not the tree's node.
        Item *key = item_new(number), *value = item_new(pick(1000));
        ZTestAllocator::fail_nth(1);
        z_tree_insert(tree, key, value);
        // A replacement allocates nothing and leaves the failure pending. It must be disarmed
        // here, or it would strike a later allocation.
        ZTestAllocator::fail_nth(0);
        if (it != model.end()) { // a replacement needs no memory
          expected = entry_log;
          it->second = {key, value};
        } else { // dropped: still the caller's
          ASSERT_EQ(z_tree_lookup(tree, &probe), nullptr);
          item_release(key);
          item_release(value);
        }
      } else if (op < 70) { // remove
        zboolean removed = z_tree_remove(tree, &probe);
        ASSERT_EQ(removed, it != model.end() ? TRUE : FALSE);
        if (it != model.end()) {
          expected = entry_log;
          model.erase(it);
        }
      } else if (op < 90) { // lookup
        zpointer found = z_tree_lookup(tree, &probe);
        ASSERT_EQ(found, it != model.end() ? it->second.second : nullptr);
      } else if (op < 99) { // walk, whole or stopped
        ItemWalk w;
        // The stop lies between 1 and the model's size. An empty model is left out because pick(0)
        // would divide by zero, and there stop_after stays 0.
        if (op >= 94 && !model.empty())
          w.stop_after = 1 + static_cast<size_t>(pick(static_cast<int>(model.size())));
        z_tree_foreach(tree, item_walk, &w);
        ASSERT_EQ(w.seen, model_prefix(model, w.stop_after != 0 ? w.stop_after : model.size()));
      } else if (pick(8) == 0) { // clear, now and then
        // The model is read before the clearing, while its blocks still exist. Its ascending
        // order, key before value, is the order the tree must follow.
        for (const auto &[n, entry] : model) {
          expected.emplace_back('k', entry.first->serial);
          expected.emplace_back('v', entry.second->serial);
        }
        z_tree_clear(tree);
        model.clear();
      }

      // For a lookup, a walk, a miss or a dropped insertion expected is still empty, so any stray
      // destroy call fails at the very step that made it.
      ASSERT_EQ(ledger_.destroyed, expected);
      ASSERT_EQ(ledger_.unknown, 0);
      ASSERT_EQ(z_tree_get_nnodes(tree), static_cast<zint32>(model.size()));
      // With check_every 5000 and 60000 steps the checker runs at steps 0, 5000 and so on up to
      // 55000, and once more after the last step, 59999.
      if (step % check_every == 0 || step == steps - 1) {
        ASSERT_EQ(check_tree(tree), "");
      }
    }

    // Everything still in the tree goes now, and nothing else is left.
    ledger_.destroyed.clear();
    z_tree_free(tree);
    EXPECT_EQ(ledger_.destroyed.size(), 2 * model.size());
    EXPECT_EQ(ledger_.unknown, 0);
    // Items the tree dropped were released by the test and the others by the tree, so a serial
    // still live here is a leaked block.
    EXPECT_TRUE(ledger_.live.empty());
    // More than one comparison per step on average shows that the tree really passed its data
    // pointer to the comparison function.
    EXPECT_GT(compares, steps);
  }

  Ledger ledger_;
};

// Adding the type to the seed gives each strategy its own sequence. With only 300 keys in 6000
// steps, many operations meet a key already present, so replacements and removals are frequent.
TEST_P(ZTreeDifferential, MatchesStdMapCheckedEveryStep) { run(12345u + GetParam(), 6000, 300, 1); }

// With 20000 possible keys the trees grow far larger. The checker visits every node, so here it
// runs only now and then.
TEST_P(ZTreeDifferential, MatchesStdMapOnLargerTrees) { run(777u + GetParam(), 60000, 20000, 5000); }

INSTANTIATE_TEST_SUITE_P(AllTypes, ZTreeDifferential, ::testing::ValuesIn(kAllTypes),
                         [](const ::testing::TestParamInfo<ZTreeType> &info) { return type_name(info.param); });

// ---------------------------------------------------------------------------
// Long chains in the plain tree: the walk and the clearing must run in
// constant memory, so they are run on a thread whose stack is far too small
// for one frame per node, and must not allocate.

struct ChainJob {
  // The test fills this in before it starts the thread and reads it after the join, so the fields
  // need no lock.
  ZTree *tree;
  intptr_t expected_next;
  bool in_order = true;
  long visited = 0;
  long mallocs_during = 0;
  long frees_during = 0;
};

zboolean chain_visit(zpointer key, zpointer, zpointer user_data) {
  auto *job = static_cast<ChainJob *>(user_data);
  if (pi(key) != job->expected_next)
    job->in_order = false;
  // The expected key follows the one just seen, so the comparison goes on after a gap, while
  // in_order stays false for good.
  job->expected_next = pi(key) + 1;
  job->visited++;
  return FALSE;
}

void *chain_thread(void *arg) {
  auto *job = static_cast<ChainJob *>(arg);
  // Reallocations count as well, so a walk that grew a buffer for its path would be noticed. The
  // counters are read before the walk, and only the differences are kept.
  long mallocs = ZTestAllocator::malloc_calls + ZTestAllocator::realloc_calls;
  long frees = ZTestAllocator::free_calls;
  z_tree_foreach(job->tree, chain_visit, job);
  z_tree_clear(job->tree);
  job->mallocs_during = ZTestAllocator::malloc_calls + ZTestAllocator::realloc_calls - mallocs;
  job->frees_during = ZTestAllocator::free_calls - frees;
  return nullptr;
}

class ZTreeChain : public ZCoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ZTreeChain, IsWalkedAndClearedInConstantMemory) {
  // Building the chain costs kNodes^2 / 2 comparisons.
  constexpr intptr_t kNodes = 30000;
  const bool ascending = GetParam();
  ZTree *tree = z_tree_new(Z_TREE_TYPE_BINARY, int_compare);
  for (intptr_t i = 0; i < kNodes; i++)
    z_tree_insert(tree, ip(ascending ? i + 1 : kNodes - i), nullptr);
  ASSERT_EQ(z_tree_get_nnodes(tree), kNodes);
  // A chain: one of the root's links is empty all the way down.
  EXPECT_EQ(ascending ? tree->root->left : tree->root->right, nullptr);

  ChainJob job{tree, 1};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 64 KiB, or the platform's least stack where that is more (128 KiB on
  // aarch64): either is far below one frame per node.
  const size_t stack = std::max<size_t>(64 * 1024, static_cast<size_t>(PTHREAD_STACK_MIN));
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, chain_thread, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  EXPECT_EQ(job.visited, kNodes);
  EXPECT_TRUE(job.in_order);
  EXPECT_EQ(job.mallocs_during, 0);
  EXPECT_EQ(job.frees_during, kNodes);
  EXPECT_EQ(z_tree_get_nnodes(tree), 0);
  EXPECT_EQ(tree->root, nullptr);
  z_tree_free(tree);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, ZTreeChain, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Ascending" : "Descending";
                         });

} // namespace
