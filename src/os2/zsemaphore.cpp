// SPDX-License-Identifier: MIT
/*
 * src/os2/zsemaphore.cpp: the semaphore family, which this platform does
 * not implement. The operations exist so that programs written against the
 * whole interface link and run, and learn at run time that the feature is
 * missing. None of them looks at its arguments besides error.
 */
#include <zcore/zsemaphore.h>

struct ZSemaphore_ {
  zint32 hdl; /* never made in this build */
};

namespace {

const char kNotImplemented[] = "No semaphore implementation";

}  // namespace

extern "C" {

Z_API ZSemaphore *z_semaphore_new(const char *, zint32, ZSemaphoreAccessMode, ZError **error) noexcept {
  z_error_set_error_p(error, Z_ERROR_IPC_NOT_IMPLEMENTED, 0, kNotImplemented);
  return NULL;
}

Z_API void z_semaphore_take_ownership(ZSemaphore *) noexcept {}

Z_API zboolean z_semaphore_acquire(ZSemaphore *, ZError **error) noexcept {
  z_error_set_error_p(error, Z_ERROR_IPC_NOT_IMPLEMENTED, 0, kNotImplemented);
  return FALSE;
}

Z_API zboolean z_semaphore_release(ZSemaphore *, ZError **error) noexcept {
  z_error_set_error_p(error, Z_ERROR_IPC_NOT_IMPLEMENTED, 0, kNotImplemented);
  return FALSE;
}

Z_API void z_semaphore_free(ZSemaphore *) noexcept {}

} /* extern "C" */
