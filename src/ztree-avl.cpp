// SPDX-License-Identifier: MIT
/*
 * src/ztree-avl.cpp: the AVL strategy. Every node keeps the height of its
 * left subtree minus that of its right one; after an insertion or removal
 * the balance is restored walking up through parent links, with single and
 * double rotations, never by recursion.
 */
#include <zcore/zmem.h>

#include "ztree-private.h"

namespace {

inline ZTreeAVLNode *zz_tree_avl_node(ZTreeBaseNode *node) { return reinterpret_cast<ZTreeAVLNode *>(node); }

inline ZTreeAVLNode *zz_tree_avl_left(const ZTreeAVLNode *node) { return zz_tree_avl_node(node->base.left); }

inline ZTreeAVLNode *zz_tree_avl_right(const ZTreeAVLNode *node) { return zz_tree_avl_node(node->base.right); }

inline void zz_tree_avl_set_parent(ZTreeBaseNode *child, ZTreeAVLNode *parent) {
  if (child != NULL)
    zz_tree_avl_node(child)->parent = parent;
}

/* Puts lifted into old's place below old's parent, or at the root. */
inline void zz_tree_avl_relink(ZTreeAVLNode *lifted, const ZTreeAVLNode *old, ZTreeBaseNode **root) {
  ZTreeAVLNode *parent = old->parent;
  lifted->parent = parent;
  if (parent == NULL)
    *root = &lifted->base;
  else if (parent->base.left == &old->base)
    parent->base.left = &lifted->base;
  else
    parent->base.right = &lifted->base;
}

/* Lifts node, the right child of P, above P. The balance factors assume
 * what both callers guarantee: P leans one level too far to the right. */
void zz_tree_avl_rotate_left(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  ZTreeAVLNode *p = node->parent;
  p->base.right = node->base.left;
  zz_tree_avl_set_parent(node->base.left, p);
  node->base.left = &p->base;
  zz_tree_avl_relink(node, p, root);
  p->parent = node;
  node->balance_factor += 1;
  p->balance_factor = -node->balance_factor;
}

/* Lifts node, the left child of P, above P: the mirror image. */
void zz_tree_avl_rotate_right(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  ZTreeAVLNode *p = node->parent;
  p->base.left = node->base.right;
  zz_tree_avl_set_parent(node->base.right, p);
  node->base.right = &p->base;
  zz_tree_avl_relink(node, p, root);
  p->parent = node;
  node->balance_factor -= 1;
  p->balance_factor = -node->balance_factor;
}

/* node is the left child of P; its right child G is lifted above both. */
void zz_tree_avl_rotate_left_right(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  ZTreeAVLNode *p = node->parent;
  ZTreeAVLNode *g = zz_tree_avl_right(node);
  node->base.right = g->base.left;
  zz_tree_avl_set_parent(g->base.left, node);
  zz_tree_avl_relink(g, p, root);
  p->base.left = g->base.right;
  zz_tree_avl_set_parent(g->base.right, p);
  g->base.right = &p->base;
  g->base.left = &node->base;
  p->parent = g;
  node->parent = g;
  switch (g->balance_factor) {
  case 1:
    node->balance_factor = 0;
    p->balance_factor = -1;
    break;
  case -1:
    node->balance_factor = 1;
    p->balance_factor = 0;
    break;
  default:
    node->balance_factor = 0;
    p->balance_factor = 0;
    break;
  }
  g->balance_factor = 0;
}

/* node is the right child of P; its left child G is lifted above both. */
void zz_tree_avl_rotate_right_left(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  ZTreeAVLNode *p = node->parent;
  ZTreeAVLNode *g = zz_tree_avl_left(node);
  node->base.left = g->base.right;
  zz_tree_avl_set_parent(g->base.right, node);
  zz_tree_avl_relink(g, p, root);
  p->base.right = g->base.left;
  zz_tree_avl_set_parent(g->base.left, p);
  g->base.left = &p->base;
  g->base.right = &node->base;
  p->parent = g;
  node->parent = g;
  switch (g->balance_factor) {
  case 1:
    p->balance_factor = 0;
    node->balance_factor = -1;
    break;
  case -1:
    p->balance_factor = 1;
    node->balance_factor = 0;
    break;
  default:
    p->balance_factor = 0;
    node->balance_factor = 0;
    break;
  }
  g->balance_factor = 0;
}

/* The subtree at node has grown by one level. Walk up until a parent
 * absorbs the growth or one rotation restores the old height. */
void zz_tree_avl_balance_insert(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  for (ZTreeAVLNode *parent = node->parent; parent != NULL; parent = node->parent) {
    if (parent->base.left == &node->base) {
      if (parent->balance_factor == 1) {
        if (node->balance_factor == -1)
          zz_tree_avl_rotate_left_right(node, root);
        else
          zz_tree_avl_rotate_right(node, root);
        return;
      }
      if (parent->balance_factor == -1) {
        parent->balance_factor = 0;
        return;
      }
      parent->balance_factor = 1;
    } else {
      if (parent->balance_factor == -1) {
        if (node->balance_factor == 1)
          zz_tree_avl_rotate_right_left(node, root);
        else
          zz_tree_avl_rotate_left(node, root);
        return;
      }
      if (parent->balance_factor == 1) {
        parent->balance_factor = 0;
        return;
      }
      parent->balance_factor = -1;
    }
    node = parent;
  }
}

/* The subtree at node has lost one level (or is about to: node may be the
 * leaf that the caller unlinks next). Walk up until a parent keeps its
 * height; a rotation that leaves the height lower lets the walk go on. */
void zz_tree_avl_balance_remove(ZTreeAVLNode *node, ZTreeBaseNode **root) {
  for (ZTreeAVLNode *parent = node->parent; parent != NULL; parent = node->parent) {
    if (parent->base.left == &node->base) {
      if (parent->balance_factor == -1) {
        ZTreeAVLNode *sibling = zz_tree_avl_right(parent);
        zint32 sibling_balance = sibling->balance_factor;
        if (sibling_balance == 1)
          zz_tree_avl_rotate_right_left(sibling, root);
        else
          zz_tree_avl_rotate_left(sibling, root);
        if (sibling_balance == 0)
          return;
        node = parent->parent;
        continue;
      }
      if (parent->balance_factor == 0) {
        parent->balance_factor = -1;
        return;
      }
      parent->balance_factor = 0;
    } else {
      if (parent->balance_factor == 1) {
        ZTreeAVLNode *sibling = zz_tree_avl_left(parent);
        zint32 sibling_balance = sibling->balance_factor;
        if (sibling_balance == -1)
          zz_tree_avl_rotate_left_right(sibling, root);
        else
          zz_tree_avl_rotate_right(sibling, root);
        if (sibling_balance == 0)
          return;
        node = parent->parent;
        continue;
      }
      if (parent->balance_factor == 0) {
        parent->balance_factor = 1;
        return;
      }
      parent->balance_factor = 0;
    }
    node = parent;
  }
}

} // namespace

zboolean z_tree_avl_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                           zpointer value) noexcept {
  ZTreeBaseNode *parent;
  ZTreeBaseNode **link = z_tree_find_link_internal(root_node, compare_func, data, key, &parent);
  if (*link != NULL) {
    z_tree_entry_replace_internal(*link, key_destroy_func, value_destroy_func, key, value);
    return FALSE;
  }
  ZTreeAVLNode *node = static_cast<ZTreeAVLNode *>(z_malloc0(sizeof(ZTreeAVLNode)));
  if (node == NULL)
    return FALSE;
  node->base.key = key;
  node->base.value = value;
  node->parent = zz_tree_avl_node(parent);
  *link = &node->base;
  zz_tree_avl_balance_insert(node, root_node);
  return TRUE;
}

zboolean z_tree_avl_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                           zconstpointer key) noexcept {
  ZTreeBaseNode *found = z_tree_find_node_internal(*root_node, compare_func, data, key);
  if (found == NULL)
    return FALSE;

  ZTreeAVLNode *node = zz_tree_avl_node(found);
  zboolean moved = FALSE;
  if (found->left != NULL && found->right != NULL) {
    node = zz_tree_avl_node(z_tree_take_predecessor_internal(found, key_destroy_func, value_destroy_func));
    moved = TRUE;
  }

  ZTreeBaseNode *child_node = node->base.left != NULL ? node->base.left : node->base.right;
  /* A leaf is rebalanced while still linked, so that the walk can tell on
   * which side of its parent the height drops; the rotations never move it
   * away from that parent. */
  if (child_node == NULL)
    zz_tree_avl_balance_remove(node, root_node);
  ZTreeAVLNode *parent = node->parent;
  if (parent == NULL)
    *root_node = child_node;
  else if (parent->base.left == &node->base)
    parent->base.left = child_node;
  else
    parent->base.right = child_node;
  if (child_node != NULL) {
    zz_tree_avl_node(child_node)->parent = parent;
    zz_tree_avl_balance_remove(zz_tree_avl_node(child_node), root_node);
  }
  if (!moved)
    z_tree_entry_destroy_internal(&node->base, key_destroy_func, value_destroy_func);
  z_free(node);
  return TRUE;
}

void z_tree_avl_node_free(ZTreeBaseNode *node) noexcept { z_free(node); }
