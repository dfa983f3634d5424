/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-ini-reference.h: a reference INI reader written from
 * the reading rules, over the sscanf formats that the reader's own scanner
 * stands in for, and a dump of what a parsed file shows through its
 * queries, shared by the INI reader's tests and its fuzzer.
 */
#ifndef ZCORE_TESTS_ZTEST_INI_REFERENCE_H
#define ZCORE_TESTS_ZTEST_INI_REFERENCE_H

#include <zcore/zcore.h>

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "zinifile-private.h"

namespace ztest_ini {

// ---- The sscanf formats, as the reference for the scanner and the reader.

struct Scan {
  bool ok = false;
  std::string key, value;
  bool operator==(const Scan &o) const { return ok == o.ok && key == o.key && value == o.value; }
};

inline std::ostream &operator<<(std::ostream &os, const Scan &s) {
  return os << (s.ok ? "scan(" : "no scan(") << '"' << s.key << "\", \"" << s.value << "\")";
}

inline Scan sscanf_parameter(const char *line) {
  char key[Z_INI_FILE_LINE_SIZE], value[Z_INI_FILE_LINE_SIZE];
  for (const char *format : {"%[^=] = \"%[^\"]\"", "%[^=] = '%[^']'", "%[^=] = %[^;#]"})
    if (sscanf(line, format, key, value) == 2)
      return {true, key, value};
  return {};
}

inline Scan sscanf_section(const char *line) {
  char name[Z_INI_FILE_LINE_SIZE];
  size_t len = strlen(line);
  if (len > 0 && line[0] == '[' && line[len - 1] == ']' && sscanf(line, "[%[^]]", name) == 1)
    return {true, name, ""};
  return {};
}

// ---- A reference reader, written from the reading rules.

struct RefSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};

inline std::string ref_trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b])))
    b++;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1])))
    e--;
  return s.substr(b, e - b);
}

// Sections in file order; empty ones are left out.
inline std::vector<RefSection> ref_read(const std::string &bytes) {
  std::vector<RefSection> out;
  bool have = false;
  RefSection cur;
  auto finish = [&] {
    if (have && !cur.keys.empty())
      out.push_back(cur);
    have = false;
  };
  size_t pos = 0;
  while (pos < bytes.size()) {
    // A line: its first 1024 bytes (with the line feed when it is among
    // them) into a zeroed buffer, the text ending at the first zero byte;
    // the rest of a longer line, through its line feed, is skipped.
    size_t end = bytes.find('\n', pos);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string buf = bytes.substr(pos, std::min<size_t>(end - pos, 1024));
    pos = end;
    buf.resize(1025, '\0');
    const unsigned char *u = reinterpret_cast<const unsigned char *>(buf.data());
    size_t skip = 0;
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
      skip = 3;
    else if ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE))
      skip = 2;
    else if (u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF)
      skip = 4;
    std::string line = ref_trim(std::string(buf.c_str() + skip));
    Scan s = sscanf_section(line.c_str());
    if (s.ok) {
      finish();
      cur = RefSection{ref_trim(s.key), {}};
      have = true;
      continue;
    }
    s = sscanf_parameter(line.c_str());
    if (!s.ok || !have)
      continue;
    std::string value = ref_trim(s.value);
    if (value == "\"\"" || value == "''")
      value.clear();
    cur.keys.emplace_back(ref_trim(s.key), value);
  }
  finish();
  return out;
}

// The whole content as the queries show it: every section name with each
// of its keys and the value that key's lookup gives.
inline std::string ref_dump(const std::vector<RefSection> &sections) {
  std::string out;
  for (const RefSection &s : sections) {
    const RefSection *last = nullptr;
    for (const RefSection &t : sections)
      if (t.name == s.name)
        last = &t;
    out += "[" + s.name + "]";
    for (const auto &kv : last->keys) {
      std::string value;
      for (const auto &other : last->keys)
        if (other.first == kv.first)
          value = other.second;
      out += " " + kv.first + "=" + value;
    }
    out += "\n";
  }
  return out;
}

inline std::vector<std::string> take_strings(ZList *list) {
  std::vector<std::string> out;
  for (ZList *l = list; l != nullptr; l = l->next) {
    out.emplace_back(static_cast<const char *>(l->data));
    z_free(l->data);
  }
  z_list_free(list);
  return out;
}

inline std::string dump(const ZIniFile *f) {
  std::string out;
  for (const std::string &name : take_strings(z_ini_file_sections(f))) {
    out += "[" + name + "]";
    for (const std::string &key : take_strings(z_ini_file_keys(f, name.c_str()))) {
      char *value = z_ini_file_parameter_string(f, name.c_str(), key.c_str(), nullptr);
      out += " " + key + "=" + (value != nullptr ? value : "(null)");
      z_free(value);
    }
    out += "\n";
  }
  return out;
}


// An integer value as the rules read it: atoi's prefix, saturated to the
// 32-bit range.
inline zint32 ref_int(const std::string &value) {
  const char *p = value.c_str();
  while (isspace(static_cast<unsigned char>(*p)))
    p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+')
    p++;
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    n = std::min(n * 10 + (*p - '0'), static_cast<long long>(INT32_MAX) + 1);
  n = negative ? -n : n;
  return static_cast<zint32>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

}  // namespace ztest_ini

#endif /* ZCORE_TESTS_ZTEST_INI_REFERENCE_H */
