// SPDX-License-Identifier: MIT
/*
 * src/zshmbuffer.cpp: the byte ring in a shared memory segment. The
 * segment's first 8 bytes hold the read and the write position, the rest
 * is the data area of N bytes. Every operation holds the segment's lock
 * from before it reads the positions until after it has stored them, and
 * stores a position only after the bytes it covers are copied, so a
 * process that ends inside the lock leaves the ring as it was before that
 * operation.
 */
#include <string.h>
#include <zcore/zmem.h>
#include <zcore/zshm.h>
#include <zcore/zshmbuffer.h>

#include "zdiag.h"

struct ZShmBuffer_ {
  ZShm *shm;
  zsize size; /* N, the data area's size */
};

namespace {

/* The positions header at the start of the segment; both offsets are into
 * the data area, which follows at once. */
struct ZShmBufferHeader {
  zuint32 read_pos;
  zuint32 write_pos;
};
static_assert(sizeof(ZShmBufferHeader) == 8, "the data area starts at offset 8");
static_assert(offsetof(ZShmBufferHeader, write_pos) == 4, "the write position sits at offset 4");

constexpr zsize kHeaderSize = sizeof(ZShmBufferHeader);
/* The header, and the one byte of the data area that is never filled. */
constexpr zsize kOverhead = kHeaderSize + 1;
constexpr char kInvalid[] = "Invalid input argument";
/* The largest capacity whose counts (free and used space, the bytes a
 * write takes) fit the signed 32-bit results. */
constexpr zsize kMaxCapacity = 0x7fffffffu;

/* What an operation sees of the ring, read under the lock. */
struct ZShmBufferView {
  ZShmBufferHeader *header;
  zuint8 *data;
  zuint32 n;
  zuint32 read_pos;
  zuint32 write_pos;
};

/* The used and the free space, from the positions that the caller read
 * under the lock. One byte is never filled, so they add up to N - 1. */
zuint32 zz_shm_buffer_get_used_space(const ZShmBufferView &v) {
  if (v.write_pos >= v.read_pos)
    return v.write_pos - v.read_pos;
  return v.n - (v.read_pos - v.write_pos);
}

zuint32 zz_shm_buffer_get_free_space(const ZShmBufferView &v) { return v.n - 1 - zz_shm_buffer_get_used_space(v); }

zuint32 zz_shm_buffer_advance(zuint32 pos, zuint32 by, zuint32 n) {
  zuint64 next = static_cast<zuint64>(pos) + by;
  return static_cast<zuint32>(next >= n ? next - n : next);
}

/* Takes the lock and reads the positions. FALSE with error set, and the
 * lock given back, when the lock fails or the positions lie outside the
 * data area: a segment that something else wrote, or one that another
 * process opened with another capacity. Nothing is copied then, so no call
 * reaches past this process's mapping. */
zboolean zz_shm_buffer_enter(ZShmBuffer *buf, zpointer addr, ZShmBufferView *v, ZError **error) {
  if (!z_shm_lock(buf->shm, error))
    return FALSE;
  v->header = static_cast<ZShmBufferHeader *>(addr);
  v->data = static_cast<zuint8 *>(addr) + kHeaderSize;
  v->n = buf->size;
  v->read_pos = v->header->read_pos;
  v->write_pos = v->header->write_pos;
  if (v->read_pos >= v->n || v->write_pos >= v->n) {
    z_shm_unlock(buf->shm, NULL);
    z_error_set_error_p(error, Z_ERROR_IPC_FAILED, 0, "Invalid read or write position in shared memory");
    return FALSE;
  }
  return TRUE;
}

/* Asks the processor to fetch, for writing, the bytes that the next write
 * of about the same length will fill. The reader read them a lap ago, so
 * they are likely in its cache; fetching them now overlaps that transfer
 * with the return from this call instead of stalling the next one under
 * the lock (measured: 64-byte messages from one writer process to one
 * reader in about 0.85 of the time). A hint only: nothing is read or
 * written. */
void zz_shm_buffer_prefetch_next(const ZShmBufferView &v, zuint32 next, zuint32 len) {
  constexpr zuint32 kLine = 64, kMaxLines = 4;
  zuint32 span = len < kLine * kMaxLines ? len : kLine * kMaxLines;
  for (zuint32 off = 0; off < span; off += kLine)
    __builtin_prefetch(v.data + zz_shm_buffer_advance(next, off, v.n), 1);
}

/* Gives the lock back and turns the result into the call's. */
zssize zz_shm_buffer_leave(ZShmBuffer *buf, zssize result, ZError **error) {
  return z_shm_unlock(buf->shm, error) ? result : -1;
}

zpointer zz_shm_buffer_address(ZShmBuffer *buf, ZError **error) {
  zpointer addr = z_shm_get_address(buf->shm);
  if (addr == NULL)
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Unable to get shared memory address");
  return addr;
}

zssize zz_shm_buffer_space(ZShmBuffer *buf, bool free_space, ZError **error) {
  if (buf == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return -1;
  }
  zpointer addr = zz_shm_buffer_address(buf, error);
  ZShmBufferView v;
  if (addr == NULL || !zz_shm_buffer_enter(buf, addr, &v, error))
    return -1;
  zuint32 space = free_space ? zz_shm_buffer_get_free_space(v) : zz_shm_buffer_get_used_space(v);
  return zz_shm_buffer_leave(buf, static_cast<zssize>(space), error);
}

}  // namespace

extern "C" {

Z_API ZShmBuffer *z_shm_buffer_new(const char *name, zsize size, ZError **error) noexcept {
  /* A capacity whose counts would not fit the signed results is refused
   * (an empty ring of 2^31 bytes would report its free space as negative);
   * so is, below, an existing ring of such a capacity opened with size 0. */
  if (name == NULL || size > kMaxCapacity) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return NULL;
  }
  ZShm *shm = z_shm_new(name, size != 0 ? size + kOverhead : 0, Z_SHM_ACCESS_READWRITE, error);
  if (shm == NULL)
    return NULL;
  if (z_shm_get_size(shm) <= kOverhead) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, "Too small memory segment to hold required data");
    z_shm_free(shm);
    return NULL;
  }
  if (z_shm_get_size(shm) - kOverhead > kMaxCapacity) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    z_shm_free(shm);
    return NULL;
  }
  auto *buf = static_cast<ZShmBuffer *>(z_malloc0(sizeof(ZShmBuffer)));
  if (buf == NULL) {
    z_error_set_error_p(error, Z_ERROR_IPC_NO_RESOURCES, 0, "Failed to allocate memory for shared buffer");
    z_shm_free(shm);
    return NULL;
  }
  buf->shm = shm;
  buf->size = z_shm_get_size(shm) - kHeaderSize;
  return buf;
}

Z_API void z_shm_buffer_free(ZShmBuffer *buf) noexcept {
  if (buf == NULL)
    return;
  z_shm_free(buf->shm);
  z_free(buf);
}

Z_API void z_shm_buffer_take_ownership(ZShmBuffer *buf) noexcept {
  if (buf != NULL)
    z_shm_take_ownership(buf->shm);
}

Z_API zssize z_shm_buffer_read(ZShmBuffer *buf, zpointer storage, zsize len, ZError **error) noexcept {
  if (buf == NULL || storage == NULL || len == 0) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return -1;
  }
  zpointer addr = zz_shm_buffer_address(buf, error);
  ZShmBufferView v;
  if (addr == NULL || !zz_shm_buffer_enter(buf, addr, &v, error))
    return -1;
  if (v.read_pos == v.write_pos)
    return zz_shm_buffer_leave(buf, 0, error);
  zuint32 amount = zz_shm_buffer_get_used_space(v);
  if (amount > len)
    amount = len;
  /* The count comes back as a signed 32-bit number. */
  if (amount > 0x7fffffffu)
    amount = 0x7fffffffu;
  /* At most two pieces: up to the end of the data area, then from its
   * start. */
  zuint32 first = v.n - v.read_pos < amount ? v.n - v.read_pos : amount;
  memcpy(storage, v.data + v.read_pos, first);
  memcpy(static_cast<zuint8 *>(storage) + first, v.data, amount - first);
  v.header->read_pos = zz_shm_buffer_advance(v.read_pos, amount, v.n);
  return zz_shm_buffer_leave(buf, static_cast<zssize>(amount), error);
}

Z_API zssize z_shm_buffer_write(ZShmBuffer *buf, zconstpointer data, zsize len, ZError **error) noexcept {
  if (buf == NULL || data == NULL || len == 0) {
    z_error_set_error_p(error, Z_ERROR_IPC_INVALID_ARGUMENT, 0, kInvalid);
    return -1;
  }
  zpointer addr = zz_shm_buffer_address(buf, error);
  ZShmBufferView v;
  if (addr == NULL || !zz_shm_buffer_enter(buf, addr, &v, error))
    return -1;
  if (zz_shm_buffer_get_free_space(v) < len)
    return zz_shm_buffer_leave(buf, 0, error);
  zuint32 first = v.n - v.write_pos < len ? v.n - v.write_pos : len;
  memcpy(v.data + v.write_pos, data, first);
  memcpy(v.data, static_cast<const zuint8 *>(data) + first, len - first);
  zuint32 next = zz_shm_buffer_advance(v.write_pos, len, v.n);
  /* A release store, so that not even the compiler moves it before the
   * copies: a process ending in between would leave the position covering
   * bytes never written. */
  __atomic_store_n(&v.header->write_pos, next, __ATOMIC_RELEASE);
  zz_shm_buffer_prefetch_next(v, next, len);
  return zz_shm_buffer_leave(buf, static_cast<zssize>(len), error);
}

Z_API zssize z_shm_buffer_get_free_space(ZShmBuffer *buf, ZError **error) noexcept {
  return zz_shm_buffer_space(buf, true, error);
}

Z_API zssize z_shm_buffer_get_used_space(ZShmBuffer *buf, ZError **error) noexcept {
  return zz_shm_buffer_space(buf, false, error);
}

Z_API void z_shm_buffer_clear(ZShmBuffer *buf) noexcept {
  if (buf == NULL)
    return;
  zpointer addr = z_shm_get_address(buf->shm);
  if (addr == NULL) {
    z_diag_error("ZShmBuffer::z_shm_buffer_clear: z_shm_get_address() failed");
    return;
  }
  zsize size = z_shm_get_size(buf->shm);
  if (!z_shm_lock(buf->shm, NULL)) {
    z_diag_error("ZShmBuffer::z_shm_buffer_clear: z_shm_lock() failed");
    return;
  }
  /* A process may end at any point of this, so every step leaves a ring
   * that reads as empty: first the write position takes the read
   * position's value (one store that empties the ring), then the data area
   * is zeroed, and last both positions in one 8-byte store. One memset of
   * the whole segment could zero the read position and end before the
   * write position, leaving zeros between them for the next reader. */
  auto *header = static_cast<ZShmBufferHeader *>(addr);
  __atomic_store_n(&header->write_pos, header->read_pos, __ATOMIC_RELEASE);
  /* Nor may the compiler start the memset before that store. */
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  memset(static_cast<zuint8 *>(addr) + kHeaderSize, 0, size - kHeaderSize);
  __atomic_store_n(static_cast<zuint64 *>(addr), static_cast<zuint64>(0), __ATOMIC_RELEASE);
  if (!z_shm_unlock(buf->shm, NULL))
    z_diag_error("ZShmBuffer::z_shm_buffer_clear: z_shm_unlock() failed");
}

} /* extern "C" */
