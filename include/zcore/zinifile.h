/* SPDX-License-Identifier: MIT */
/**
 * @file
 * include/zcore/zinifile.h: a reader of INI configuration files, which reads
 * a file of [sections] and key = value parameters once and answers queries.
 */
#ifndef ZCORE_ZINIFILE_H
#define ZCORE_ZINIFILE_H

#include <zcore/zerror.h>
#include <zcore/zlist.h>
#include <zcore/ztypes.h>

Z_BEGIN_DECLS

/** A file, unparsed until z_ini_file_parse has read it. Section and key
 * names are compared exactly, case included. Where a section name occurs
 * more than once, only the section that comes last in the file is searched;
 * where a key occurs more than once in a section, its last value counts.
 *
 * A line is read up to its first 1024 characters, and the rest of a longer
 * line is skipped: names and values stay at most 1024 characters long, as
 * the reader has always kept them, a line that fits reads as it always has,
 * and no tail of a long line is ever read as a line of its own (the end of
 * a long comment cannot become a parameter, nor the end of a long value a
 * section header). */
/** Thread safety: no lock; parse from one thread; once parsed, threads may
 * read the same file object together. */
typedef struct ZIniFile_ ZIniFile;

/** Returns a new unparsed object for path (which is copied, and not opened
 * yet), or NULL for NULL path or when memory runs out.
 * @param path the file's path
 * @return the new object, the caller's until z_ini_file_free, or NULL */
Z_API ZIniFile *z_ini_file_new(const char *path) Z_NOEXCEPT;

/** Frees the object with everything read; NULL is accepted.
 * @param file the object, or NULL */
Z_API void z_ini_file_free(ZIniFile *file) Z_NOEXCEPT;

/** Reads the file once. Returns TRUE on success and at once, reading
 * nothing, when the object is already parsed. Malformed lines are skipped
 * and are no error. Returns FALSE and fills error (when given):
 *  - for NULL file: Z_ERROR_IO_INVALID_ARGUMENT, "Invalid input argument";
 *  - when the file cannot be opened for reading: the code of the system's
 *    reason, its errno as native code, "Failed to open file for reading";
 *  - when a read fails: the code of the system's reason, its errno as
 *    native code, "Failed to read file";
 *  - when memory runs out for a section or a parameter:
 *    Z_ERROR_IO_NO_RESOURCES, native code 0, "Failed to allocate memory".
 * After a failed parse the object holds nothing of the file, whatever had
 * been read before the failure: it is unparsed, every query answers as for
 * a missing parameter, and it may be parsed again later.
 * @param file the object to parse
 * @param error where a failure is stored, or NULL
 * @retval TRUE the file is parsed
 * @retval FALSE it is not; *error holds Z_ERROR_IO_INVALID_ARGUMENT,
 *   Z_ERROR_IO_NO_RESOURCES, or the system's reason as ZError reads it
 *   (Z_ERROR_IO_NOT_EXISTS, Z_ERROR_IO_ACCESS_DENIED,
 *   Z_ERROR_IO_IS_DIRECTORY, for instance), as listed above */
Z_API zboolean z_ini_file_parse(ZIniFile *file, ZError **error) Z_NOEXCEPT;

/** Returns TRUE once the object has been parsed; FALSE for NULL.
 * @param file the object, or NULL
 * @retval TRUE it has been parsed
 * @retval FALSE it has not, or file is NULL */
Z_API zboolean z_ini_file_is_parsed(const ZIniFile *file) Z_NOEXCEPT;

/** Returns a new list of new copies of the section names, in file order
 * (sections without parameters left out); NULL for NULL or unparsed file or
 * a file without sections. The caller frees each name with z_free, then
 * the list with z_list_free. When memory runs out the list misses the
 * names that could not be copied; so do the lists of z_ini_file_keys and
 * z_ini_file_parameter_list.
 * @param file the parsed file
 * @return the caller's list of names, or NULL */
Z_API ZList *z_ini_file_sections(const ZIniFile *file) Z_NOEXCEPT;

/** Returns a new list of new copies of the section's keys, in file order, a
 * repeated key as often as it occurs; NULL for NULL arguments, an unparsed
 * file or an unknown section. Freed as z_ini_file_sections' result.
 * @param file the parsed file
 * @param section the section's name
 * @return the caller's list of keys, or NULL */
Z_API ZList *z_ini_file_keys(const ZIniFile *file, const char *section) Z_NOEXCEPT;

/** Returns TRUE when the section holds the key; FALSE otherwise, for NULL
 * arguments and for an unparsed file.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @retval TRUE the section holds the key
 * @retval FALSE it does not, or an argument is NULL, or file is unparsed */
Z_API zboolean z_ini_file_is_key_exists(const ZIniFile *file, const char *section, const char *key) Z_NOEXCEPT;

/** Returns a new copy of the value, or a new copy of default_val (NULL for
 * NULL) when the parameter is not found; the caller frees it with z_free.
 * NULL also when memory runs out.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @param default_val the text for a missing parameter, or NULL
 * @return the caller's copy, or NULL */
Z_API char *z_ini_file_parameter_string(const ZIniFile *file, const char *section, const char *key,
                                        const char *default_val) Z_NOEXCEPT;

/** Returns the value read as atoi reads it (leading white space, an
 * optional sign and decimal digits, the rest ignored: "12abc" gives 12 and
 * text that is no number 0), saturated to INT32_MIN..INT32_MAX as strtol
 * saturates ("99999999999" gives INT32_MAX); default_val when the parameter
 * is not found.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @param default_val the result for a missing parameter
 * @return the value, or default_val */
Z_API zint32 z_ini_file_parameter_int(const ZIniFile *file, const char *section, const char *key,
                                      zint32 default_val) Z_NOEXCEPT;

/** Returns the value as z_strtod reads it ('.' is the decimal point whatever
 * the locale), or default_val when the parameter is not found.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @param default_val the result for a missing parameter
 * @return the value, or default_val */
Z_API double z_ini_file_parameter_double(const ZIniFile *file, const char *section, const char *key,
                                         double default_val) Z_NOEXCEPT;

/** Returns TRUE for the values "true" and "TRUE", FALSE for "false" and
 * "FALSE", and for any other value TRUE exactly when its integer, read as
 * z_ini_file_parameter_int reads it, is greater than 0 (so "3000000000" is
 * TRUE); default_val when the parameter is not found.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @param default_val the result for a missing parameter
 * @return the value, or default_val */
Z_API zboolean z_ini_file_parameter_boolean(const ZIniFile *file, const char *section, const char *key,
                                            zboolean default_val) Z_NOEXCEPT;

/** Returns a new list of new strings, the white-space separated words of a
 * value written in braces ("{a b c}"; text after the first '}' is ignored,
 * commas are ordinary characters). NULL when the parameter is not found,
 * is not in braces or holds no word. Freed as z_ini_file_sections' result.
 * @param file the parsed file
 * @param section the section's name
 * @param key the key
 * @return the caller's list of words, or NULL */
Z_API ZList *z_ini_file_parameter_list(const ZIniFile *file, const char *section, const char *key) Z_NOEXCEPT;

Z_END_DECLS

#endif /* ZCORE_ZINIFILE_H */
