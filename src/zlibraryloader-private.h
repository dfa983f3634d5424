/*
 * src/zlibraryloader-private.h: the library loader's lifecycle hooks.
 */
#ifndef ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H
#define ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H

/* Run by z_core_init and z_core_shutdown; this back end has nothing to set
 * up or tear down. */
void z_library_loader_init(void) noexcept;
void z_library_loader_shutdown(void) noexcept;

#endif /* ZCORE_SRC_ZLIBRARYLOADER_PRIVATE_H */
