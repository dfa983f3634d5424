/* SPDX-License-Identifier: MIT */
/*
 * tests/support/ztest-digest.h: what the digest test programs share:
 * messages as byte vectors, hexadecimal text, random messages and random
 * piece sizes, and the rhash command as the oracle for GOST R 34.11-94.
 */
#ifndef ZCORE_TESTS_ZTEST_DIGEST_H
#define ZCORE_TESTS_ZTEST_DIGEST_H

#include <gtest/gtest.h>
#include <zcore/ztypes.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<zuint8>;

inline std::string to_hex(const zuint8 *data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < len; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

inline Bytes random_bytes(std::mt19937 &rng, size_t len) {
  Bytes out(len);
  for (zuint8 &b : out)
    b = static_cast<zuint8>(rng());
  return out;
}

/* Random piece sizes from 1 to max_piece, summing to total. */
inline std::vector<size_t> random_pieces(std::mt19937 &rng, size_t total, size_t max_piece) {
  std::vector<size_t> pieces;
  std::uniform_int_distribution<size_t> dist(1, max_piece);
  for (size_t at = 0; at < total;) {
    size_t piece = std::min(dist(rng), total - at);
    pieces.push_back(piece);
    at += piece;
  }
  return pieces;
}

/* rhash's GOST R 34.11-94 (CryptoPro) digests of a batch of messages: one
 * file each, one run of the command over all of them, one line of hex per
 * file. ZTEST_RHASH_PROGRAM is the command's path. */
inline std::vector<std::string> ztest_rhash_gost_hex(const std::vector<Bytes> &msgs) {
  std::vector<std::string> out;
  char dir[] = "/tmp/zcore_rhash.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return std::vector<std::string>(msgs.size());
  }
  std::string command = std::string(ZTEST_RHASH_PROGRAM) + " --printf='%{gost94-cryptopro}\\n'";
  std::vector<std::string> files;
  for (size_t i = 0; i < msgs.size(); i++) {
    files.push_back(std::string(dir) + "/m" + std::to_string(i));
    FILE *f = fopen(files.back().c_str(), "wb");
    if (f == nullptr) {
      ADD_FAILURE() << "cannot write " << files.back();
      break;
    }
    if (!msgs[i].empty())
      EXPECT_EQ(fwrite(msgs[i].data(), 1, msgs[i].size(), f), msgs[i].size());
    fclose(f);
    command += " " + files.back();
  }
  FILE *p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  char line[256];
  while (p != nullptr && fgets(line, sizeof(line), p) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    out.push_back(text);
  }
  if (p != nullptr)
    EXPECT_EQ(pclose(p), 0);
  for (const std::string &file : files)
    unlink(file.c_str());
  rmdir(dir);
  EXPECT_EQ(out.size(), msgs.size());
  out.resize(msgs.size());
  return out;
}

#endif /* ZCORE_TESTS_ZTEST_DIGEST_H */
