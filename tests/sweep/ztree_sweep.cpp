// SPDX-License-Identifier: MIT
/*
 * tests/sweep/ztree_sweep.cpp: the trees' workload for the allocation-failure
 * sweep, over the three strategies, with destroy functions that count what
 * leaves each tree.
 */
#include <map>

#include "zsweep.h"

// Both counters are set to 0 again for each tree type, so the totals checked below belong to one
// tree.
static int zz_keys_destroyed, zz_values_destroyed;

// Gives -1, 0 or 1; comparing instead of subtracting cannot overflow.
static zint32 zz_compare(zconstpointer a, zconstpointer b, zpointer) {
  int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
  return x < y ? -1 : x > y;
}
static void zz_key_destroy(zpointer) { zz_keys_destroyed++; }
static void zz_value_destroy(zpointer) { zz_values_destroyed++; }

// FALSE lets the walk go on to the next entry. The map keeps a key once, so its size counts
// distinct keys.
static zboolean zz_collect(zpointer key, zpointer, zpointer user) {
  static_cast<std::map<int, int> *>(user)->emplace(*static_cast<int *>(key), 0);
  return FALSE;
}

ZSWEEP_WORKLOAD(trees) {
  // The tree holds pointers into these arrays, so the destroy functions count and free nothing. As
  // 17 and 40 share no factor, the keys are 0 to 39 once each, out of order: 0, 17, 34, 11 and so
  // on.
  static int keys[40], values[40];
  for (int i = 0; i < 40; i++)
    keys[i] = (i * 17) % 40;
  for (ZTreeType type : {Z_TREE_TYPE_BINARY, Z_TREE_TYPE_RB, Z_TREE_TYPE_AVL}) {
    zz_keys_destroyed = zz_values_destroyed = 0;
    ZTree *tree = z_tree_new_full(type, zz_compare, NULL, zz_key_destroy, zz_value_destroy);
    if (!run.op_printing("z_tree_new_full", tree != NULL))
      continue;
    std::map<int, int *> model;
    for (int i = 0; i < 40; i++) {
      // The call's result is not used, so the lookup shows whether the entry went in; the model
      // records just those that did.
      z_tree_insert(tree, &keys[i], &values[i]);
      if (run.op("z_tree_insert", z_tree_lookup(tree, &keys[i]) == &values[i]))
        model[keys[i]] = &values[i];
      run.check(z_tree_get_nnodes(tree) == static_cast<zint32>(model.size()), "the node count is off");
    }
    run.check(zz_keys_destroyed == 0 && zz_values_destroyed == 0, "a dropped insertion destroyed its key or value");
    std::map<int, int> walked;
    z_tree_foreach(tree, zz_collect, &walked);
    run.check(walked.size() == model.size(), "the walk does not see every entry");
    int removed = 0;
    for (int i = 0; i < 40; i += 4) {
      // A key whose insertion was dropped is not in the model, and its removal must then return
      // FALSE.
      bool there = model.erase(keys[i]) != 0;
      run.check(z_tree_remove(tree, &keys[i]) == (there ? TRUE : FALSE), "z_tree_remove misreports");
      removed += there;
    }
    run.check(zz_keys_destroyed == removed && zz_values_destroyed == removed, "removal destroyed the wrong number");
    z_tree_clear(tree);
    run.check(z_tree_get_nnodes(tree) == 0, "a cleared tree has nodes");
    // The model still holds the entries left before the clear: with no failure, 10 were removed
    // and 30 remain, 40 in all.
    run.check(zz_keys_destroyed == removed + static_cast<int>(model.size()), "clearing destroyed the wrong number");
    z_tree_free(tree);
  }
}
