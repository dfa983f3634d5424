// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zhashtable_sweep.cpp: the hash table's workload for the
 * allocation-failure sweep.
 */
#include <map>
#include <set>

#include "zsweep.h"

// Fills a hash table with up to 24 pairs and mirrors those that got in with a std::map, which the
// later checks compare against. The insert's outcome is read through a lookup right after it:
// zz_absent, a pointer with all bits set, is what a lookup must give for a key that is not there.
static const zpointer zz_absent = reinterpret_cast<zpointer>(~static_cast<zuintptr>(0));

ZSWEEP_WORKLOAD(hash_table) {
  ZHashTable *table = z_hash_table_new();
  if (!run.op_printing("z_hash_table_new", table != NULL))
    return;
  // Only the addresses of these elements are used, as distinct keys and values.
  static int keys[24], values[24];
  std::map<zpointer, zpointer> model;
  for (int i = 0; i < 24; i++) {
    z_hash_table_insert(table, &keys[i], &values[i]);
    zpointer found = z_hash_table_lookup(table, &keys[i]);
    if (run.op_printing("z_hash_table_insert", found != zz_absent)) {
      run.check(found == &values[i], "an inserted key has another value");
      model[&keys[i]] = &values[i];
    }
  }
  /* Replacing a value needs no new entry. */
  if (model.count(&keys[0]) != 0) {
    // From here values[1] may belong to both keys[0] and keys[1], so the lookup by value below
    // uses values[5], which one key at most holds.
    z_hash_table_insert(table, &keys[0], &values[1]);
    run.check(z_hash_table_lookup(table, &keys[0]) == &values[1], "a replaced value was not stored");
    model[&keys[0]] = &values[1];
  }
  ZList *ks = z_hash_table_keys(table);
  ZList *vs = z_hash_table_values(table);
  run.op("z_hash_table_keys and _values", z_list_length(ks) == model.size() && z_list_length(vs) == model.size());
  std::set<zpointer> seen;
  for (ZList *k = ks; k != NULL; k = k->next) {
    run.check(model.count(k->data) == 1, "z_hash_table_keys gave a key that is not there");
    run.check(seen.insert(k->data).second, "z_hash_table_keys gave a key twice");
  }
  // Keys and values are paired by position, which means something only when neither list lost an
  // item.
  if (z_list_length(ks) == model.size() && z_list_length(vs) == model.size())
    for (ZList *k = ks, *v = vs; k != NULL && model.count(k->data) != 0; k = k->next, v = v->next)
      run.check(model.at(k->data) == v->data, "the n-th value is not the n-th key's");
  z_list_free(ks);
  z_list_free(vs);
  ZList *matches = z_hash_table_lookup_by_value(table, &values[5], NULL);
  if (model.count(&keys[5]) != 0 && run.op("z_hash_table_lookup_by_value", matches != NULL))
    run.check(z_list_length(matches) == 1 && matches->data == &keys[5], "lookup by value found other keys");
  z_list_free(matches);
  // Removes keys 0, 3, 6 and so on to 21, including any whose insert failed: those must simply
  // stay absent.
  for (int i = 0; i < 24; i += 3) {
    z_hash_table_remove(table, &keys[i]);
    model.erase(&keys[i]);
    run.check(z_hash_table_lookup(table, &keys[i]) == zz_absent, "a removed key is still there");
  }
  z_hash_table_free(table);
}
