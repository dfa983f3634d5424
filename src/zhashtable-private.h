/* SPDX-License-Identifier: MIT */
/*
 * src/zhashtable-private.h: the hash table's record and its two internal
 * functions, shared with the tests.
 */
#ifndef ZCORE_SRC_ZHASHTABLE_PRIVATE_H
#define ZCORE_SRC_ZHASHTABLE_PRIVATE_H

#include <zcore/zhashtable.h>

/* The table has this many buckets, always. */
constexpr zsize Z_HASH_TABLE_SIZE = 101;

struct ZHashTableNode {
  ZHashTableNode *next; /* next entry of the same bucket, NULL at the end */
  zpointer key;
  zpointer value;
};

struct ZHashTable_ {
  ZHashTableNode **table; /* bucket heads, NULL for an empty bucket */
  zsize size;             /* number of buckets: Z_HASH_TABLE_SIZE */
};

/* The bucket of pointer: its low 32 bits plus 37, wrapping, modulo
 * modulo (which must not be 0). */
zsize zz_hash_table_calc_hash(zconstpointer pointer, zsize modulo) noexcept;

/* The node of key, or NULL. */
ZHashTableNode *zz_hash_table_find_node(const ZHashTable *table, zconstpointer key) noexcept;

#endif /* ZCORE_SRC_ZHASHTABLE_PRIVATE_H */
