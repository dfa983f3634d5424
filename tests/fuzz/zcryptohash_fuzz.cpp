// SPDX-License-Identifier: MIT
/*
 * tests/fuzz/zcryptohash_fuzz.cpp: every digest of a message fed in pieces
 * against the same message in one update, and against OpenSSL for the ten
 * algorithms it has. The first byte gives the number (0 to 15) of piece
 * lengths that follow; they are used in turn to cut the rest, the message.
 */
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <zcore/zcore.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  z_core_init();
  return 0;
}

static const EVP_MD *zz_openssl(int type) {
  switch (type) {
  case Z_CRYPTO_HASH_TYPE_MD5: return EVP_md5();
  case Z_CRYPTO_HASH_TYPE_SHA1: return EVP_sha1();
  case Z_CRYPTO_HASH_TYPE_SHA2_224: return EVP_sha224();
  case Z_CRYPTO_HASH_TYPE_SHA2_256: return EVP_sha256();
  case Z_CRYPTO_HASH_TYPE_SHA2_384: return EVP_sha384();
  case Z_CRYPTO_HASH_TYPE_SHA2_512: return EVP_sha512();
  case Z_CRYPTO_HASH_TYPE_SHA3_224: return EVP_sha3_224();
  case Z_CRYPTO_HASH_TYPE_SHA3_256: return EVP_sha3_256();
  case Z_CRYPTO_HASH_TYPE_SHA3_384: return EVP_sha3_384();
  case Z_CRYPTO_HASH_TYPE_SHA3_512: return EVP_sha3_512();
  default: return NULL;
  }
}

/* The raw digest of the object into out; returns its length. */
static zsize zz_digest(ZCryptoHash *hash, zuint8 *out) {
  zsize len = 64;
  z_crypto_hash_get_digest(hash, out, &len);
  if (len == 0 || static_cast<zssize>(len) != z_crypto_hash_get_length(hash))
    abort();
  return len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  size_t n_pieces = data[0] % 16;
  if (size < 1 + n_pieces)
    return 0;
  const uint8_t *pieces = data + 1;
  const zuint8 *message = data + 1 + n_pieces;
  size_t len = size - 1 - n_pieces;
  for (int type = Z_CRYPTO_HASH_TYPE_MD5; type <= Z_CRYPTO_HASH_TYPE_GOST; type++) {
    ZCryptoHash *whole = z_crypto_hash_new(static_cast<ZCryptoHashType>(type));
    ZCryptoHash *cut = z_crypto_hash_new(static_cast<ZCryptoHashType>(type));
    if (whole == NULL || cut == NULL)
      abort();
    z_crypto_hash_update(whole, message, static_cast<zsize>(len));
    /* Zero-length pieces are updates that add nothing; the rest, if the
     * pieces never reach the end, goes in one last update. */
    size_t at = 0;
    for (size_t i = 0; n_pieces != 0 && at < len && i < 16 * (len + 1); i++) {
      size_t piece = pieces[i % n_pieces];
      if (piece > len - at)
        piece = len - at;
      z_crypto_hash_update(cut, message + at, static_cast<zsize>(piece));
      at += piece;
    }
    z_crypto_hash_update(cut, message + at, static_cast<zsize>(len - at));
    zuint8 a[64], b[64];
    zsize n = zz_digest(whole, a);
    if (zz_digest(cut, b) != n || memcmp(a, b, n) != 0)
      abort();
    if (const EVP_MD *md = zz_openssl(type)) {
      unsigned char theirs[EVP_MAX_MD_SIZE];
      unsigned int theirs_len = 0;
      if (EVP_Digest(message, len, theirs, &theirs_len, md, NULL) != 1 || theirs_len != n ||
          memcmp(theirs, a, n) != 0)
        abort();
    }
    /* The text digest spells the raw one. */
    char *text = z_crypto_hash_get_string(cut);
    if (text == NULL || strlen(text) != 2 * n)
      abort();
    for (zsize i = 0; i < n; i++) {
      static const char hex[] = "0123456789abcdef";
      if (text[2 * i] != hex[a[i] >> 4] || text[2 * i + 1] != hex[a[i] & 15])
        abort();
    }
    z_free(text);
    z_crypto_hash_free(whole);
    z_crypto_hash_free(cut);
  }
  return 0;
}
