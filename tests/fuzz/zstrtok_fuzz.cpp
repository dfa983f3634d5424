// SPDX-License-Identifier: MIT
/*
 * tests/fuzz/zstrtok_fuzz.cpp: z_strtok against strtok_r, and z_strchomp
 * against a plain trim. The first byte gives the number of delimiters
 * (0 to 7) that follow; the rest is the text.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zcore/zcore.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  z_core_init();
  return 0;
}

/* The text without leading and trailing white space of the C locale. */
static std::string zz_trim(const std::string &text) {
  size_t start = 0, end = text.size();
  while (start < end && isspace(static_cast<unsigned char>(text[start])))
    start++;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1])))
    end--;
  return text.substr(start, end - start);
}

static void zz_check_chomp(const std::string &text) {
  char *ours = z_strchomp(text.c_str());
  if (ours == NULL || zz_trim(text) != ours)
    abort();
  z_free(ours);
}

static void zz_check_tokens(const std::string &text, const std::string &delims) {
  std::string a = text, b = text;
  char *state_a = NULL, *state_b = NULL;
  char *ta = z_strtok(&a[0], delims.c_str(), &state_a);
  char *tb = strtok_r(&b[0], delims.c_str(), &state_b);
  for (int round = 0; round < 4096; round++) {
    if ((ta == NULL) != (tb == NULL))
      abort();
    if (ta == NULL)
      break;
    if (ta - &a[0] != tb - &b[0] || strcmp(ta, tb) != 0)
      abort();
    ta = z_strtok(NULL, delims.c_str(), &state_a);
    tb = strtok_r(NULL, delims.c_str(), &state_b);
  }
  if (a != b)
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  size_t n_delims = data[0] % 8;
  if (size < 1 + n_delims)
    return 0;
  std::string delims(reinterpret_cast<const char *>(data + 1), n_delims);
  delims = delims.substr(0, delims.find('\0'));
  std::string text(reinterpret_cast<const char *>(data + 1 + n_delims), size - 1 - n_delims);
  text = text.substr(0, text.find('\0'));
  zz_check_chomp(text);
  zz_check_tokens(text, delims);
  /* Without delimiters or state nothing is tokenized. */
  std::string copy = text;
  char *state = NULL;
  if (z_strtok(&copy[0], NULL, &state) != &copy[0] || z_strtok(&copy[0], delims.c_str(), NULL) != &copy[0] ||
      copy != text)
    abort();
  return 0;
}
