// SPDX-License-Identifier: MIT
/*
 * src/zinifile.cpp: the INI reader: one pass over the file with fgets into
 * lists of sections and parameters, then queries by linear search.
 *
 * A parse either reads the whole file or fails and keeps nothing: a read
 * error and a failed allocation end it, free what it had read and leave the
 * object unparsed, so that a caller never takes part of a file for all of
 * it.
 *
 * Both lists are built by prepending, so they hold sections and parameters
 * in the reverse order of the file: the first section of a name that a
 * search meets is the one that comes last in the file, and the first
 * parameter of a key is its last occurrence. The listing functions prepend
 * again and so give the file's order back.
 */
#include <zcore/zinifile.h>

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <zcore/zmem.h>
#include <zcore/zstring.h>

#include "zdiag.h"
#include "zerror-private.h"
#include "zinifile-private.h"

struct ZIniParameter {
  char *name;
  char *value;
};

struct ZIniSection {
  char *name;
  ZList *keys; /* of ZIniParameter, last in the file first */
};

struct ZIniFile_ {
  char *path;
  ZList *sections; /* of ZIniSection, last in the file first */
  zboolean is_parsed;
};

static inline bool zz_ini_file_is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

/* ---- Scanning one line ------------------------------------------------- */

/* The three parameter formats of the reader, tried in order, are
 *   "%[^=] = \"%[^\"]\""   "%[^=] = '%[^']'"   "%[^=] = %[^;#]"
 * They share their start: the key is everything before the first '=' and
 * must not be empty, then white space (any amount, none included) is
 * skipped. What follows decides: a double quote tries the first format, a
 * single quote the second, and whatever the quoted formats do not take goes
 * to the third, which takes everything up to ';', '#' or the end. A quoted
 * value needs one character at least but no closing quote: sscanf counts
 * the field as soon as it is stored. */
zboolean zz_ini_file_scan_parameter(const char *line, ZIniSpan *key, ZIniSpan *value) noexcept {
  const char *eq = strchr(line, '=');
  if (eq == NULL || eq == line)
    return FALSE;
  const char *p = eq + 1;
  while (zz_ini_file_is_space(*p))
    p++;
  key->start = line;
  key->len = static_cast<size_t>(eq - line);
  if (*p == '"' || *p == '\'') {
    const char quote[2] = {*p, '\0'};
    size_t n = strcspn(p + 1, quote);
    if (n > 0) {
      value->start = p + 1;
      value->len = n;
      return TRUE;
    }
  }
  size_t n = strcspn(p, ";#");
  if (n == 0)
    return FALSE;
  value->start = p;
  value->len = n;
  return TRUE;
}

/* "[%[^]]" yields a field when the character after the '[' is neither ']'
 * nor the end; the field then runs to the first ']'. The line ends with
 * ']', so there is one. */
zboolean zz_ini_file_scan_section(const char *line, size_t len, ZIniSpan *name) noexcept {
  if (len < 2 || line[0] != '[' || line[len - 1] != ']' || line[1] == ']')
    return FALSE;
  name->start = line + 1;
  name->len = strcspn(line + 1, "]");
  return TRUE;
}

/* Byte-order marks are looked for at the start of every line, not only the
 * first: a file glued together from several keeps its marks inside. The
 * buffer is zeroed before each read, so the four bytes looked at are always
 * there. */
static size_t zz_ini_file_bom_length(const unsigned char *buf) noexcept {
  if (buf[0] == 0xEF && buf[1] == 0xBB && buf[2] == 0xBF)
    return 3;
  if ((buf[0] == 0xFE && buf[1] == 0xFF) || (buf[0] == 0xFF && buf[1] == 0xFE))
    return 2;
  if (buf[0] == 0x00 && buf[1] == 0x00 && buf[2] == 0xFE && buf[3] == 0xFF)
    return 4;
  return 0;
}

/* Trims a span as z_strchomp trims a text, white space at both ends. */
static ZIniSpan zz_ini_file_trim(ZIniSpan span) noexcept {
  while (span.len > 0 && zz_ini_file_is_space(span.start[0])) {
    span.start++;
    span.len--;
  }
  while (span.len > 0 && zz_ini_file_is_space(span.start[span.len - 1]))
    span.len--;
  return span;
}

/* ---- Sections and parameters ------------------------------------------- */

/* A parameter is one block: the record, then its name and its value. A
 * file holds thousands of them, and one allocation instead of three makes
 * up most of the parse's time saved. */
static ZIniParameter *zz_ini_file_parameter_new(const char *name, const char *val) noexcept {
  size_t name_size = strlen(name) + 1, value_size = strlen(val) + 1;
  char *block = static_cast<char *>(z_malloc(static_cast<zsize>(sizeof(ZIniParameter) + name_size + value_size)));
  if (block == NULL)
    return NULL;
  ZIniParameter *param = reinterpret_cast<ZIniParameter *>(block);
  param->name = block + sizeof(ZIniParameter);
  param->value = param->name + name_size;
  memcpy(param->name, name, name_size);
  memcpy(param->value, val, value_size);
  return param;
}

static void zz_ini_file_parameter_free(ZIniParameter *param) noexcept { z_free(param); }

/* A section likewise: the record, then its name. */
static ZIniSection *zz_ini_file_section_new(const char *name) noexcept {
  size_t name_size = strlen(name) + 1;
  char *block = static_cast<char *>(z_malloc(static_cast<zsize>(sizeof(ZIniSection) + name_size)));
  if (block == NULL)
    return NULL;
  ZIniSection *section = reinterpret_cast<ZIniSection *>(block);
  section->name = block + sizeof(ZIniSection);
  section->keys = NULL;
  memcpy(section->name, name, name_size);
  return section;
}

static void zz_ini_file_section_free(ZIniSection *section) noexcept {
  if (section == NULL)
    return;
  for (ZList *l = section->keys; l != NULL; l = l->next)
    zz_ini_file_parameter_free(static_cast<ZIniParameter *>(l->data));
  z_list_free(section->keys);
  z_free(section);
}

/* A prepend that fails returns the list it was given; a successful one
 * returns a new node, never the old first one. */
static bool zz_ini_file_prepend(ZList **list, zpointer data) noexcept {
  ZList *old = *list;
  *list = z_list_prepend(old, data);
  return *list != old;
}

/* A section that got no parameter leaves no trace. FALSE when the section
 * could not be kept for want of memory (it is freed then). */
static bool zz_ini_file_finish_section(ZIniFile *file, ZIniSection *section) noexcept {
  if (section == NULL)
    return true;
  if (section->keys != NULL && zz_ini_file_prepend(&file->sections, section))
    return true;
  bool kept_nothing = section->keys == NULL;
  zz_ini_file_section_free(section);
  return kept_nothing;
}

static void zz_ini_file_free_sections(ZIniFile *file) noexcept {
  for (ZList *l = file->sections; l != NULL; l = l->next)
    zz_ini_file_section_free(static_cast<ZIniSection *>(l->data));
  z_list_free(file->sections);
  file->sections = NULL;
}

/* ---- Parsing ----------------------------------------------------------- */

/* Handles one line as fgets delivered it. Trimming and the scans work in
 * the line buffer itself, which is cleared after every line anyway: a
 * trimmed name, key or value is cut off with a zero where it ends. The cut
 * after a key lands on or before its '=', and the value starts after the
 * '=', so neither cut shortens the other text. FALSE when memory ran out
 * for a section or a parameter. */
static bool zz_ini_file_parse_line(ZIniFile *file, ZIniSection **current, char *buf) noexcept {
  char *text = buf + zz_ini_file_bom_length(reinterpret_cast<const unsigned char *>(buf));
  ZIniSpan line = zz_ini_file_trim({text, strlen(text)});
  char *start = const_cast<char *>(line.start);
  start[line.len] = '\0';

  ZIniSpan name;
  if (zz_ini_file_scan_section(start, line.len, &name)) {
    name = zz_ini_file_trim(name);
    const_cast<char *>(name.start)[name.len] = '\0';
    ZIniSection *finished = *current;
    *current = NULL;
    if (!zz_ini_file_finish_section(file, finished))
      return false;
    *current = zz_ini_file_section_new(name.start);
    return *current != NULL;
  }

  ZIniSpan key, value;
  if (!zz_ini_file_scan_parameter(start, &key, &value))
    return true;
  key = zz_ini_file_trim(key);
  value = zz_ini_file_trim(value);
  const_cast<char *>(key.start)[key.len] = '\0';
  const_cast<char *>(value.start)[value.len] = '\0';
  /* Two quotes and nothing between them are how an empty value is
   * written: the quoted formats need a character, so the third one took
   * them. */
  const char *val = value.start;
  if (strcmp(val, "\"\"") == 0 || strcmp(val, "''") == 0)
    val = "";
  if (*current == NULL)
    return true;
  ZIniParameter *param = zz_ini_file_parameter_new(key.start, val);
  if (param == NULL)
    return false;
  if (zz_ini_file_prepend(&(*current)->keys, param))
    return true;
  zz_ini_file_parameter_free(param);
  return false;
}

/* How many bytes the read that filled buf (zeroed before it) stored when
 * it took its line to the end, the line feed included; 0 when it did not,
 * because the line goes on past the buffer or the file ends without a line
 * feed. A zero byte in the line hides the rest from strlen, but not from
 * memchr: the only line feed a read can store is its last byte. */
static size_t zz_ini_file_line_length(const char *buf) noexcept {
  size_t len = strlen(buf);
  if (len > 0 && buf[len - 1] == '\n')
    return len;
  const void *lf = memchr(buf + len, '\n', Z_INI_FILE_LINE_SIZE - 1 - len);
  return lf == NULL ? 0 : static_cast<size_t>(static_cast<const char *>(lf) - buf) + 1;
}

/* Reads past the rest of a line that did not fit the buffer. FALSE at the
 * end of the file or on a read error. */
static bool zz_ini_file_skip_rest_of_line(FILE *fp) noexcept {
  int c;
  do
    c = getc(fp);
  while (c != EOF && c != '\n');
  return c != EOF;
}

/* The lines of the file into file->sections. A line holds at most 1024
 * characters: the rest of a longer one is skipped, never read as a line of
 * its own, so that the tail of a long comment or value cannot pass for a
 * parameter or a header. FALSE with error set when memory ran out or the
 * file could not be read; what was read is then still in file->sections,
 * for the caller to free. */
static bool zz_ini_file_read(ZIniFile *file, FILE *fp, ZError **error) noexcept {
  /* The buffer is all zeros before every read, so that a short line with
   * zero bytes in it never shows the bytes of an earlier one to the
   * byte-order-mark test or to the search for its line feed. Only what a
   * read stored needs clearing after it (the parse writes zeros inside that
   * and nowhere else); that is known for a whole line, and the rare read
   * that is not one clears all of the buffer. */
  char buf[Z_INI_FILE_LINE_SIZE];
  ZIniSection *current = NULL;
  memset(buf, 0, sizeof buf);
  for (;;) {
    /* Cleared for each read, so that what a failed read leaves is its own
     * number and not one that an allocation left. */
    errno = 0;
    if (fgets(buf, sizeof buf, fp) == NULL)
      break;
    const size_t stored = zz_ini_file_line_length(buf);
    if (!zz_ini_file_parse_line(file, &current, buf)) {
      zz_ini_file_section_free(current);
      z_error_set_error_p(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory");
      return false;
    }
    if (stored != 0) {
      memset(buf, 0, stored);
      continue;
    }
    memset(buf, 0, sizeof buf);
    errno = 0;
    if (!zz_ini_file_skip_rest_of_line(fp))
      break;
  }
  /* fgets ends the loop at the end of the file and on a read error alike;
   * only the stream's error flag tells them apart. The number is the one
   * the failed read left, or EIO when the stream set none. */
  if (ferror(fp)) {
    const zint32 n = errno != 0 ? errno : EIO;
    zz_ini_file_section_free(current);
    z_error_set_error_p(error, z_error_get_io_from_system(n), n, "Failed to read file");
    return false;
  }
  if (!zz_ini_file_finish_section(file, current)) {
    z_error_set_error_p(error, Z_ERROR_IO_NO_RESOURCES, 0, "Failed to allocate memory");
    return false;
  }
  return true;
}

/* fopen gives a stream for a directory here, where other platforms refuse
 * it; every read of it would then fail and the read failure would pass for
 * an empty file. A directory is refused at the open instead. */
static FILE *zz_ini_file_open(const char *path) noexcept {
  FILE *fp = fopen(path, "r");
  if (fp == NULL)
    return NULL;
  struct stat st;
  if (fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(fp);
    errno = EISDIR;
    return NULL;
  }
  return fp;
}

/* ---- Lookups ----------------------------------------------------------- */

static const ZIniSection *zz_ini_file_find_section(const ZIniFile *file, const char *section) noexcept {
  if (file == NULL || !file->is_parsed || section == NULL)
    return NULL;
  for (const ZList *l = file->sections; l != NULL; l = l->next) {
    const ZIniSection *s = static_cast<const ZIniSection *>(l->data);
    if (strcmp(s->name, section) == 0)
      return s;
  }
  return NULL;
}

/* The stored value, still the file's; the getters that only read it need
 * no copy. */
static const char *zz_ini_file_find_value(const ZIniFile *file, const char *section, const char *key) noexcept {
  if (key == NULL)
    return NULL;
  const ZIniSection *s = zz_ini_file_find_section(file, section);
  if (s == NULL)
    return NULL;
  for (const ZList *l = s->keys; l != NULL; l = l->next) {
    const ZIniParameter *param = static_cast<const ZIniParameter *>(l->data);
    if (strcmp(param->name, key) == 0)
      return param->value;
  }
  return NULL;
}

/* atoi's reading, leading white space, an optional sign and decimal digits
 * with the rest ignored ("12abc" is 12, text that is no number 0), but
 * saturated at the ends of the 32-bit range as strtol saturates at the ends
 * of its own, where atoi wraps: "4294967376" would read 80. */
static zint32 zz_ini_file_to_int(const char *text) noexcept {
  const int saved = errno;
  const long long n = strtoll(text, NULL, 10);
  errno = saved;
  if (n > INT32_MAX)
    return INT32_MAX;
  if (n < INT32_MIN)
    return INT32_MIN;
  return static_cast<zint32>(n);
}

/* Prepends a copy of text; the copy is dropped when memory runs out. */
static void zz_ini_file_prepend_copy(ZList **list, const char *text, size_t len) noexcept {
  char *copy = static_cast<char *>(z_malloc(static_cast<zsize>(len + 1)));
  if (copy == NULL)
    return;
  memcpy(copy, text, len);
  copy[len] = '\0';
  if (!zz_ini_file_prepend(list, copy))
    z_free(copy);
}

extern "C" {

Z_API ZIniFile *z_ini_file_new(const char *path) noexcept {
  if (path == NULL)
    return NULL;
  ZIniFile *file = static_cast<ZIniFile *>(z_malloc0(sizeof(ZIniFile)));
  if (file == NULL)
    return NULL;
  file->path = z_strdup(path);
  if (file->path == NULL) {
    z_free(file);
    return NULL;
  }
  return file;
}

Z_API void z_ini_file_free(ZIniFile *file) noexcept {
  if (file == NULL)
    return;
  zz_ini_file_free_sections(file);
  z_free(file->path);
  z_free(file);
}

Z_API zboolean z_ini_file_parse(ZIniFile *file, ZError **error) noexcept {
  if (file == NULL) {
    z_error_set_error_p(error, Z_ERROR_IO_INVALID_ARGUMENT, 0, "Invalid input argument");
    return FALSE;
  }
  if (file->is_parsed)
    return TRUE;

  FILE *fp = zz_ini_file_open(file->path);
  if (fp == NULL) {
    z_error_set_error_p(error, z_error_get_last_io(), z_error_get_last_system(), "Failed to open file for reading");
    return FALSE;
  }

  const bool read = zz_ini_file_read(file, fp, error);
  if (fclose(fp) != 0)
    z_diag_warning("ZIniFile::z_ini_file_parse: fclose() failed");
  if (!read) {
    zz_ini_file_free_sections(file);
    return FALSE;
  }
  file->is_parsed = TRUE;
  return TRUE;
}

Z_API zboolean z_ini_file_is_parsed(const ZIniFile *file) noexcept {
  return file != NULL && file->is_parsed ? TRUE : FALSE;
}

Z_API ZList *z_ini_file_sections(const ZIniFile *file) noexcept {
  if (file == NULL || !file->is_parsed)
    return NULL;
  ZList *names = NULL;
  for (const ZList *l = file->sections; l != NULL; l = l->next) {
    const char *name = static_cast<const ZIniSection *>(l->data)->name;
    zz_ini_file_prepend_copy(&names, name, strlen(name));
  }
  return names;
}

Z_API ZList *z_ini_file_keys(const ZIniFile *file, const char *section) noexcept {
  const ZIniSection *s = zz_ini_file_find_section(file, section);
  if (s == NULL)
    return NULL;
  ZList *keys = NULL;
  for (const ZList *l = s->keys; l != NULL; l = l->next) {
    const char *name = static_cast<const ZIniParameter *>(l->data)->name;
    zz_ini_file_prepend_copy(&keys, name, strlen(name));
  }
  return keys;
}

Z_API zboolean z_ini_file_is_key_exists(const ZIniFile *file, const char *section, const char *key) noexcept {
  return zz_ini_file_find_value(file, section, key) != NULL ? TRUE : FALSE;
}

Z_API char *z_ini_file_parameter_string(const ZIniFile *file, const char *section, const char *key,
                                        const char *default_val) noexcept {
  const char *value = zz_ini_file_find_value(file, section, key);
  return z_strdup(value != NULL ? value : default_val);
}

Z_API zint32 z_ini_file_parameter_int(const ZIniFile *file, const char *section, const char *key,
                                      zint32 default_val) noexcept {
  const char *value = zz_ini_file_find_value(file, section, key);
  return value == NULL ? default_val : zz_ini_file_to_int(value);
}

Z_API double z_ini_file_parameter_double(const ZIniFile *file, const char *section, const char *key,
                                         double default_val) noexcept {
  const char *value = zz_ini_file_find_value(file, section, key);
  return value == NULL ? default_val : z_strtod(value);
}

Z_API zboolean z_ini_file_parameter_boolean(const ZIniFile *file, const char *section, const char *key,
                                            zboolean default_val) noexcept {
  const char *value = zz_ini_file_find_value(file, section, key);
  if (value == NULL)
    return default_val;
  if (strcmp(value, "true") == 0 || strcmp(value, "TRUE") == 0)
    return TRUE;
  if (strcmp(value, "false") == 0 || strcmp(value, "FALSE") == 0)
    return FALSE;
  return zz_ini_file_to_int(value) > 0 ? TRUE : FALSE;
}

Z_API ZList *z_ini_file_parameter_list(const ZIniFile *file, const char *section, const char *key) noexcept {
  const char *value = zz_ini_file_find_value(file, section, key);
  if (value == NULL)
    return NULL;
  size_t len = strlen(value);
  if (len <= 2 || value[0] != '{' || value[len - 1] != '}')
    return NULL;
  /* Words are collected in reverse and turned round at the end. */
  ZList *words = NULL;
  const char *word = value + 1;
  const char *p = word;
  for (; *p != '\0' && *p != '}'; p++) {
    if (!zz_ini_file_is_space(*p))
      continue;
    if (p > word)
      zz_ini_file_prepend_copy(&words, word, static_cast<size_t>(p - word));
    word = p + 1;
  }
  if (p > word)
    zz_ini_file_prepend_copy(&words, word, static_cast<size_t>(p - word));
  return z_list_reverse(words);
}

} /* extern "C" */
