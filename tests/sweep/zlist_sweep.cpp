// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zlist_sweep.cpp: the singly linked list's workload for the
 * allocation-failure sweep.
 */
#include <algorithm>
#include <vector>

#include "zsweep.h"

// A vector of pointers serves as the model: each of the eight insertions goes to the list and,
// once the length shows that it took, to the vector. zz_same then walks both in step, comparing
// pointers, not values.
static bool zz_same(const ZList *list, const std::vector<int *> &model) {
  size_t i = 0;
  for (; list != NULL; list = list->next, i++)
    if (i >= model.size() || list->data != model[i])
      return false;
  return i == model.size();
}

ZSWEEP_WORKLOAD(list) {
  static int items[8];
  std::vector<int *> model;
  ZList *list = NULL;
  for (int i = 0; i < 8; i++) {
    bool at_end = i % 2 == 0;
    ZList *grown = at_end ? z_list_append(list, &items[i]) : z_list_prepend(list, &items[i]);
    // The returned pointer cannot tell success, as a good append to a non-empty list keeps the
    // same first node that a failed one does.
    bool ok = z_list_length(grown) == model.size() + 1;
    run.op_printing(at_end ? "z_list_append" : "z_list_prepend", ok);
    if (ok)
      model.insert(at_end ? model.end() : model.begin(), &items[i]);
    else
      run.check(grown == list, "a failed insertion changed the list's first node");
    list = grown;
    run.check(zz_same(list, model), "the list's elements are not those inserted");
  }
  list = z_list_reverse(list);
  std::reverse(model.begin(), model.end());
  if (!model.empty()) {
    // With all eight inserted, the reversed order by index is 6 4 2 0 1 3 5 7, so &items[6] goes.
    list = z_list_remove(list, model[0]);
    model.erase(model.begin());
  }
  run.check(zz_same(list, model), "reversal or removal lost elements");
  z_list_free(list);
}
