// SPDX-License-Identifier: MIT
/*
 * src/zstring.cpp: copying, trimming, tokenizing and a locale-independent
 * decimal parser.
 */
#include <zcore/zstring.h>

#include <ctype.h>
#include <string.h>

#include <zcore/zmem.h>

// Copies and trims text into fresh blocks from the library's allocator, which the caller then
// owns, splits text in place, and reads decimal numbers. The parser runs on a trimmed copy that it
// frees itself, so leading and trailing space never reaches its digit loops.
static inline bool zz_string_is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

static inline bool zz_string_is_digit(char c) { return c >= '0' && c <= '9'; }

extern "C" {

Z_API char *z_strdup(const char *str) noexcept {
  if (str == NULL)
    return NULL;
  size_t len = strlen(str);
  /* A text longer than the size type can hold cannot be copied. */
  if (len >= UINT32_MAX)
    return NULL;
  char *copy = static_cast<char *>(z_malloc(static_cast<zsize>(len + 1)));
  if (copy != NULL)
    memcpy(copy, str, len + 1);
  return copy;
}

Z_API char *z_strchomp(const char *str) noexcept {
  if (str == NULL)
    return NULL;
  ptrdiff_t pos_start = 0;
  ptrdiff_t pos_end = static_cast<ptrdiff_t>(strlen(str)) - 1;
  while (pos_start < pos_end && zz_string_is_space(str[pos_start]))
    pos_start++;
  while (pos_end > 0 && zz_string_is_space(str[pos_end]))
    pos_end--;
  // Empty text starts with pos_end at -1, and blank text makes the two positions meet or cross;
  // for three spaces they end at 2 and 0. Both give an empty copy, not NULL.
  if (pos_end < pos_start || (pos_end == pos_start && zz_string_is_space(str[pos_start])))
    return z_strdup("");
  size_t len = static_cast<size_t>(pos_end - pos_start + 1);
  if (len >= UINT32_MAX)
    return NULL;
  // Only len bytes are copied below, so the zeroed block supplies the terminator.
  char *out = static_cast<char *>(z_malloc0(static_cast<zsize>(len + 1)));
  if (out != NULL)
    memcpy(out, str + pos_start, len);
  return out;
}

// Writes terminators into str and keeps its position in *buf; pass NULL as str to continue.
// Without delim or buf, str comes back unsplit.
Z_API char *z_strtok(char *str, const char *delim, char **buf) noexcept {
  if (delim == NULL || buf == NULL)
    return str;
  return strtok_r(str, delim, buf);
}

// Parsing stops at the first character that does not fit, without reporting it: "12.5x" gives
// 12.5, and text without digits gives zero.
Z_API double z_strtod(const char *str) noexcept {
  char *trimmed = z_strchomp(str);
  if (trimmed == NULL)
    return 0.0;

  const char *p = trimmed;
  double sign = 1.0;
  if (*p == '-') {
    sign = -1.0;
    p++;
  } else if (*p == '+') {
    p++;
  }

  double value = 0.0;
  for (; zz_string_is_digit(*p); p++)
    value = value * 10.0 + (*p - '0');

  if (*p == '.') {
    p++;
    double pow10 = 10.0;
    for (; zz_string_is_digit(*p); p++) {
      value = value + (*p - '0') / pow10;
      pow10 = pow10 * 10.0;
    }
  }

  double scale = 1.0;
  bool negative_exponent = false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '-') {
      negative_exponent = true;
      p++;
    } else if (*p == '+') {
      p++;
    }
    /* The exponent saturates rather than wraps: "1e4294967297" must not
     * read as 1e1. Anything past 308 is clamped anyway. */
    zuint32 expon = 0;
    for (; zz_string_is_digit(*p); p++) {
      zuint32 digit = static_cast<zuint32>(*p - '0');
      expon = expon > (UINT32_MAX - digit) / 10 ? UINT32_MAX : expon * 10 + digit;
    }
    if (expon > 308)
      expon = 308;
    // Large steps keep the multiplications few: 308 takes six of 1e50 and one of 1e8.
    for (; expon >= 50; expon -= 50)
      scale *= 1e50;
    for (; expon >= 8; expon -= 8)
      scale *= 1e8;
    for (; expon != 0; expon--)
      scale *= 10.0;
  }

  z_free(trimmed);
  return (negative_exponent ? value / scale : value * scale) * sign;
}

} /* extern "C" */
