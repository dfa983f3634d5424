// SPDX-License-Identifier: MIT
// tests/fuzz/zinifile_fuzz.cpp: the INI reader on arbitrary bytes. Each
// input becomes a file (an anonymous memory file reached by its /proc
// path), which is parsed and queried through every getter. Every line's
// first 1024 bytes (what the reader reads of it) go through the line
// scanner and the sscanf formats the scanner stands in for, which must
// agree; and what the parsed file shows through its queries must be what
// the reference reader of the tests reads from the same bytes, integers
// included.
#include <zcore/zcore.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <string>

#include "../../src/zinifile-private.h"
#include "../support/ztest-ini-reference.h"

namespace {

// Aborts unless the scanner gives what the three formats give.
void check_scanner(const char *line) {
  char key[Z_INI_FILE_LINE_SIZE], value[Z_INI_FILE_LINE_SIZE];
  static const char *const formats[] = {"%[^=] = \"%[^\"]\"", "%[^=] = '%[^']'", "%[^=] = %[^;#]"};
  bool matched = false;
  for (const char *format : formats)
    if (sscanf(line, format, key, value) == 2) {
      matched = true;
      break;
    }
  ZIniSpan k, v;
  bool scanned = zz_ini_file_scan_parameter(line, &k, &v);
  if (scanned != matched)
    abort();
  if (matched && (k.len != strlen(key) || memcmp(k.start, key, k.len) != 0 || v.len != strlen(value) ||
                  memcmp(v.start, value, v.len) != 0))
    abort();

  size_t len = strlen(line);
  matched = len > 0 && line[0] == '[' && line[len - 1] == ']' && sscanf(line, "[%[^]]", key) == 1;
  ZIniSpan name;
  scanned = zz_ini_file_scan_section(line, len, &name);
  if (scanned != matched)
    abort();
  if (matched && (name.len != strlen(key) || memcmp(name.start, key, name.len) != 0))
    abort();
}

// Every parameter's integer and boolean as the rules read them: the last
// value of the key in the last section of the name.
void check_integers(const ZIniFile *file, const std::vector<ztest_ini::RefSection> &ref) {
  std::map<std::string, const ztest_ini::RefSection *> last;
  for (const ztest_ini::RefSection &s : ref)
    last[s.name] = &s;
  for (const auto &named : last) {
    std::map<std::string, std::string> values;
    for (const auto &kv : named.second->keys)
      values[kv.first] = kv.second;
    for (const auto &kv : values) {
      const zint32 n = ztest_ini::ref_int(kv.second);
      if (z_ini_file_parameter_int(file, named.first.c_str(), kv.first.c_str(), 0) != n)
        abort();
      zboolean b = n > 0 ? TRUE : FALSE;
      if (kv.second == "true" || kv.second == "TRUE")
        b = TRUE;
      else if (kv.second == "false" || kv.second == "FALSE")
        b = FALSE;
      if (z_ini_file_parameter_boolean(file, named.first.c_str(), kv.first.c_str(), !b) != b)
        abort();
    }
  }
}

void free_strings(ZList *list) {
  for (ZList *l = list; l != NULL; l = l->next)
    z_free(l->data);
  z_list_free(list);
}

void query(const ZIniFile *file, const char *section, const char *key) {
  char *s = z_ini_file_parameter_string(file, section, key, "default");
  z_free(s);
  (void)z_ini_file_parameter_int(file, section, key, 0);
  (void)z_ini_file_parameter_double(file, section, key, 0.0);
  (void)z_ini_file_parameter_boolean(file, section, key, FALSE);
  (void)z_ini_file_is_key_exists(file, section, key);
  free_strings(z_ini_file_parameter_list(file, section, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialised = [] {
    z_core_init();
    return true;
  }();
  (void)initialised;

  // What the reader reads of each line: up to its line feed, 1024 bytes at
  // most (the rest of a longer line is skipped), ending at its first zero
  // byte.
  char piece[Z_INI_FILE_LINE_SIZE];
  for (size_t pos = 0; pos < size;) {
    const void *lf = memchr(data + pos, '\n', size - pos);
    const size_t end = lf == NULL ? size : static_cast<size_t>(static_cast<const uint8_t *>(lf) - data) + 1;
    const size_t n = end - pos < 1024 ? end - pos : 1024;
    memcpy(piece, data + pos, n);
    piece[n] = '\0';
    check_scanner(piece);
    pos = end;
  }

  int fd = memfd_create("zinifile-fuzz", 0);
  if (fd < 0)
    return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

  ZIniFile *file = z_ini_file_new(path);
  if (file != NULL && z_ini_file_parse(file, NULL)) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::vector<ztest_ini::RefSection> ref = ztest_ini::ref_read(bytes);
    if (ztest_ini::dump(file) != ztest_ini::ref_dump(ref))
      abort();
    check_integers(file, ref);
    ZList *sections = z_ini_file_sections(file);
    int n_sections = 0;
    for (ZList *s = sections; s != NULL && n_sections < 8; s = s->next, n_sections++) {
      const char *section = static_cast<const char *>(s->data);
      ZList *keys = z_ini_file_keys(file, section);
      int n_keys = 0;
      for (ZList *k = keys; k != NULL && n_keys < 8; k = k->next, n_keys++)
        query(file, section, static_cast<const char *>(k->data));
      query(file, section, "k");
      free_strings(keys);
    }
    free_strings(sections);
    query(file, "s", "k");
  }
  z_ini_file_free(file);
  close(fd);
  return 0;
}
