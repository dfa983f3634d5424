// SPDX-License-Identifier: MIT
/*
 * src/ztree-rb.cpp: the red-black strategy. The root is black, no red node
 * has a red child, and every path down to an empty link (which counts as
 * black) meets the same number of black nodes. The fix-ups after insertion
 * and removal walk up through parent links, never by recursion.
 */
#include <zcore/zmem.h>

#include "ztree-private.h"

namespace {

inline ZTreeRBNode *zz_tree_rb_node(ZTreeBaseNode *node) { return reinterpret_cast<ZTreeRBNode *>(node); }

inline ZTreeRBNode *zz_tree_rb_left(const ZTreeRBNode *node) { return zz_tree_rb_node(node->base.left); }

inline ZTreeRBNode *zz_tree_rb_right(const ZTreeRBNode *node) { return zz_tree_rb_node(node->base.right); }

inline zboolean zz_tree_rb_is_black(const ZTreeRBNode *node) {
  return node == NULL || (node->color & Z_TREE_RB_COLOR_BLACK) != 0;
}

inline zboolean zz_tree_rb_is_red(const ZTreeRBNode *node) { return (node->color & Z_TREE_RB_COLOR_RED) != 0; }

inline ZTreeRBNode *zz_tree_rb_get_gparent(const ZTreeRBNode *node) { return node->parent->parent; }

inline ZTreeRBNode *zz_tree_rb_get_uncle(const ZTreeRBNode *node) {
  const ZTreeRBNode *gparent = zz_tree_rb_get_gparent(node);
  return gparent->base.left == &node->parent->base ? zz_tree_rb_right(gparent) : zz_tree_rb_left(gparent);
}

inline ZTreeRBNode *zz_tree_rb_get_sibling(const ZTreeRBNode *node) {
  const ZTreeRBNode *parent = node->parent;
  return parent->base.left == &node->base ? zz_tree_rb_right(parent) : zz_tree_rb_left(parent);
}

/* Puts lifted into the place that old held below parent, or at the root. */
inline void zz_tree_rb_replace_child(ZTreeRBNode *parent, const ZTreeRBNode *old, ZTreeRBNode *lifted,
                                     ZTreeBaseNode **root) {
  lifted->parent = parent;
  if (parent == NULL)
    *root = &lifted->base;
  else if (parent->base.left == &old->base)
    parent->base.left = &lifted->base;
  else
    parent->base.right = &lifted->base;
}

/* node moves down to the left, its right child Y takes its place. */
void zz_tree_rb_rotate_left(ZTreeRBNode *node, ZTreeBaseNode **root) {
  ZTreeRBNode *y = zz_tree_rb_right(node);
  node->base.right = y->base.left;
  if (y->base.left != NULL)
    zz_tree_rb_left(y)->parent = node;
  zz_tree_rb_replace_child(node->parent, node, y, root);
  y->base.left = &node->base;
  node->parent = y;
}

/* node moves down to the right, its left child Y takes its place. */
void zz_tree_rb_rotate_right(ZTreeRBNode *node, ZTreeBaseNode **root) {
  ZTreeRBNode *y = zz_tree_rb_left(node);
  node->base.left = y->base.right;
  if (y->base.right != NULL)
    zz_tree_rb_right(y)->parent = node;
  zz_tree_rb_replace_child(node->parent, node, y, root);
  y->base.right = &node->base;
  node->parent = y;
}

/* node is new and red; a red parent breaks the tree's rule, which a red
 * uncle passes up two levels and a black one settles with one or two
 * rotations. */
void zz_tree_rb_balance_insert(ZTreeRBNode *node, ZTreeBaseNode **root) {
  for (;;) {
    ZTreeRBNode *parent = node->parent;
    if (parent == NULL) {
      node->color = Z_TREE_RB_COLOR_BLACK;
      return;
    }
    if (zz_tree_rb_is_black(parent))
      return;
    /* The parent is red, so it is not the root: the grandparent exists. */
    ZTreeRBNode *uncle = zz_tree_rb_get_uncle(node);
    ZTreeRBNode *gparent = zz_tree_rb_get_gparent(node);
    if (uncle != NULL && zz_tree_rb_is_red(uncle)) {
      parent->color = Z_TREE_RB_COLOR_BLACK;
      uncle->color = Z_TREE_RB_COLOR_BLACK;
      gparent->color = Z_TREE_RB_COLOR_RED;
      node = gparent;
      continue;
    }
    if (gparent->base.left == &parent->base) {
      if (parent->base.right == &node->base) {
        zz_tree_rb_rotate_left(parent, root);
        node = parent;
      }
      gparent->color = Z_TREE_RB_COLOR_RED;
      node->parent->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_right(gparent, root);
    } else {
      if (parent->base.left == &node->base) {
        zz_tree_rb_rotate_right(parent, root);
        node = parent;
      }
      gparent->color = Z_TREE_RB_COLOR_RED;
      node->parent->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_left(gparent, root);
    }
    return;
  }
}

/* node is a black node whose side is about to lose one black level (at
 * first the leaf that the caller unlinks next, still in place). The
 * sibling's side has at least one black node more than empty links, so the
 * sibling exists. */
void zz_tree_rb_balance_remove(ZTreeRBNode *node, ZTreeBaseNode **root) {
  for (;;) {
    ZTreeRBNode *parent = node->parent;
    if (parent == NULL)
      return;
    const zboolean is_left = parent->base.left == &node->base;
    ZTreeRBNode *sibling = zz_tree_rb_get_sibling(node);
    if (zz_tree_rb_is_red(sibling)) {
      parent->color = Z_TREE_RB_COLOR_RED;
      sibling->color = Z_TREE_RB_COLOR_BLACK;
      if (is_left)
        zz_tree_rb_rotate_left(parent, root);
      else
        zz_tree_rb_rotate_right(parent, root);
      sibling = zz_tree_rb_get_sibling(node);
    }
    if (zz_tree_rb_is_black(zz_tree_rb_left(sibling)) && zz_tree_rb_is_black(zz_tree_rb_right(sibling))) {
      sibling->color = Z_TREE_RB_COLOR_RED;
      if (zz_tree_rb_is_black(parent)) {
        node = parent;
        continue;
      }
      parent->color = Z_TREE_RB_COLOR_BLACK;
      return;
    }
    if (is_left && zz_tree_rb_is_black(zz_tree_rb_right(sibling))) {
      sibling->color = Z_TREE_RB_COLOR_RED;
      zz_tree_rb_left(sibling)->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_right(sibling, root);
      sibling = zz_tree_rb_get_sibling(node);
    } else if (!is_left && zz_tree_rb_is_black(zz_tree_rb_left(sibling))) {
      sibling->color = Z_TREE_RB_COLOR_RED;
      zz_tree_rb_right(sibling)->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_left(sibling, root);
      sibling = zz_tree_rb_get_sibling(node);
    }
    sibling->color = parent->color;
    parent->color = Z_TREE_RB_COLOR_BLACK;
    if (is_left) {
      zz_tree_rb_right(sibling)->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_left(parent, root);
    } else {
      zz_tree_rb_left(sibling)->color = Z_TREE_RB_COLOR_BLACK;
      zz_tree_rb_rotate_right(parent, root);
    }
    return;
  }
}

} // namespace

zboolean z_tree_rb_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                          ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                          zpointer value) noexcept {
  ZTreeBaseNode *parent;
  ZTreeBaseNode **link = z_tree_find_link_internal(root_node, compare_func, data, key, &parent);
  if (*link != NULL) {
    z_tree_entry_replace_internal(*link, key_destroy_func, value_destroy_func, key, value);
    return FALSE;
  }
  ZTreeRBNode *node = static_cast<ZTreeRBNode *>(z_malloc0(sizeof(ZTreeRBNode)));
  if (node == NULL)
    return FALSE;
  node->base.key = key;
  node->base.value = value;
  node->color = Z_TREE_RB_COLOR_RED;
  node->parent = zz_tree_rb_node(parent);
  *link = &node->base;
  zz_tree_rb_balance_insert(node, root_node);
  return TRUE;
}

zboolean z_tree_rb_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                          ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                          zconstpointer key) noexcept {
  ZTreeBaseNode *found = z_tree_find_node_internal(*root_node, compare_func, data, key);
  if (found == NULL)
    return FALSE;

  ZTreeRBNode *node = zz_tree_rb_node(found);
  zboolean moved = FALSE;
  if (found->left != NULL && found->right != NULL) {
    /* Colours stay with the nodes: only the entries move. */
    node = zz_tree_rb_node(z_tree_take_predecessor_internal(found, key_destroy_func, value_destroy_func));
    moved = TRUE;
  }

  ZTreeBaseNode *child_node = node->base.left != NULL ? node->base.left : node->base.right;
  const zboolean was_black = zz_tree_rb_is_black(node);
  if (child_node == NULL && was_black)
    zz_tree_rb_balance_remove(node, root_node);
  ZTreeRBNode *parent = node->parent;
  if (parent == NULL)
    *root_node = child_node;
  else if (parent->base.left == &node->base)
    parent->base.left = child_node;
  else
    parent->base.right = child_node;
  if (child_node != NULL) {
    /* A node with one child is black and the child a red leaf. */
    ZTreeRBNode *child = zz_tree_rb_node(child_node);
    child->parent = parent;
    if (was_black)
      child->color = Z_TREE_RB_COLOR_BLACK;
  }
  if (!moved)
    z_tree_entry_destroy_internal(&node->base, key_destroy_func, value_destroy_func);
  z_free(node);
  return TRUE;
}

void z_tree_rb_node_free(ZTreeBaseNode *node) noexcept { z_free(node); }
