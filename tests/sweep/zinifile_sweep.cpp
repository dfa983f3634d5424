// SPDX-License-Identifier: MIT
/*
 * tests/sweep/zinifile_sweep.cpp: the INI reader's workload for the
 * allocation-failure sweep. A parse that memory ran out in fails, says so
 * and keeps nothing; one that succeeds kept all of the file. The list
 * queries lose the names they could not copy and nothing else, in the
 * file's order.
 */
#include <string.h>

#include <string>
#include <vector>

#include "zsweep-support.h"
#include "zsweep.h"

static const char zz_ini_text[] =
    "; a comment\n"
    "[first]\n"
    "a = 1\n"
    "b = \"two words\"\n"
    "list = {x y z}\n"
    "a = 3\n"
    "[empty]\n"
    "[second]\n"
    "flag = true\n"
    "pi = 3.5\n";

/* Takes a list of names, freeing it; the names in order. */
static std::vector<std::string> zz_ini_take(ZList *list) {
  std::vector<std::string> names;
  for (ZList *l = list; l != NULL; l = l->next) {
    names.push_back(static_cast<const char *>(l->data));
    z_free(l->data);
  }
  z_list_free(list);
  return names;
}

/* Whether got is want with some items left out. */
static bool zz_ini_is_subsequence(const std::vector<std::string> &got, const std::vector<std::string> &want) {
  size_t i = 0;
  for (const std::string &w : want)
    if (i < got.size() && got[i] == w)
      i++;
  return i == got.size();
}

/* A list query: the whole list unless memory ran out while it was made,
 * and in any case the wanted items in their order with some left out. */
static void zz_ini_check_list(ZSweepRun &run, const char *what, ZList *list, const std::vector<std::string> &want) {
  std::vector<std::string> got = zz_ini_take(list);
  run.op(what, got == want);
  run.check(zz_ini_is_subsequence(got, want), what);
}

ZSWEEP_WORKLOAD(ini_file) {
  ZSweepTempDir dir;
  run.check(!dir.path().empty() && dir.write_file("a.ini", zz_ini_text), "the INI file could not be written");
  if (dir.path().empty())
    return;

  /* A file that is not there: the parse fails and says so. */
  ZIniFile *missing = z_ini_file_new((dir / "missing.ini").c_str());
  if (run.op("z_ini_file_new", missing != NULL)) {
    ZError *error = NULL;
    run.check(!z_ini_file_parse(missing, &error), "a missing file was parsed");
    /* A record whose message could not be copied comes without one. */
    const char *message = z_error_get_message(error);
    if (run.op("the error of z_ini_file_parse", message != NULL))
      run.check(strcmp(message, "Failed to open file for reading") == 0 &&
                    z_error_get_code(error) == Z_ERROR_IO_NOT_EXISTS,
                "z_ini_file_parse reported another error");
    z_error_free(error);
    run.check(!z_ini_file_is_parsed(missing), "a failed parse left the object parsed");
  }
  z_ini_file_free(missing);

  ZIniFile *file = z_ini_file_new((dir / "a.ini").c_str());
  if (!run.op("z_ini_file_new", file != NULL))
    return;
  ZError *error = NULL;
  if (!run.op("z_ini_file_parse", z_ini_file_parse(file, &error))) {
    /* The record of the failure is made after the refused allocation. */
    run.check(error != NULL && z_error_get_code(error) == Z_ERROR_IO_NO_RESOURCES &&
                  z_error_get_native_code(error) == 0,
              "a parse that memory ran out in did not say so");
    z_error_free(error);
    run.check(!z_ini_file_is_parsed(file), "a failed parse left the object parsed");
    run.check(z_ini_file_sections(file) == NULL && !z_ini_file_is_key_exists(file, "first", "a"),
              "a failed parse kept part of the file");
    z_ini_file_free(file);
    return;
  }
  run.check(error == NULL, "a successful parse filled the error");
  z_error_free(error);
  run.check(z_ini_file_is_parsed(file), "a successful parse left the object unparsed");

  zz_ini_check_list(run, "z_ini_file_sections", z_ini_file_sections(file), {"first", "second"});
  zz_ini_check_list(run, "z_ini_file_keys", z_ini_file_keys(file, "first"), {"a", "b", "list", "a"});
  zz_ini_check_list(run, "z_ini_file_parameter_list", z_ini_file_parameter_list(file, "first", "list"),
                    {"x", "y", "z"});

  char *text = z_ini_file_parameter_string(file, "first", "b", "none");
  if (run.op("z_ini_file_parameter_string", text != NULL))
    run.check(strcmp(text, "two words") == 0, "z_ini_file_parameter_string gave another text");
  z_free(text);
  /* The default comes back as a copy of its own. */
  text = z_ini_file_parameter_string(file, "first", "absent", "none");
  if (run.op("z_ini_file_parameter_string of a default", text != NULL))
    run.check(strcmp(text, "none") == 0, "the default came back as another text");
  z_free(text);

  run.check(z_ini_file_parameter_int(file, "first", "a", -1) == 3, "z_ini_file_parameter_int gave another value");
  run.check(z_ini_file_parameter_boolean(file, "second", "flag", FALSE), "z_ini_file_parameter_boolean lost the value");
  /* z_strtod reads a copy of the value, and gives 0.0 without one. */
  double pi = z_ini_file_parameter_double(file, "second", "pi", -1.0);
  if (!run.op("z_ini_file_parameter_double", pi == 3.5))
    run.check(pi == 0.0, "z_ini_file_parameter_double gave neither the value nor 0.0");
  run.check(!z_ini_file_is_key_exists(file, "empty", "a"), "a section without parameters has a key");
  z_ini_file_free(file);
}
