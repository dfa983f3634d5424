// SPDX-License-Identifier: MIT
/*
 * src/zhashtable.cpp: the fixed-size pointer hash table. Each of the 101
 * buckets is a chain with the newest key at its head; the lists that the
 * queries return follow bucket order and then chain order, and callers rely
 * on that order (values line up with keys).
 */
#include "zhashtable-private.h"

#include <assert.h>

#include <zcore/zmem.h>

#include "zdiag.h"

/* The all-ones pointer that a lookup of an absent key gives, so that a
 * stored NULL value can be told apart. */
static inline zpointer zz_hash_table_absent() noexcept { return reinterpret_cast<zpointer>(static_cast<zintptr>(-1)); }

zsize zz_hash_table_calc_hash(zconstpointer pointer, zsize modulo) noexcept {
  assert(modulo != 0);
  /* Only the low 32 bits take part; the addition wraps in 32 bits. */
  zuint32 value = static_cast<zuint32>(reinterpret_cast<zuintptr>(pointer));
  return static_cast<zuint32>(value + 37u) % modulo;
}

ZHashTableNode *zz_hash_table_find_node(const ZHashTable *table, zconstpointer key) noexcept {
  ZHashTableNode *node = table->table[zz_hash_table_calc_hash(key, table->size)];
  while (node != NULL && node->key != key)
    node = node->next;
  return node;
}

/* Builds a list of the keys (want_values false) or values of the nodes
 * whose value matches, in table order. Appending after the last node added
 * keeps the order of a plain z_list_append loop without walking the list
 * each time; an element that cannot be allocated is left out and the list
 * function prints its error line. */
template <typename Match>
static ZList *zz_hash_table_collect(const ZHashTable *table, bool want_values, Match matches) noexcept {
  ZList *head = NULL;
  ZList *tail = NULL;
  for (zsize i = 0; i < table->size; i++) {
    for (const ZHashTableNode *node = table->table[i]; node != NULL; node = node->next) {
      if (!matches(node))
        continue;
      zpointer data = want_values ? node->value : node->key;
      if (tail == NULL) {
        head = tail = z_list_append(NULL, data);
      } else {
        z_list_append(tail, data);
        if (tail->next != NULL)
          tail = tail->next;
      }
    }
  }
  return head;
}

extern "C" {

Z_API ZHashTable *z_hash_table_new(void) noexcept {
  ZHashTable *table = static_cast<ZHashTable *>(z_malloc0(sizeof(ZHashTable)));
  if (table == NULL)
    return z_diag_fail<ZHashTable *>(NULL, "ZHashTable::z_hash_table_new: failed(1) to allocate memory");
  table->table = static_cast<ZHashTableNode **>(z_malloc0(Z_HASH_TABLE_SIZE * sizeof(ZHashTableNode *)));
  if (table->table == NULL) {
    z_free(table);
    return z_diag_fail<ZHashTable *>(NULL, "ZHashTable::z_hash_table_new: failed(2) to allocate memory");
  }
  table->size = Z_HASH_TABLE_SIZE;
  return table;
}

Z_API void z_hash_table_insert(ZHashTable *table, zpointer key, zpointer value) noexcept {
  if (table == NULL)
    return;
  ZHashTableNode *node = zz_hash_table_find_node(table, key);
  if (node != NULL) {
    node->value = value;
    return;
  }
  node = static_cast<ZHashTableNode *>(z_malloc0(sizeof(ZHashTableNode)));
  if (node == NULL) {
    z_diag_error("ZHashTable::z_hash_table_insert: failed to allocate memory");
    return;
  }
  ZHashTableNode **head = &table->table[zz_hash_table_calc_hash(key, table->size)];
  node->key = key;
  node->value = value;
  node->next = *head;
  *head = node;
}

Z_API zpointer z_hash_table_lookup(const ZHashTable *table, zconstpointer key) noexcept {
  if (table == NULL)
    return NULL;
  const ZHashTableNode *node = zz_hash_table_find_node(table, key);
  return node != NULL ? node->value : zz_hash_table_absent();
}

Z_API ZList *z_hash_table_keys(const ZHashTable *table) noexcept {
  if (table == NULL)
    return NULL;
  return zz_hash_table_collect(table, false, [](const ZHashTableNode *) { return true; });
}

Z_API ZList *z_hash_table_values(const ZHashTable *table) noexcept {
  if (table == NULL)
    return NULL;
  return zz_hash_table_collect(table, true, [](const ZHashTableNode *) { return true; });
}

Z_API void z_hash_table_remove(ZHashTable *table, zconstpointer key) noexcept {
  if (table == NULL)
    return;
  /* One walk both finds the node and keeps the link that points at it. */
  ZHashTableNode **link = &table->table[zz_hash_table_calc_hash(key, table->size)];
  while (*link != NULL && (*link)->key != key)
    link = &(*link)->next;
  ZHashTableNode *node = *link;
  if (node == NULL)
    return;
  *link = node->next;
  z_free(node);
}

Z_API ZList *z_hash_table_lookup_by_value(const ZHashTable *table, zconstpointer val,
                                          zint32 (*func)(zconstpointer stored, zconstpointer val)) noexcept {
  if (table == NULL)
    return NULL;
  if (func == NULL)
    return zz_hash_table_collect(table, false, [val](const ZHashTableNode *node) { return node->value == val; });
  return zz_hash_table_collect(table, false,
                               [val, func](const ZHashTableNode *node) { return func(node->value, val) == 0; });
}

Z_API void z_hash_table_free(ZHashTable *table) noexcept {
  if (table == NULL)
    return;
  for (zsize i = 0; i < table->size; i++) {
    ZHashTableNode *node = table->table[i];
    while (node != NULL) {
      ZHashTableNode *next = node->next;
      z_free(node);
      node = next;
    }
  }
  z_free(table->table);
  z_free(table);
}

} /* extern "C" */
