/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zhashtable.h: a map from pointer keys to pointer values,
 * compared by identity, in a fixed table of 101 chained buckets that never
 * grows. The table never copies or frees keys or values.
 *
 * No call here takes a ZError: each tells a failure by its result alone,
 * with an error line where it says so.
 */
#ifndef ZCORE_ZHASHTABLE_H
#define ZCORE_ZHASHTABLE_H

#include <zcore/ztypes.h>
#include <zcore/zlist.h>

Z_BEGIN_DECLS

/** A hash table of pointer keys and values: made by z_hash_table_new, filled
 * by z_hash_table_insert, and freed by z_hash_table_free, which frees
 * neither keys nor values. */
/** Thread safety: a table has no lock; calls on one table from several
 * threads need the caller's lock, lookups included only while another thread
 * may change it. */
typedef struct ZHashTable_ ZHashTable;

/** Returns a new empty table, released with z_hash_table_free. When memory
 * runs out an error line is printed and NULL is returned.
 * @return the new table, or NULL when memory ran out */
Z_API ZHashTable *z_hash_table_new(void) Z_NOEXCEPT;

/** Stores value under key (any pointer, NULL included), or replaces the
 * value of a key already there; the old value is not freed. When memory
 * runs out an error line is printed and the table is unchanged. Does
 * nothing for a NULL table.
 * @param table the table
 * @param key the key, compared by identity
 * @param value the value to store */
Z_API void z_hash_table_insert(ZHashTable *table, zpointer key, zpointer value) Z_NOEXCEPT;

/** Returns the value stored under key, which may be NULL; the all-ones
 * pointer ((zpointer) -1) when the key is absent; NULL for a NULL table.
 * @param table the table
 * @param key the key sought
 * @return the stored value
 * @retval (zpointer)-1 the key is absent
 * @retval NULL a stored NULL, or a NULL table */
Z_API zpointer z_hash_table_lookup(const ZHashTable *table, zconstpointer key) Z_NOEXCEPT;

/** Returns a new list of all keys, which the caller frees with z_list_free
 * (the keys themselves stay the caller's). The order is by ascending bucket
 * and, within a bucket, from the newest key to the oldest. NULL for an
 * empty or NULL table. When memory runs out the list misses the elements
 * that could not be added.
 * @param table the table
 * @return a new list of the keys, or NULL */
Z_API ZList *z_hash_table_keys(const ZHashTable *table) Z_NOEXCEPT;

/** As z_hash_table_keys, with the values, in the same order: the n-th value
 * belongs to the n-th key while the table is not changed in between.
 * @param table the table
 * @return a new list of the values, or NULL */
Z_API ZList *z_hash_table_values(const ZHashTable *table) Z_NOEXCEPT;

/** Removes the entry of key if there is one; key and value are not freed.
 * Does nothing for a NULL table.
 * @param table the table
 * @param key the key whose entry goes */
Z_API void z_hash_table_remove(ZHashTable *table, zconstpointer key) Z_NOEXCEPT;

/** Returns a new list, in the order of z_hash_table_keys, of the keys whose
 * value matches val: by identity when func is NULL, otherwise where
 * func(stored value, val) returns 0. The caller frees it with z_list_free.
 * NULL when nothing matches and for a NULL table.
 * @param table the table
 * @param val the value sought
 * @param func the comparison, or NULL for identity
 * @return a new list of the matching keys, or NULL */
Z_API ZList *z_hash_table_lookup_by_value(const ZHashTable *table, zconstpointer val,
                                          zint32 (*func)(zconstpointer stored, zconstpointer val)) Z_NOEXCEPT;

/** Frees the table and its entries; keys and values are not touched. NULL
 * is accepted.
 * @param table the table, or NULL */
Z_API void z_hash_table_free(ZHashTable *table) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZHASHTABLE_H */
