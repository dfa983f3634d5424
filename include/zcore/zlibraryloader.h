/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zlibraryloader.h: loading shared libraries from files and
 * looking up their functions by name.
 */
#ifndef ZCORE_ZLIBRARYLOADER_H
#define ZCORE_ZLIBRARYLOADER_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A loaded shared library: loaded by z_library_loader_new, asked for
 * functions with z_library_loader_get_symbol, and unloaded by
 * z_library_loader_free. */
/** Thread safety: threads may look symbols up in one loader together; freeing
 * it must wait until none does. */
typedef struct ZLibraryLoader_ ZLibraryLoader;

/** A function found in a library; cast it to its real type to call it. */
typedef void (*ZFuncPtr)(void);

/** Loads the library file at path, and no other: a name without a slash is
 * the file of that name in the current directory, never one found along
 * the system's library path. Every symbol the library needs is bound now,
 * so a library that needs one no loaded library has is refused. NULL,
 * printing nothing, when path is NULL or no file is there; NULL with an
 * error line when the file cannot be loaded (it is no library, may not be
 * read, or needs what is missing) or memory runs out.
 * @param path the library file
 * @return the new loader, or NULL */
Z_API ZLibraryLoader *z_library_loader_new(const char *path) Z_NOEXCEPT;

/** Returns the function the library exports under sym, or NULL: silently
 * for a NULL loader or name; with an error line, and the reason kept for
 * z_library_loader_get_last_error, when the lookup fails. A successful
 * lookup forgets an earlier reason.
 * @param loader the loader
 * @param sym the symbol's name
 * @return the function, or NULL */
Z_API ZFuncPtr z_library_loader_get_symbol(ZLibraryLoader *loader, const char *sym) Z_NOEXCEPT;

/** Unloads the library (it stays loaded while other loaders hold it) and
 * frees the loader; NULL is accepted.
 * @param loader the loader, or NULL */
Z_API void z_library_loader_free(ZLibraryLoader *loader) Z_NOEXCEPT;

/** Returns a new text (free it with z_free) naming why the last lookup
 * failed: "Invalid resource handler", "Invalid procedure name" or "Unknown
 * error"; NULL when the last lookup succeeded, none was made, or loader is
 * NULL. Reading does not clear the reason.
 * @param loader the loader
 * @return the reason, the caller's to free, or NULL */
Z_API char *z_library_loader_get_last_error(const ZLibraryLoader *loader) Z_NOEXCEPT;

/** TRUE: each loader holds its own reference to the library, which stays
 * loaded until every loader made for it has been freed.
 * @retval TRUE always */
Z_API zboolean z_library_loader_is_ref_counted(void) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZLIBRARYLOADER_H */
