// SPDX-License-Identifier: MIT
/*
 * src/zlist.cpp: the singly linked list. There is no tail pointer, so an
 * append walks the whole list; callers that build long lists prepend and
 * reverse.
 */
#include <zcore/zlist.h>

#include <zcore/zmem.h>

#include "zdiag.h"

// Stores caller-supplied pointers in nodes that the list allocates and frees itself; what they
// point to is never freed here. NULL is the empty list, so calls that may change the first node
// return the head, which the caller must keep. New nodes come zeroed, so their next is already
// NULL.
static ZList *zz_list_new_node(zpointer data) noexcept {
  ZList *node = static_cast<ZList *>(z_malloc0(sizeof(ZList)));
  if (node != NULL)
    node->data = data;
  return node;
}

extern "C" {

Z_API ZList *z_list_append(ZList *list, zpointer data) noexcept {
  ZList *node = zz_list_new_node(data);
  // For a non-empty list, success returns this same head too, so the result does not reveal a
  // failure.
  if (node == NULL)
    return z_diag_fail(list, "ZList::z_list_append: failed to allocate memory");
  if (list == NULL)
    return node;
  z_list_last(list)->next = node;
  return list;
}

Z_API ZList *z_list_prepend(ZList *list, zpointer data) noexcept {
  ZList *node = zz_list_new_node(data);
  if (node == NULL)
    return z_diag_fail(list, "ZList::z_list_prepend: failed to allocate memory");
  node->next = list;
  return node;
}

// Compares pointers, not contents, and unlinks the first match only: removing B from A, B, B
// leaves A, B.
Z_API ZList *z_list_remove(ZList *list, zconstpointer data) noexcept {
  ZList *prev = NULL;
  for (ZList *cur = list; cur != NULL; prev = cur, cur = cur->next) {
    if (cur->data != data)
      continue;
    if (prev == NULL)
      list = cur->next;
    else
      prev->next = cur->next;
    z_free(cur);
    break;
  }
  return list;
}

Z_API void z_list_foreach(ZList *list, void (*func)(zpointer data, zpointer user_data), zpointer user_data) noexcept {
  if (func == NULL)
    return;
  // next is read after func returns, so func must not free the current node.
  for (ZList *cur = list; cur != NULL; cur = cur->next)
    func(cur->data, user_data);
}

Z_API void z_list_free(ZList *list) noexcept {
  while (list != NULL) {
    ZList *next = list->next;
    z_free(list);
    list = next;
  }
}

Z_API ZList *z_list_last(ZList *list) noexcept {
  if (list == NULL)
    return NULL;
  while (list->next != NULL)
    list = list->next;
  return list;
}

Z_API zsize z_list_length(const ZList *list) noexcept {
  zsize length = 0;
  for (; list != NULL; list = list->next)
    length++;
  return length;
}

// Relinks in place: 1, 2, 3 becomes 3, 2, 1, and the caller's old head is now the last node.
Z_API ZList *z_list_reverse(ZList *list) noexcept {
  ZList *prev = NULL;
  while (list != NULL) {
    ZList *next = list->next;
    list->next = prev;
    prev = list;
    list = next;
  }
  return prev;
}

} /* extern "C" */
