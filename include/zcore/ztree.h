/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/ztree.h: an ordered map from pointer keys to pointer values,
 * sorted by the caller's comparison, kept as a plain binary search tree, a
 * red-black tree or an AVL tree. The tree never copies keys or values; it
 * hands them to the destroy functions given at creation, if any, when an
 * entry leaves it.
 *
 * No call here takes a ZError: each tells a failure by its result alone,
 * with an error line where it says so.
 */
#ifndef ZCORE_ZTREE_H
#define ZCORE_ZTREE_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** In C++ the type is pinned to 32 signed bits, so that the -1 that
 * z_tree_get_type returns for a NULL tree is a value of the type. */
#ifdef __cplusplus
typedef enum ZTreeType_ : zint32 {
#else
typedef enum ZTreeType_ {
#endif
  Z_TREE_TYPE_BINARY = 0, /**< plain, unbalanced binary search tree */
  Z_TREE_TYPE_RB = 1,     /**< red-black tree */
  Z_TREE_TYPE_AVL = 2     /**< AVL tree */
} ZTreeType;

/** An ordered tree of keys and values: made by z_tree_new (or the _with_data
 * and _full forms, which add the comparison's data and destroy functions),
 * filled by z_tree_insert, emptied by z_tree_clear, and freed by
 * z_tree_free. */
/** Thread safety: a tree has no lock, and even a walk changes it while it
 * runs: use each tree from one thread at a time, or under the caller's lock. */
typedef struct ZTree_ ZTree;

/** Returns a new empty tree of the given type ordered by func, which is
 * called as func(a, b, NULL) and returns a negative number when a sorts
 * before b, 0 when they are equal and a positive number otherwise. Keys and
 * values are never destroyed. Returns NULL, silently, when type is not one
 * of the three types or func is NULL; when memory runs out an error line is
 * printed and NULL is returned. Release the tree with z_tree_free.
 * @param type the kind of tree
 * @param func the comparison of two keys
 * @return the new tree, or NULL */
Z_API ZTree *z_tree_new(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data)) Z_NOEXCEPT;

/** As z_tree_new, with data passed as the third argument of every call of
 * func. The tree does nothing else with data.
 * @param type the kind of tree
 * @param func the comparison of two keys
 * @param data the comparison's third argument
 * @return the new tree, or NULL */
Z_API ZTree *z_tree_new_with_data(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data),
                                  zpointer data) Z_NOEXCEPT;

/** As z_tree_new_with_data, and every key and value that leaves the tree
 * (replaced by an insertion of an equal key, removed, or cleared) is handed
 * to key_destroy or value_destroy, each once; either may be NULL.
 * @param type the kind of tree
 * @param func the comparison of two keys
 * @param data the comparison's third argument
 * @param key_destroy called on each key that leaves the tree, or NULL
 * @param value_destroy called on each value that leaves the tree, or NULL
 * @return the new tree, or NULL */
Z_API ZTree *z_tree_new_full(ZTreeType type, zint32 (*func)(zconstpointer a, zconstpointer b, zpointer data),
                             zpointer data, void (*key_destroy)(zpointer key),
                             void (*value_destroy)(zpointer value)) Z_NOEXCEPT;

/** Stores value under key. When a key that compares equal is already
 * there, both the stored key and the stored value are replaced by the new
 * ones and the old ones are handed to the destroy functions (a pointer
 * inserted again in its own place is kept, not destroyed). When no node can
 * be allocated the insertion is dropped, the tree is unchanged and key and
 * value stay the caller's. Does nothing for a NULL tree.
 * @param tree the tree
 * @param key the key, which the tree owns from now on if it has a key_destroy
 * @param value the value, likewise */
Z_API void z_tree_insert(ZTree *tree, zpointer key, zpointer value) Z_NOEXCEPT;

/** Removes the entry whose key compares equal to key, handing its key and
 * value to the destroy functions. Returns TRUE if an entry was removed,
 * FALSE if there was none or tree is NULL.
 * @param tree the tree
 * @param key a key equal to the entry's
 * @retval TRUE an entry was removed
 * @retval FALSE there was none, or tree is NULL */
Z_API zboolean z_tree_remove(ZTree *tree, zconstpointer key) Z_NOEXCEPT;

/** Returns the value stored under a key that compares equal to key, or
 * NULL when there is none or tree is NULL; a stored NULL value looks the
 * same as a missing key. The value stays the tree's.
 * @param tree the tree
 * @param key a key equal to the entry's
 * @return the stored value, or NULL */
Z_API zpointer z_tree_lookup(const ZTree *tree, zconstpointer key) Z_NOEXCEPT;

/** Calls traverse_func(key, value, user_data) for the entries in ascending
 * key order until it returns TRUE. The walk uses no memory of its own: it
 * links nodes back to their successors for as long as it runs and unlinks
 * them before returning, so traverse_func must not use the same tree, and
 * no other thread may use it meanwhile. Does nothing for a NULL tree or a
 * NULL traverse_func.
 * @param tree the tree
 * @param traverse_func called with each key, value and user_data; TRUE stops the walk
 * @param user_data passed to every call of traverse_func */
Z_API void z_tree_foreach(ZTree *tree, zboolean (*traverse_func)(zpointer key, zpointer value, zpointer user_data),
                          zpointer user_data) Z_NOEXCEPT;

/** Removes every entry, handing keys and values to the destroy functions
 * in ascending key order, each key before its value. The tree stays usable
 * with its type, comparison and destroy functions. NULL is accepted.
 * @param tree the tree, or NULL */
Z_API void z_tree_clear(ZTree *tree) Z_NOEXCEPT;

/** Returns the tree's type, or -1 for a NULL tree.
 * @param tree the tree
 * @return its type, or -1 */
Z_API ZTreeType z_tree_get_type(const ZTree *tree) Z_NOEXCEPT;

/** Returns the number of entries, or 0 for a NULL tree.
 * @param tree the tree
 * @return the number of entries, or 0 */
Z_API zint32 z_tree_get_nnodes(const ZTree *tree) Z_NOEXCEPT;

/** Clears the tree as z_tree_clear does and frees it; NULL is accepted.
 * @param tree the tree, or NULL */
Z_API void z_tree_free(ZTree *tree) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZTREE_H */
