// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zerror_sweep.cpp: the error records' workload for the
 * allocation-failure sweep.
 */
#include <string.h>

#include "zsweep.h"

// Takes error records through creation, copying, change in place and storing through a pointer,
// checking the fields they hold along the way. A record can exist without its message when the
// copy of the text was refused, so the workload looks at the message before it expects zz_holds to
// succeed. zz_holds itself counts a missing message as a mismatch.
static bool zz_holds(const ZError *e, zint32 code, zint32 native, const char *message) {
  const char *m = z_error_get_message(e);
  return z_error_get_code(e) == code && z_error_get_native_code(e) == native && m != NULL &&
         strcmp(m, message) == 0;
}

ZSWEEP_WORKLOAD(errors) {
  ZError *empty = z_error_new();
  if (run.op("z_error_new", empty != NULL))
    run.check(z_error_get_code(empty) == 0 && z_error_get_message(empty) == NULL, "a new record is not empty");
  z_error_free(empty);

  /* A record whose message copy failed comes back without a message. */
  ZError *literal = z_error_new_literal(Z_ERROR_IO_INVALID_ARGUMENT, 22, "bad argument");
  bool whole = literal != NULL && z_error_get_message(literal) != NULL;
  if (run.op("z_error_new_literal", whole))
    run.check(zz_holds(literal, Z_ERROR_IO_INVALID_ARGUMENT, 22, "bad argument"), "the literal record is wrong");
  // A record that lost only its message is still used below, so copying and changing are also
  // tried on a record without one.
  if (literal != NULL) {
    /* As with z_error_new_literal, a copy without its message is how a
     * failed copy of the message shows. */
    ZError *copy = z_error_copy(literal);
    // A copy without a message counts as a failed operation only if the source had a message to
    // lose.
    bool has_message = z_error_get_message(literal) != NULL;
    if (run.op("z_error_copy", copy != NULL && (z_error_get_message(copy) != NULL || !has_message)))
      run.check(!has_message || zz_holds(copy, Z_ERROR_IO_INVALID_ARGUMENT, 22, "bad argument"),
                "z_error_copy gave a record that is not a copy");
    if (copy != NULL)
      run.check(z_error_get_code(copy) == z_error_get_code(literal), "z_error_copy lost the code");
    z_error_free(copy);
    z_error_set_message(literal, "another message");
    const char *m = z_error_get_message(literal);
    if (run.op("z_error_set_message", m != NULL))
      run.check(strcmp(m, "another message") == 0, "z_error_set_message kept another text");
    // This sets code, native code and message together, so the check holds even if the message set
    // before it was lost.
    z_error_set_error(literal, 600, 5, "third");
    m = z_error_get_message(literal);
    if (run.op("z_error_set_error", m != NULL))
      run.check(zz_holds(literal, 600, 5, "third"), "z_error_set_error stored other fields");
  }
  z_error_free(literal);

  ZError *slot = NULL;
  z_error_set_error_p(&slot, 601, 1, "first");
  // A record without its message passes as made, but the checks that need the text are skipped.
  if (run.op("z_error_set_error_p", slot != NULL) && z_error_get_message(slot) != NULL) {
    run.check(zz_holds(slot, 601, 1, "first"), "z_error_set_error_p stored another record");
    // The slot is already filled, so this call must leave the first record in place: the code
    // stays 601 and does not become 602.
    z_error_set_error_p(&slot, 602, 2, "second");
    run.check(z_error_get_code(slot) == 601, "a record already there was replaced");
  }
  z_error_free(slot);
}
