/* SPDX-License-Identifier: MIT */
/**
 * @file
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
/** Opens C linkage for the declarations that follow when compiled as C++. */
#  define Z_BEGIN_DECLS
/** Closes what Z_BEGIN_DECLS opened. */
#  define Z_END_DECLS
/** Marks an exported function as throwing nothing when compiled as C++. */
#  define Z_NOEXCEPT
#endif

/** Z_API marks the functions the shared library exports; everything else
 * stays hidden. */
#if defined(ZCORE_COMPILATION) && defined(__GNUC__)
#  define Z_API __attribute__((visibility("default")))
#else
#  define Z_API
#endif

typedef int8_t zint8; /**< signed 8-bit integer */
typedef uint8_t zuint8; /**< unsigned 8-bit integer */
typedef int16_t zint16; /**< signed 16-bit integer */
typedef uint16_t zuint16; /**< unsigned 16-bit integer */
typedef int32_t zint32; /**< signed 32-bit integer */
typedef uint32_t zuint32; /**< unsigned 32-bit integer */
typedef int64_t zint64; /**< signed 64-bit integer */
typedef uint64_t zuint64; /**< unsigned 64-bit integer */

typedef intptr_t zintptr; /**< signed integer as wide as a pointer */
typedef uintptr_t zuintptr; /**< unsigned integer as wide as a pointer */

/** Booleans are signed 32-bit: FALSE is 0, TRUE is 1. */
typedef int32_t zboolean;

/** Sizes are unsigned 32-bit; zssize is its signed counterpart. */
typedef uint32_t zsize;
typedef int32_t zssize; /**< signed size */

typedef void *zpointer; /**< untyped pointer */
typedef const void *zconstpointer; /**< untyped pointer to constant data */

#ifndef FALSE
/** The zboolean false. */
#  define FALSE 0
#endif
#ifndef TRUE
/** The zboolean true. */
#  define TRUE 1
#endif

#endif /* ZCORE_ZTYPES_H */
