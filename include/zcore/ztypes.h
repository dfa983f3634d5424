/*
 * include/zcore/ztypes.h: the scalar types, the export macro and the C
 * linkage guards that every public zcore header builds on.
 */
#ifndef ZCORE_ZTYPES_H
#define ZCORE_ZTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#  define Z_BEGIN_DECLS extern "C" {
#  define Z_END_DECLS }
#  define Z_NOEXCEPT noexcept
#else
#  define Z_BEGIN_DECLS
#  define Z_END_DECLS
#  define Z_NOEXCEPT
#endif

/* Z_API marks the functions the shared library exports; everything else
 * stays hidden. */
#if defined(ZCORE_COMPILATION) && defined(__GNUC__)
#  define Z_API __attribute__((visibility("default")))
#else
#  define Z_API
#endif

typedef int8_t zint8;
typedef uint8_t zuint8;
typedef int16_t zint16;
typedef uint16_t zuint16;
typedef int32_t zint32;
typedef uint32_t zuint32;
typedef int64_t zint64;
typedef uint64_t zuint64;

typedef intptr_t zintptr;
typedef uintptr_t zuintptr;

/* Booleans are signed 32-bit: FALSE is 0, TRUE is 1. */
typedef int32_t zboolean;

/* Sizes are unsigned 32-bit; zssize is its signed counterpart. */
typedef uint32_t zsize;
typedef int32_t zssize;

typedef void *zpointer;
typedef const void *zconstpointer;

#ifndef FALSE
#  define FALSE 0
#endif
#ifndef TRUE
#  define TRUE 1
#endif

#endif /* ZCORE_ZTYPES_H */
