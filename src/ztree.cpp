// SPDX-License-Identifier: MIT
/*
 * src/ztree.cpp: the tree front end: creation, lookup, the in-order walk,
 * clearing and counting, common to the three node strategies, which it
 * reaches through the function pointers stored in the tree.
 */
#include <zcore/zmem.h>
#include <zcore/ztree.h>

#include "zdiag.h"
#include "ztree-private.h"

namespace {

struct ZZTreeStrategy {
  ZTreeInsertNodeFunc insert_node;
  ZTreeRemoveNodeFunc remove_node;
  ZTreeFreeNodeFunc free_node;
};

/* Indexed by ZTreeType. */
constexpr ZZTreeStrategy zz_tree_strategies[] = {
    {z_tree_bst_insert, z_tree_bst_remove, z_tree_bst_node_free},
    {z_tree_rb_insert, z_tree_rb_remove, z_tree_rb_node_free},
    {z_tree_avl_insert, z_tree_avl_remove, z_tree_avl_node_free},
};
static_assert(sizeof zz_tree_strategies / sizeof zz_tree_strategies[0] == Z_TREE_TYPE_AVL + 1);

} // namespace

extern "C" {

Z_API ZTree *z_tree_new(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data)) noexcept {
  return z_tree_new_full(type, func, NULL, NULL, NULL);
}

Z_API ZTree *z_tree_new_with_data(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data),
                                  zpointer data) noexcept {
  return z_tree_new_full(type, func, data, NULL, NULL);
}

Z_API ZTree *z_tree_new_full(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data),
                             zpointer data, void (*key_destroy)(zpointer key),
                             void (*value_destroy)(zpointer value)) noexcept {
  /* Taken as unsigned, a negative type is out of range as well. */
  if (static_cast<zuint32>(type) > Z_TREE_TYPE_AVL || func == NULL)
    return NULL;
  ZTree *tree = static_cast<ZTree *>(z_malloc0(sizeof(ZTree)));
  if (tree == NULL)
    return z_diag_fail<ZTree *>(NULL, "ZTree::z_tree_new_full: failed to allocate memory");
  const ZZTreeStrategy &strategy = zz_tree_strategies[type];
  tree->insert_node_func = strategy.insert_node;
  tree->remove_node_func = strategy.remove_node;
  tree->free_node_func = strategy.free_node;
  tree->key_destroy_func = key_destroy;
  tree->value_destroy_func = value_destroy;
  tree->compare_func = func;
  tree->data = data;
  tree->type = type;
  return tree;
}

Z_API void z_tree_insert(ZTree *tree, zpointer key, zpointer value) noexcept {
  if (tree == NULL)
    return;
  if (tree->insert_node_func(&tree->root, tree->compare_func, tree->data, tree->key_destroy_func,
                             tree->value_destroy_func, key, value))
    tree->nnodes++;
}

Z_API zboolean z_tree_remove(ZTree *tree, zconstpointer key) noexcept {
  if (tree == NULL || tree->root == NULL)
    return FALSE;
  zboolean removed = tree->remove_node_func(&tree->root, tree->compare_func, tree->data, tree->key_destroy_func,
                                            tree->value_destroy_func, key);
  if (removed)
    tree->nnodes--;
  return removed;
}

Z_API zpointer z_tree_lookup(const ZTree *tree, zconstpointer key) noexcept {
  if (tree == NULL)
    return NULL;
  /* The comparison and its data are passed as values, so that the descent
   * does not reload them after every call of the comparison, which the
   * compiler must assume could change the tree. */
  const ZTreeBaseNode *node = z_tree_find_node_internal(tree->root, tree->compare_func, tree->data, key);
  return node == NULL ? NULL : node->value;
}

/*
 * The walk threads the tree instead of keeping a stack. Before it descends
 * into a left subtree it points that subtree's rightmost node, whose right
 * link is empty, back at the node it came from (a temporary link); meeting
 * that link again means the left subtree is done, and the link is cleared.
 * mod_counter counts the temporary links in place. Once traverse_func has
 * asked to stop it is not called again, and the walk goes on only while
 * temporary links remain, so the tree has its old shape on return.
 */
Z_API void z_tree_foreach(ZTree *tree, zboolean (*traverse_func)(zpointer key, zpointer value, zpointer user_data),
                          zpointer user_data) noexcept {
  if (tree == NULL || traverse_func == NULL || tree->root == NULL)
    return;
  ZTreeBaseNode *cur_node = tree->root;
  zint32 mod_counter = 0;
  zboolean need_stop = FALSE;
  while (cur_node != NULL) {
    if (cur_node->left == NULL) {
      if (!need_stop) {
        need_stop = traverse_func(cur_node->key, cur_node->value, user_data) != 0;
        if (need_stop && mod_counter == 0)
          return;
      }
      cur_node = cur_node->right;
      continue;
    }
    ZTreeBaseNode *prev_node = cur_node->left;
    while (prev_node->right != NULL && prev_node->right != cur_node)
      prev_node = prev_node->right;
    if (prev_node->right == NULL) {
      prev_node->right = cur_node;
      mod_counter++;
      cur_node = cur_node->left;
    } else {
      if (!need_stop)
        need_stop = traverse_func(cur_node->key, cur_node->value, user_data) != 0;
      cur_node = cur_node->right;
      prev_node->right = NULL;
      mod_counter--;
      if (need_stop && mod_counter == 0)
        return;
    }
  }
}

/*
 * Dismantles the tree without a stack: a node with a left subtree is hung
 * below that subtree's rightmost node, which turns the tree step by step
 * into a chain of right links that is freed from its smallest key on.
 */
Z_API void z_tree_clear(ZTree *tree) noexcept {
  if (tree == NULL || tree->root == NULL)
    return;
  ZTreeBaseNode *cur_node = tree->root;
  while (cur_node != NULL) {
    if (cur_node->left != NULL) {
      ZTreeBaseNode *left = cur_node->left;
      ZTreeBaseNode *rightmost = left;
      while (rightmost->right != NULL)
        rightmost = rightmost->right;
      rightmost->right = cur_node;
      cur_node->left = NULL;
      cur_node = left;
    } else {
      ZTreeBaseNode *next = cur_node->right;
      z_tree_entry_destroy_internal(cur_node, tree->key_destroy_func, tree->value_destroy_func);
      tree->free_node_func(cur_node);
      tree->nnodes--;
      cur_node = next;
    }
  }
  tree->root = NULL;
}

Z_API ZTreeType z_tree_get_type(const ZTree *tree) noexcept {
  if (tree == NULL)
    return static_cast<ZTreeType>(-1);
  return tree->type;
}

Z_API zint32 z_tree_get_nnodes(const ZTree *tree) noexcept {
  if (tree == NULL)
    return 0;
  return tree->nnodes;
}

Z_API void z_tree_free(ZTree *tree) noexcept {
  if (tree == NULL)
    return;
  z_tree_clear(tree);
  z_free(tree);
}

} // extern "C"
