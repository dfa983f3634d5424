/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zlist.h: a singly linked list of untyped pointers. A list is
 * the pointer to its first node and the empty list is NULL; every operation
 * that may change the first node returns it, and the caller stores it back.
 *
 * No call here takes a ZError: each tells a failure by its result alone,
 * with an error line where it says so.
 */
#ifndef ZCORE_ZLIST_H
#define ZCORE_ZLIST_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** One node. The list owns its nodes, never the data they point to. */
/** Thread safety: a list has no lock; calls that change one list need the
 * caller's lock against every other call on it. */
typedef struct ZList_ ZList;
struct ZList_ {
  zpointer data;       /**< the element; never read, copied or freed by the list */
  struct ZList_ *next; /**< the following node, NULL in the last one */
};

/** Returns list with a new node holding data at its end; the whole list is
 * walked to find the end. When memory runs out an error line is printed and
 * list is returned unchanged (NULL for an empty list).
 * @param list the list, NULL for the empty one
 * @param data the new element (any pointer, NULL included)
 * @return the first node of the longer list; list unchanged when memory ran out */
Z_API ZList *z_list_append(ZList *list, zpointer data) Z_NOEXCEPT;

/** Returns the new first node, holding data, in front of list. When memory
 * runs out an error line is printed and list is returned unchanged.
 * @param list the list, NULL for the empty one
 * @param data the new element
 * @return the new first node; list unchanged when memory ran out */
Z_API ZList *z_list_prepend(ZList *list, zpointer data) Z_NOEXCEPT;

/** Frees the first node whose data pointer equals data (later nodes with the
 * same pointer stay) and returns the first node of what is left: list
 * itself when nothing matches, NULL when the only node went.
 * @param list the list
 * @param data the element to remove, compared by identity
 * @return the first node of what is left */
Z_API ZList *z_list_remove(ZList *list, zconstpointer data) Z_NOEXCEPT;

/** Calls func(data, user_data) for each element, front to back. func must
 * not free or unlink the node it is given. Does nothing for a NULL list or
 * func.
 * @param list the list
 * @param func called with each element and user_data
 * @param user_data passed to every call of func */
Z_API void z_list_foreach(ZList *list, void (*func)(zpointer data, zpointer user_data), zpointer user_data) Z_NOEXCEPT;

/** Frees every node; the data are not touched. NULL is accepted.
 * @param list the list to free, NULL for the empty one */
Z_API void z_list_free(ZList *list) Z_NOEXCEPT;

/** Returns the last node, or NULL for an empty list.
 * @param list the list
 * @return its last node, or NULL */
Z_API ZList *z_list_last(ZList *list) Z_NOEXCEPT;

/** Returns the number of nodes; 0 for an empty list.
 * @param list the list
 * @return the number of nodes */
Z_API zsize z_list_length(const ZList *list) Z_NOEXCEPT;

/** Reverses the list in place, allocating and freeing nothing, and returns
 * the new first node (the former last one); NULL for an empty list.
 * @param list the list to reverse
 * @return the new first node, or NULL */
Z_API ZList *z_list_reverse(ZList *list) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZLIST_H */
