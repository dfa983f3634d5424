/* SPDX-License-Identifier: MIT */
/*
 * src/ztree-private.h: the tree record, the node layouts of the three
 * strategies (plain, AVL, red-black) and the three functions each strategy
 * gives the front end. Every node begins with ZTreeBaseNode, so lookup,
 * traversal and clearing in the front end work on all of them alike.
 *
 * The strategy functions do not check their arguments: the front end
 * passes the tree's root link, its non-NULL comparison and a node of the
 * strategy's own kind.
 */
#ifndef ZCORE_SRC_ZTREE_PRIVATE_H
#define ZCORE_SRC_ZTREE_PRIVATE_H

#include <zcore/ztree.h>

#include <stddef.h>
#include <type_traits>

struct ZTreeBaseNode {
  ZTreeBaseNode *left;  /* smaller keys */
  ZTreeBaseNode *right; /* greater keys */
  zpointer key;
  zpointer value;
};

typedef zint32 (*ZTreeCompareFunc)(zconstpointer a, zconstpointer b, zpointer data);
typedef void (*ZTreeDestroyFunc)(zpointer data);

/* Adds a node for key, or replaces the entry of an equal key: TRUE when a
 * node was added, FALSE when an entry was replaced or no node could be
 * allocated. */
typedef zboolean (*ZTreeInsertNodeFunc)(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                                        ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                                        zpointer key, zpointer value);

/* Removes the entry of key, handing its own key and value to the destroy
 * functions: TRUE when a node was removed, FALSE when key is absent. */
typedef zboolean (*ZTreeRemoveNodeFunc)(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                                        ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                                        zconstpointer key);

/* Releases one node's memory, nothing else. */
typedef void (*ZTreeFreeNodeFunc)(ZTreeBaseNode *node);

struct ZTree_ {
  ZTreeBaseNode *root; /* first, so that the tree's address is the root link */
  ZTreeInsertNodeFunc insert_node_func;
  ZTreeRemoveNodeFunc remove_node_func;
  ZTreeFreeNodeFunc free_node_func;
  ZTreeDestroyFunc key_destroy_func;
  ZTreeDestroyFunc value_destroy_func;
  ZTreeCompareFunc compare_func;
  zpointer data;
  ZTreeType type;
  zint32 nnodes;
};

struct ZTreeAVLNode {
  ZTreeBaseNode base;
  ZTreeAVLNode *parent; /* NULL at the root */
  /* Height of the left subtree minus height of the right one: -1, 0 or +1
   * between operations. */
  zint32 balance_factor;
};

/* Bit flags: a colour is tested with a bitwise AND. */
enum ZTreeRBColor { Z_TREE_RB_COLOR_RED = 1, Z_TREE_RB_COLOR_BLACK = 2 };

struct ZTreeRBNode {
  ZTreeBaseNode base;
  ZTreeRBNode *parent; /* NULL at the root */
  ZTreeRBColor color;
};

static_assert(offsetof(ZTree_, root) == 0, "the tree's address must be its root link");
static_assert(std::is_standard_layout_v<ZTreeAVLNode> && offsetof(ZTreeAVLNode, base) == 0,
              "an AVL node must begin with the base node");
static_assert(std::is_standard_layout_v<ZTreeRBNode> && offsetof(ZTreeRBNode, base) == 0,
              "a red-black node must begin with the base node");

zboolean z_tree_bst_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                           zpointer value) noexcept;
zboolean z_tree_bst_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                           zconstpointer key) noexcept;
void z_tree_bst_node_free(ZTreeBaseNode *node) noexcept;

zboolean z_tree_avl_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                           zpointer value) noexcept;
zboolean z_tree_avl_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                           ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                           zconstpointer key) noexcept;
void z_tree_avl_node_free(ZTreeBaseNode *node) noexcept;

zboolean z_tree_rb_insert(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                          ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func, zpointer key,
                          zpointer value) noexcept;
zboolean z_tree_rb_remove(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func, zpointer data,
                          ZTreeDestroyFunc key_destroy_func, ZTreeDestroyFunc value_destroy_func,
                          zconstpointer key) noexcept;
void z_tree_rb_node_free(ZTreeBaseNode *node) noexcept;

/* Starts loading both children of a node the descent is about to compare
 * against, so that the next level's cache miss overlaps the comparison
 * call; in a large tree the walk down is bound by those misses. */
inline void z_tree_prefetch_children_internal(const ZTreeBaseNode *node) noexcept {
  __builtin_prefetch(node->left);
  __builtin_prefetch(node->right);
}

/* Hands an entry's key and value to the destroy functions that are set. */
inline void z_tree_entry_destroy_internal(ZTreeBaseNode *node, ZTreeDestroyFunc key_destroy_func,
                                          ZTreeDestroyFunc value_destroy_func) noexcept {
  if (key_destroy_func != NULL)
    key_destroy_func(node->key);
  if (value_destroy_func != NULL)
    value_destroy_func(node->value);
}

/* The node whose key compares equal to key, or NULL. */
inline ZTreeBaseNode *z_tree_find_node_internal(ZTreeBaseNode *node, ZTreeCompareFunc compare_func, zpointer data,
                                                zconstpointer key) noexcept {
  while (node != NULL) {
    z_tree_prefetch_children_internal(node);
    zint32 cmp = compare_func(key, node->key, data);
    if (cmp == 0)
      return node;
    node = cmp < 0 ? node->left : node->right;
  }
  return NULL;
}

/* The link where key belongs: either the link that holds the node whose key
 * compares equal, or the empty link a new leaf for key goes into. parent
 * receives the node the link belongs to (NULL for the root link). */
inline ZTreeBaseNode **z_tree_find_link_internal(ZTreeBaseNode **root_node, ZTreeCompareFunc compare_func,
                                                 zpointer data, zconstpointer key, ZTreeBaseNode **parent) noexcept {
  ZTreeBaseNode **link = root_node;
  ZTreeBaseNode *above = NULL;
  while (*link != NULL) {
    ZTreeBaseNode *node = *link;
    z_tree_prefetch_children_internal(node);
    zint32 cmp = compare_func(key, node->key, data);
    if (cmp == 0)
      break;
    above = node;
    link = cmp < 0 ? &node->left : &node->right;
  }
  *parent = above;
  return link;
}

/* Removing an entry whose node has two children: the entry is destroyed,
 * the in-order predecessor's entry moves into the node, and the
 * predecessor's node, which has no right child, is the one to unlink. */
inline ZTreeBaseNode *z_tree_take_predecessor_internal(ZTreeBaseNode *node, ZTreeDestroyFunc key_destroy_func,
                                                       ZTreeDestroyFunc value_destroy_func) noexcept {
  z_tree_entry_destroy_internal(node, key_destroy_func, value_destroy_func);
  ZTreeBaseNode *pred = node->left;
  while (pred->right != NULL)
    pred = pred->right;
  node->key = pred->key;
  node->value = pred->value;
  return pred;
}

/* Replaces the key and value of node, an entry whose key compares equal to
 * key, destroying the old ones. A pointer that is inserted again in its
 * own place is not destroyed: the tree keeps it, and destroying it would
 * leave the tree holding freed memory. */
inline void z_tree_entry_replace_internal(ZTreeBaseNode *node, ZTreeDestroyFunc key_destroy_func,
                                          ZTreeDestroyFunc value_destroy_func, zpointer key, zpointer value) noexcept {
  if (key_destroy_func != NULL && node->key != key)
    key_destroy_func(node->key);
  if (value_destroy_func != NULL && node->value != value)
    value_destroy_func(node->value);
  node->key = key;
  node->value = value;
}

#endif /* ZCORE_SRC_ZTREE_PRIVATE_H */
