// SPDX-License-Identifier: MIT
/*
 * tests/fuzz/zstrtod_fuzz.cpp: z_strtod against the runtime's strtod in the
 * C locale. Every input is parsed; plain decimal texts (spaces, sign, up to
 * 17 digits before and after the point, an exponent that keeps the value a
 * normal double) must agree to within a few units in the last place, since
 * z_strtod sums digits in double arithmetic rather than rounding once.
 */
#include <ctype.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zcore/zcore.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setlocale(LC_ALL, "C");
  z_core_init();
  return 0;
}

/* Whether text is [spaces][sign]digits[.digits][e[sign]digits][spaces] with
 * at most 17 digits on either side of the point and the decimal exponent of
 * the value within the normal range. */
static bool zz_plain_decimal(const std::string &text) {
  size_t i = 0, n = text.size();
  auto spaces = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
      i++;
  };
  auto digits = [&](size_t *count) {
    size_t start = i;
    while (i < n && isdigit(static_cast<unsigned char>(text[i])))
      i++;
    *count = i - start;
  };
  spaces();
  if (i < n && (text[i] == '+' || text[i] == '-'))
    i++;
  size_t int_digits = 0, frac_digits = 0, exp_digits = 0;
  digits(&int_digits);
  if (i < n && text[i] == '.') {
    i++;
    digits(&frac_digits);
  }
  if (int_digits + frac_digits == 0 || int_digits > 17 || frac_digits > 17)
    return false;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    i++;
    bool negative = i < n && text[i] == '-';
    if (i < n && (text[i] == '+' || text[i] == '-'))
      i++;
    size_t start = i;
    digits(&exp_digits);
    if (exp_digits == 0 || exp_digits > 3)
      return false;
    exponent = strtol(text.c_str() + start, nullptr, 10) * (negative ? -1 : 1);
  }
  spaces();
  /* 17 digits on each side move the value's magnitude by at most 17
   * places either way. */
  return i == n && exponent > -280 && exponent < 280;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  double ours = z_strtod(text.c_str());
  if (!zz_plain_decimal(text))
    return 0;
  double theirs = strtod(text.c_str(), nullptr);
  if (ours == theirs)
    return 0;
  double scale = fabs(theirs) > fabs(ours) ? fabs(theirs) : fabs(ours);
  if (fabs(ours - theirs) > scale * 64 * 2.220446049250313e-16)
    abort();
  return 0;
}
