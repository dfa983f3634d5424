/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zstring.h: copying, trimming, tokenizing and
 * locale-independent number parsing of zero-terminated texts.
 *
 * No call here takes a ZError or prints: each tells a failure by its result
 * alone.
 */
#ifndef ZCORE_ZSTRING_H
#define ZCORE_ZSTRING_H

#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** Returns a copy of str from z_malloc, which the caller frees with z_free;
 * NULL for NULL str or when memory runs out.
 * @param str the text to copy
 * @return the copy, or NULL */
Z_API char *z_strdup(const char *str) Z_NOEXCEPT;

/** Returns a new copy of str without leading and trailing white space (an
 * empty text when nothing else is left); the caller frees it with z_free.
 * NULL for NULL str or when memory runs out. str is not changed.
 * @param str the text
 * @return the trimmed copy, or NULL */
Z_API char *z_strchomp(const char *str) Z_NOEXCEPT;

/** Returns the next token as strtok_r(str, delim, buf) does. With a NULL
 * delim or buf it returns str unchanged and tokenizes nothing.
 * @param str the text to split on the first call, NULL on later ones
 * @param delim the delimiter characters
 * @param buf where the position between calls is kept
 * @return the next token, or NULL when there is none */
Z_API char *z_strtok(char *str, const char *delim, char **buf) Z_NOEXCEPT;

/** Parses a decimal number with '.' as the decimal point whatever the
 * locale: optional sign, digits, fraction, exponent (clamped to 308).
 * Leading and trailing white space is skipped and parsing stops at the
 * first character that does not fit. 0.0 for NULL, for text without digits
 * and when memory runs out. The digits are accumulated in double
 * arithmetic rather than rounded once: for long mantissas and large
 * exponents the result may differ from a correctly rounded conversion
 * (strtod's) in the last bits.
 * @param str the text
 * @return the number, or 0.0 */
Z_API double z_strtod(const char *str) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZSTRING_H */
