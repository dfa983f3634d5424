// SPDX-License-Identifier: MIT
/*
 * src/ztree-bst.cpp: the plain binary search tree strategy. Nodes are bare
 * ZTreeBaseNode records, new keys become leaves, and nothing is ever
 * rebalanced, so the depth can reach the number of nodes; every walk here
 * is a loop over links.
 */
#include <zcore/zmem.h>

#include "ztree-private.h"

zboolean z_tree_bst_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                           zpointer value) noexcept {
  ZTreeBaseNode *parent;
  ZTreeBaseNode **link = z_tree_find_link_internal(root_node, compare_func, data, key, &parent);
  if (*link != NULL) {
    z_tree_entry_replace_internal(*link, key_destroy_func, value_destroy_func, key, value);
    return FALSE;
  }
  ZTreeBaseNode *node = static_cast<ZTreeBaseNode *>(z_malloc0(sizeof(ZTreeBaseNode)));
  if (node == NULL)
    return FALSE;
  node->key = key;
  node->value = value;
  *link = node;
  return TRUE;
}

zboolean z_tree_bst_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                           zconstpointer key) noexcept {
  ZTreeBaseNode *parent;
  ZTreeBaseNode **node_pointer = z_tree_find_link_internal(root_node, compare_func, data, key, &parent);
  ZTreeBaseNode *node = *node_pointer;
  if (node == NULL)
    return FALSE;
  zboolean moved = FALSE;
  if (node->left != NULL && node->right != NULL) {
    /* The removed entry goes now; the predecessor's entry moves into its
     * node, and the predecessor's node is the one unlinked. */
    z_tree_entry_destroy_internal(node, key_destroy_func, value_destroy_func);
    ZTreeBaseNode **pred_pointer = &node->left;
    while ((*pred_pointer)->right != NULL)
      pred_pointer = &(*pred_pointer)->right;
    ZTreeBaseNode *pred = *pred_pointer;
    node->key = pred->key;
    node->value = pred->value;
    node_pointer = pred_pointer;
    node = pred;
    moved = TRUE;
  }
  *node_pointer = node->left != NULL ? node->left : node->right;
  if (!moved)
    z_tree_entry_destroy_internal(node, key_destroy_func, value_destroy_func);
  z_free(node);
  return TRUE;
}

void z_tree_bst_node_free(ZTreeBaseNode *node) noexcept { z_free(node); }
