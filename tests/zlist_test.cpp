// SPDX-License-Identifier: MIT
// tests/zlist_test.cpp: the singly linked list.
#include "ztest-support.h"

#include <vector>

namespace {

using ZListTest = ZCoreTest;

// Distinct element pointers; the list never looks behind them.
char a_, b_, c_, x_;
zpointer const A = &a_, B = &b_, C = &c_, X = &x_;

// Walks the next links and copies out the data pointers, so a test can compare a whole list with
// one vector. A NULL list gives an empty vector; a list linked into a cycle would never end the
// loop.
std::vector<zpointer> items(const ZList *list) {
  std::vector<zpointer> out;
  for (; list != nullptr; list = list->next)
    out.push_back(list->data);
  return out;
}

// Appends the elements in turn, keeping the returned head, since the first append starts from
// NULL. Empty data therefore gives a NULL list. The caller frees the nodes with z_list_free.
ZList *make(const std::vector<zpointer> &data) {
  ZList *list = nullptr;
  for (zpointer d : data)
    list = z_list_append(list, d);
  return list;
}

// Takes the node addresses rather than the data, which lets a test tell relinked nodes from newly
// allocated ones holding the same elements.
std::vector<ZList *> nodes(ZList *list) {
  std::vector<ZList *> out;
  for (; list != nullptr; list = list->next)
    out.push_back(list);
  return out;
}

TEST_F(ZListTest, AppendKeepsOrderPrependReverses) {
  ZList *appended = nullptr;
  ZList *prepended = nullptr;
  for (zpointer d : {A, B, C}) {
    appended = z_list_append(appended, d);
    prepended = z_list_prepend(prepended, d);
  }
  EXPECT_EQ(items(appended), (std::vector<zpointer>{A, B, C}));
  EXPECT_EQ(items(prepended), (std::vector<zpointer>{C, B, A}));
  EXPECT_EQ(z_list_length(appended), 3u);
  ASSERT_NE(z_list_last(appended), nullptr);
  EXPECT_EQ(z_list_last(appended)->data, C);
  EXPECT_EQ(z_list_last(appended)->next, nullptr);
  z_list_free(appended);
  z_list_free(prepended);
}

TEST_F(ZListTest, ReverseRelinksNodesInPlace) {
  ZList *list = make({A, B, C});
  std::vector<ZList *> before = nodes(list);
  // Read after make has allocated its nodes, so that any later difference comes from the reversal.
  long mallocs = ZTestAllocator::malloc_calls, frees = ZTestAllocator::free_calls;

  list = z_list_reverse(list);
  EXPECT_EQ(list, before[2]);
  EXPECT_EQ(nodes(list), (std::vector<ZList *>{before[2], before[1], before[0]}));
  EXPECT_EQ(items(list), (std::vector<zpointer>{C, B, A}));
  // The old head is now the tail; if it kept its link to the second node, the list would run in a
  // circle.
  EXPECT_EQ(before[0]->next, nullptr);
  EXPECT_EQ(ZTestAllocator::malloc_calls, mallocs);
  EXPECT_EQ(ZTestAllocator::free_calls, frees);

  ZList *single = make({A});
  EXPECT_EQ(z_list_reverse(single), single);
  EXPECT_EQ(single->next, nullptr);
  z_list_free(single);
  z_list_free(list);
}

TEST_F(ZListTest, EmptyListQueries) {
  EXPECT_EQ(z_list_length(nullptr), 0u);
  EXPECT_EQ(z_list_last(nullptr), nullptr);
  EXPECT_EQ(z_list_reverse(nullptr), nullptr);
  EXPECT_EQ(z_list_remove(nullptr, A), nullptr);
  z_list_free(nullptr);
  EXPECT_EQ(ZTestAllocator::free_calls, 0);
}

TEST_F(ZListTest, RemoveUnlinksFirstMatchOnly) {
  struct Case {
    const char *name;
    std::vector<zpointer> list;
    zpointer remove;
    std::vector<zpointer> expected;
    int new_head;  // index of the original node that must lead the result; -1: NULL
  };
  // In the first row, removing A from {A, B, A} must leave {B, A} led by original node 1; taking
  // out the later A instead would leave {A, B} led by node 0.
  const Case cases[] = {
      {"first of two equal", {A, B, A}, A, {B, A}, 1},
      {"middle", {A, B, C}, B, {A, C}, 0},
      {"last", {A, B, C}, C, {A, B}, 0},
      {"absent", {A, B}, X, {A, B}, 0},
      {"only node", {A}, A, {}, -1},
      {"NULL element", {A, nullptr, B, nullptr}, nullptr, {A, B, nullptr}, 0},
      {"NULL element first", {nullptr, A}, nullptr, {A}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZList *list = make(c.list);
    // Recorded before the removal, which may free the head. The saved addresses are afterwards
    // compared, not followed.
    std::vector<ZList *> before = nodes(list);
    long live = ZTestAllocator::live_blocks;
    // A shorter expected list means one node must be freed. For the absent element both sizes are
    // 2, so the live count must not move.
    bool removes = c.expected.size() < c.list.size();

    list = z_list_remove(list, c.remove);
    EXPECT_EQ(items(list), c.expected);
    EXPECT_EQ(list, c.new_head < 0 ? nullptr : before[c.new_head]);
    EXPECT_EQ(ZTestAllocator::live_blocks, live - (removes ? 1 : 0));
    z_list_free(list);
  }
}

TEST_F(ZListTest, NullDataIsAnElement) {
  ZList *list = z_list_append(nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  list = z_list_prepend(list, nullptr);
  EXPECT_EQ(z_list_length(list), 2u);
  EXPECT_EQ(items(list), (std::vector<zpointer>{nullptr, nullptr}));
  z_list_free(list);
}

struct Visit {
  std::vector<zpointer> data;
  std::vector<zpointer> user;
};

// Stores the user pointer inside the very object it points to, so the test can check what was
// passed on each call.
void record(zpointer data, zpointer user_data) {
  static_cast<Visit *>(user_data)->data.push_back(data);
  static_cast<Visit *>(user_data)->user.push_back(user_data);
}

TEST_F(ZListTest, ForeachVisitsFrontToBackWithUserData) {
  ZList *list = make({A, B, C});
  Visit visit;
  z_list_foreach(list, record, &visit);
  EXPECT_EQ(visit.data, (std::vector<zpointer>{A, B, C}));
  EXPECT_EQ(visit.user, (std::vector<zpointer>(3, &visit)));

  // Neither a NULL callback nor a NULL list may add a visit, so the count stays at the 3 from the
  // first pass.
  z_list_foreach(list, nullptr, &visit);
  z_list_foreach(nullptr, record, &visit);
  EXPECT_EQ(visit.data.size(), 3u);
  z_list_free(list);
}

// Adapts z_free to the two-argument callback that z_list_foreach takes.
void free_element(zpointer data, zpointer) { z_free(data); }

TEST_F(ZListTest, FreeReleasesNodesButNotData) {
  ZList *list = nullptr;
  for (int i = 0; i < 3; i++)
    list = z_list_prepend(list, z_malloc(8));
  // A second list over the same elements keeps them reachable once the first is freed: 3 elements
  // plus 3 nodes in each list make 9 live blocks.
  ZList *copy = make(items(list));
  EXPECT_EQ(ZTestAllocator::live_blocks, 9);

  z_list_free(list);
  EXPECT_EQ(ZTestAllocator::live_blocks, 6);  // the three elements and the copy's nodes
  // The elements go before the nodes, because the walk reads their pointers from the nodes.
  z_list_foreach(copy, free_element, nullptr);
  z_list_free(copy);
}

// Carries the call's arguments in and its result out through the single void pointer of the
// capture callback, which is a lambda without captures.
struct Grow {
  ZList *(*op)(ZList *, zpointer);
  ZList *list;
  ZList *result;
};

TEST_F(ZListTest, AllocationFailureReturnsListUnchanged) {
  struct Op {
    const char *name;
    ZList *(*op)(ZList *, zpointer);
    const char *line;
  };
  const Op ops[] = {
      {"append", z_list_append, "** Error: ZList::z_list_append: failed to allocate memory **\n"},
      {"prepend", z_list_prepend, "** Error: ZList::z_list_prepend: failed to allocate memory **\n"},
  };
  const std::vector<zpointer> starts[] = {{}, {A, B}};
  for (const Op &op : ops) {
    for (const std::vector<zpointer> &start : starts) {
      SCOPED_TRACE(testing::Message() << op.name << " to a list of " << start.size());
      Grow grow{op.op, make(start), nullptr};
      std::vector<ZList *> before = nodes(grow.list);
      long live = ZTestAllocator::live_blocks;

      // Armed after make, whose own allocations would otherwise use up the failure.
      ZTestAllocator::fail_nth(1);
      std::string out = ztest_capture_stdout(
          [](void *arg) {
            Grow *g = static_cast<Grow *>(arg);
            g->result = g->op(g->list, C);
          },
          &grow);
      EXPECT_EQ(out, op.line);
      // With the empty start both sides are NULL; with {A, B} the old head must come back, so a
      // caller that assigns the result does not lose its list.
      EXPECT_EQ(grow.result, grow.list);
      EXPECT_EQ(nodes(grow.result), before);
      EXPECT_EQ(items(grow.result), start);
      EXPECT_EQ(ZTestAllocator::live_blocks, live);

      // The list stays usable: the next call succeeds.
      ZList *list = op.op(grow.result, C);
      EXPECT_EQ(z_list_length(list), start.size() + 1);
      z_list_free(list);
    }
  }
}

}  // namespace
