// SPDX-License-Identifier: MIT
/**
 * @file
 * include/zcore/zcore.hpp: the C++ face of the library: owning, move-only
 * handles, locks that the standard library's lock tools hold, threads from
 * any callable, digests, errors as std::error_code, and thin wrappers of
 * the other families. Header-only and built on the C functions alone, so it
 * adds nothing to what the library exports. It compiles as C++17 and later,
 * with exceptions or without.
 *
 * Contents:
 * @verbatim
 *   1. building blocks: span, the owning handles (zcore::unique_ptr)
 *   2. errors: the IO and IPC categories, zcore::error, overload helpers
 *   3. zcore::library
 *   4. locks: mutex, spinlock, shared_mutex, condition_variable
 *   5. threads: thread, this_thread, thread_local_ptr
 *   6. digests: hash_type, digest_value, hash, digest()
 *   7. containers: list, hash_table, tree
 *   8. files: ini_file, directory, file and directory functions
 *   9. library_loader, time_profiler, processes
 *  10. sockets: socket_address, socket
 *  11. shared memory: shared_memory, shm_buffer
 *  12. pages, semaphore
 * @endverbatim
 *
 * How failures come back. A call of the C interface that takes a ZError **
 * has three C++ forms: one that takes a std::error_code & (cleared on
 * success), one that takes a zcore::error & (which also keeps the native
 * code and the message), and, when exceptions are enabled, one without
 * either that throws zcore::system_error. Built with -fno-exceptions the
 * throwing forms do not exist, so such code cannot compile by mistake.
 * Constructors follow the same rule: those of objects whose C constructor
 * fills a ZError (directories, sockets, shared memory, pages, semaphores)
 * come in the three forms; the others throw std::bad_alloc (objects that
 * only need memory) or std::system_error (locks, threads) when the C call
 * gives NULL. Without exceptions, and in the error-code forms, a failed
 * constructor leaves the object empty (explicit operator bool is false),
 * and every operation on an empty object does what the C call does with a
 * NULL handle: nothing, or its failure value. Two kinds of object are empty
 * rather than an error when the C call finds nothing: a library_loader for
 * a file that cannot be loaded, a socket_address for text that is no IPv4
 * address.
 *
 * Callables handed to walks, comparisons and deleters are called from the
 * C library, which exceptions cannot cross: one that throws ends the
 * program through std::terminate.
 */
#ifndef ZCORE_ZCORE_HPP
#define ZCORE_ZCORE_HPP

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "zcore/zcore.hpp needs C++17 or later; older C++ can use zcore/zcore.h"
#endif

#include <zcore/zcore.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#  if __has_include(<span>)
#    include <span>
#  endif
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
#  define ZCORE_HPP_EXCEPTIONS 1
#else
#  define ZCORE_HPP_EXCEPTIONS 0
#endif

/** The C++ face: owning handles, standard-conforming locks, threads,
 * digests, containers, files, sockets and shared memory over the C
 * functions; see zcore.hpp for how each kind of call reports a failure. */
namespace zcore {

/* ===== 1. Building blocks ===== */

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
template <class T>
using span = std::span<T>;
#else
/** A view of count contiguous objects: the part of C++20's std::span that
 * this header uses, for C++17. */
template <class T>
class span {
 public:
  using element_type = T;
  using value_type = std::remove_cv_t<T>;
  using size_type = std::size_t;
  using pointer = T *;
  using iterator = T *;

  constexpr span() noexcept = default;
  constexpr span(T *data, std::size_t count) noexcept : data_(data), size_(count) {}
  template <std::size_t N>
  constexpr span(T (&array)[N]) noexcept : data_(array), size_(N) {}
  template <class C,
            class = std::enable_if_t<
                !std::is_array_v<std::remove_reference_t<C>> &&
                !std::is_same_v<std::remove_cv_t<std::remove_reference_t<C>>, span> &&
                std::is_convertible_v<std::remove_pointer_t<decltype(std::data(std::declval<C &>()))> (*)[], T (*)[]>>,
            class = decltype(std::size(std::declval<C &>()))>
  constexpr span(C &&container) noexcept : data_(std::data(container)), size_(std::size(container)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U (*)[], T (*)[]>>>
  constexpr span(const span<U> &other) noexcept : data_(other.data()), size_(other.size()) {}

  constexpr T *data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr std::size_t size_bytes() const noexcept { return size_ * sizeof(T); }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T *begin() const noexcept { return data_; }
  constexpr T *end() const noexcept { return data_ + size_; }
  constexpr T &operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr span subspan(std::size_t offset, std::size_t count) const noexcept { return span(data_ + offset, count); }

 private:
  T *data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

/* The bytes of a contiguous range of trivially copyable objects (a string,
 * a vector, an array), for the calls that read or write bytes. */
template <class C>
span<const std::byte> as_bytes(const C &range) noexcept {
  using T = std::remove_cv_t<std::remove_pointer_t<decltype(std::data(range))>>;
  static_assert(std::is_trivially_copyable_v<T>, "as_bytes needs trivially copyable elements");
  return span<const std::byte>(reinterpret_cast<const std::byte *>(std::data(range)), std::size(range) * sizeof(T));
}

template <class C>
span<std::byte> as_writable_bytes(C &range) noexcept {
  using T = std::remove_pointer_t<decltype(std::data(range))>;
  static_assert(std::is_trivially_copyable_v<T> && !std::is_const_v<T>,
                "as_writable_bytes needs writable, trivially copyable elements");
  return span<std::byte>(reinterpret_cast<std::byte *>(std::data(range)), std::size(range) * sizeof(T));
}

/* deleter<T> releases one object of the C type T through its family's
 * free function (a thread record through z_uthread_unref); unique_ptr<T> is
 * the owning handle built on it: move-only, one pointer wide. */
template <class T>
struct deleter;

#define ZCORE_HPP_DELETER(type, fn)                                  \
  template <>                                                        \
  struct deleter<type> {                                             \
    void operator()(type *object) const noexcept { fn(object); }     \
  }
ZCORE_HPP_DELETER(ZError, z_error_free);
ZCORE_HPP_DELETER(ZList, z_list_free);
ZCORE_HPP_DELETER(ZHashTable, z_hash_table_free);
ZCORE_HPP_DELETER(ZTree, z_tree_free);
ZCORE_HPP_DELETER(ZCryptoHash, z_crypto_hash_free);
ZCORE_HPP_DELETER(ZMutex, z_mutex_free);
ZCORE_HPP_DELETER(ZSpinLock, z_spinlock_free);
ZCORE_HPP_DELETER(ZRWLock, z_rwlock_free);
ZCORE_HPP_DELETER(ZCondVariable, z_cond_variable_free);
ZCORE_HPP_DELETER(ZUThread, z_uthread_unref);
ZCORE_HPP_DELETER(ZUThreadKey, z_uthread_local_free);
ZCORE_HPP_DELETER(ZSemaphore, z_semaphore_free);
ZCORE_HPP_DELETER(ZIniFile, z_ini_file_free);
ZCORE_HPP_DELETER(ZDir, z_dir_free);
ZCORE_HPP_DELETER(ZDirEntry, z_dir_entry_free);
ZCORE_HPP_DELETER(ZLibraryLoader, z_library_loader_free);
ZCORE_HPP_DELETER(ZTimeProfiler, z_time_profiler_free);
ZCORE_HPP_DELETER(ZSocket, z_socket_free);
ZCORE_HPP_DELETER(ZShm, z_shm_free);
ZCORE_HPP_DELETER(ZShmBuffer, z_shm_buffer_free);
ZCORE_HPP_DELETER(ZSocketAddress, z_socket_address_free);
#undef ZCORE_HPP_DELETER

template <class T>
using unique_ptr = std::unique_ptr<T, deleter<T>>;

/** Blocks the library hands out for the caller to z_free (texts, mostly). */
struct free_deleter {
  void operator()(void *block) const noexcept { z_free(block); }
};
template <class T>
using malloc_ptr = std::unique_ptr<T, free_deleter>;

/** A deleter that leaves the object alone, for containers that only point. */
struct no_delete {
  template <class T>
  void operator()(T *) const noexcept {}
};

namespace detail {

/* A text of the library's, taken over: copied into a std::string and
 * freed. NULL gives nullopt. */
inline std::optional<std::string> take_text(char *text) {
  malloc_ptr<char> owned(text);
  if (!owned)
    return std::nullopt;
  return std::string(owned.get());
}

/* A list of texts of the library's (INI sections, keys and words), taken
 * over: every text and node is freed. */
inline std::vector<std::string> take_text_list(ZList *list) {
  unique_ptr<ZList> nodes(list);
  std::vector<std::string> out;
  out.reserve(z_list_length(list));
  for (ZList *node = list; node != nullptr; node = node->next) {
    malloc_ptr<char> text(static_cast<char *>(node->data));
    if (text)
      out.emplace_back(text.get());
  }
  return out;
}

/* Ends the program for a failure that the standard requirement being met
 * gives no way to report. */
[[noreturn]] inline void fail_without_channel() noexcept { std::terminate(); }

[[noreturn]] inline void fail_system(std::errc code, const char *what) {
#if ZCORE_HPP_EXCEPTIONS
  throw std::system_error(std::make_error_code(code), what);
#else
  (void) code;
  (void) what;
  fail_without_channel();
#endif
}

/* A constructor's C call gave NULL: throw, or leave the object empty. */
template <class T>
T *created(T *object) {
#if ZCORE_HPP_EXCEPTIONS
  if (object == nullptr)
    throw std::bad_alloc();
#endif
  return object;
}

template <class T>
T *created_system(T *object, const char *what) {
#if ZCORE_HPP_EXCEPTIONS
  if (object == nullptr)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), what);
#else
  (void) what;
#endif
  return object;
}

/* The size the C calls take is 32 bits wide; larger ranges go in pieces. */
constexpr std::size_t max_piece = std::numeric_limits<zsize>::max() & ~static_cast<std::size_t>(4095);

}  // namespace detail

/* ===== 2. Errors ===== */

/* The codes of the two domains, as enumerations the standard library
 * recognises: `ec == zcore::io_errc::not_exists` works. */
enum class io_errc : int {
  none = Z_ERROR_IO_NONE,
  no_resources = Z_ERROR_IO_NO_RESOURCES,
  not_available = Z_ERROR_IO_NOT_AVAILABLE,
  access_denied = Z_ERROR_IO_ACCESS_DENIED,
  connected = Z_ERROR_IO_CONNECTED,
  in_progress = Z_ERROR_IO_IN_PROGRESS,
  aborted = Z_ERROR_IO_ABORTED,
  invalid_argument = Z_ERROR_IO_INVALID_ARGUMENT,
  not_supported = Z_ERROR_IO_NOT_SUPPORTED,
  timed_out = Z_ERROR_IO_TIMED_OUT,
  would_block = Z_ERROR_IO_WOULD_BLOCK,
  address_in_use = Z_ERROR_IO_ADDRESS_IN_USE,
  connection_refused = Z_ERROR_IO_CONNECTION_REFUSED,
  not_connected = Z_ERROR_IO_NOT_CONNECTED,
  quota = Z_ERROR_IO_QUOTA,
  is_directory = Z_ERROR_IO_IS_DIRECTORY,
  not_directory = Z_ERROR_IO_NOT_DIRECTORY,
  name_too_long = Z_ERROR_IO_NAMETOOLONG,
  exists = Z_ERROR_IO_EXISTS,
  not_exists = Z_ERROR_IO_NOT_EXISTS,
  no_more = Z_ERROR_IO_NO_MORE,
  not_implemented = Z_ERROR_IO_NOT_IMPLEMENTED,
  failed = Z_ERROR_IO_FAILED
};

enum class ipc_errc : int {
  none = Z_ERROR_IPC_NONE,
  access = Z_ERROR_IPC_ACCESS,
  exists = Z_ERROR_IPC_EXISTS,
  not_exists = Z_ERROR_IPC_NOT_EXISTS,
  no_resources = Z_ERROR_IPC_NO_RESOURCES,
  overflow = Z_ERROR_IPC_OVERFLOW,
  name_too_long = Z_ERROR_IPC_NAMETOOLONG,
  invalid_argument = Z_ERROR_IPC_INVALID_ARGUMENT,
  not_implemented = Z_ERROR_IPC_NOT_IMPLEMENTED,
  deadlock = Z_ERROR_IPC_DEADLOCK,
  failed = Z_ERROR_IPC_FAILED
};

namespace detail {

struct errc_row {
  int code;
  const char *message;
  int generic; /* the std::errc it is equivalent to; 0 for none */
};

inline constexpr errc_row io_rows[] = {
    {Z_ERROR_IO_NONE, "no error", 0},
    {Z_ERROR_IO_NO_RESOURCES, "not enough resources", static_cast<int>(std::errc::not_enough_memory)},
    {Z_ERROR_IO_NOT_AVAILABLE, "not available", static_cast<int>(std::errc::address_not_available)},
    {Z_ERROR_IO_ACCESS_DENIED, "access denied", static_cast<int>(std::errc::permission_denied)},
    {Z_ERROR_IO_CONNECTED, "already connected", static_cast<int>(std::errc::already_connected)},
    {Z_ERROR_IO_IN_PROGRESS, "operation in progress", static_cast<int>(std::errc::operation_in_progress)},
    {Z_ERROR_IO_ABORTED, "operation aborted", static_cast<int>(std::errc::connection_aborted)},
    {Z_ERROR_IO_INVALID_ARGUMENT, "invalid argument", static_cast<int>(std::errc::invalid_argument)},
    {Z_ERROR_IO_NOT_SUPPORTED, "not supported", static_cast<int>(std::errc::not_supported)},
    {Z_ERROR_IO_TIMED_OUT, "timed out", static_cast<int>(std::errc::timed_out)},
    {Z_ERROR_IO_WOULD_BLOCK, "operation would block", static_cast<int>(std::errc::operation_would_block)},
    {Z_ERROR_IO_ADDRESS_IN_USE, "address in use", static_cast<int>(std::errc::address_in_use)},
    {Z_ERROR_IO_CONNECTION_REFUSED, "connection refused", static_cast<int>(std::errc::connection_refused)},
    {Z_ERROR_IO_NOT_CONNECTED, "not connected", static_cast<int>(std::errc::not_connected)},
    {Z_ERROR_IO_QUOTA, "quota exceeded", 0},
    {Z_ERROR_IO_IS_DIRECTORY, "is a directory", static_cast<int>(std::errc::is_a_directory)},
    {Z_ERROR_IO_NOT_DIRECTORY, "not a directory", static_cast<int>(std::errc::not_a_directory)},
    {Z_ERROR_IO_NAMETOOLONG, "name too long", static_cast<int>(std::errc::filename_too_long)},
    {Z_ERROR_IO_EXISTS, "already exists", static_cast<int>(std::errc::file_exists)},
    {Z_ERROR_IO_NOT_EXISTS, "does not exist", static_cast<int>(std::errc::no_such_file_or_directory)},
    {Z_ERROR_IO_NO_MORE, "no more entries", 0},
    {Z_ERROR_IO_NOT_IMPLEMENTED, "not implemented", static_cast<int>(std::errc::function_not_supported)},
    {Z_ERROR_IO_FAILED, "input/output failed", static_cast<int>(std::errc::io_error)},
};

inline constexpr errc_row ipc_rows[] = {
    {Z_ERROR_IPC_NONE, "no error", 0},
    {Z_ERROR_IPC_ACCESS, "access denied", static_cast<int>(std::errc::permission_denied)},
    {Z_ERROR_IPC_EXISTS, "already exists", static_cast<int>(std::errc::file_exists)},
    {Z_ERROR_IPC_NOT_EXISTS, "does not exist", static_cast<int>(std::errc::no_such_file_or_directory)},
    {Z_ERROR_IPC_NO_RESOURCES, "not enough resources", static_cast<int>(std::errc::not_enough_memory)},
    {Z_ERROR_IPC_OVERFLOW, "overflow", static_cast<int>(std::errc::value_too_large)},
    {Z_ERROR_IPC_NAMETOOLONG, "name too long", static_cast<int>(std::errc::filename_too_long)},
    {Z_ERROR_IPC_INVALID_ARGUMENT, "invalid argument", static_cast<int>(std::errc::invalid_argument)},
    {Z_ERROR_IPC_NOT_IMPLEMENTED, "not implemented", static_cast<int>(std::errc::function_not_supported)},
    {Z_ERROR_IPC_DEADLOCK, "deadlock", static_cast<int>(std::errc::resource_deadlock_would_occur)},
    {Z_ERROR_IPC_FAILED, "inter-process operation failed", static_cast<int>(std::errc::io_error)},
};

template <const errc_row *Rows, std::size_t N>
class category : public std::error_category {
 public:
  constexpr explicit category(const char *name) noexcept : name_(name) {}
  const char *name() const noexcept override { return name_; }
  std::string message(int code) const override {
    const errc_row *row = find(code);
    return row != nullptr ? row->message : "unknown error";
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    const errc_row *row = find(code);
    if (row != nullptr && row->generic != 0)
      return std::error_condition(row->generic, std::generic_category());
    return std::error_condition(code, *this);
  }

 private:
  static const errc_row *find(int code) noexcept {
    for (std::size_t i = 0; i < N; ++i)
      if (Rows[i].code == code)
        return &Rows[i];
    return nullptr;
  }
  const char *name_;
};

}  // namespace detail

/* The category of the IO domain, "zcore.io": codes 500 to 599. Codes that
 * have a counterpart in std::errc compare equal to it. */
inline const std::error_category &io_category() noexcept {
  static const detail::category<detail::io_rows, std::size(detail::io_rows)> instance("zcore.io");
  return instance;
}

/* The category of the IPC domain, "zcore.ipc": codes from 600. */
inline const std::error_category &ipc_category() noexcept {
  static const detail::category<detail::ipc_rows, std::size(detail::ipc_rows)> instance("zcore.ipc");
  return instance;
}

inline std::error_code make_error_code(io_errc code) noexcept {
  return std::error_code(static_cast<int>(code), io_category());
}
inline std::error_code make_error_code(ipc_errc code) noexcept {
  return std::error_code(static_cast<int>(code), ipc_category());
}

}  // namespace zcore

namespace std {
template <>
struct is_error_code_enum<zcore::io_errc> : true_type {};
template <>
struct is_error_code_enum<zcore::ipc_errc> : true_type {};
}  // namespace std

namespace zcore {

/* The code of a record in its domain's category; an empty code for NULL or
 * a record whose code is 0. A code outside both domains (which the library
 * does not set) is kept in the IO category. */
inline std::error_code make_error_code(const ZError *record) noexcept {
  if (record == nullptr || z_error_get_code(record) == 0)
    return std::error_code();
  int code = z_error_get_code(record);
  if (z_error_get_domain(record) == Z_ERROR_DOMAIN_IPC)
    return std::error_code(code, ipc_category());
  return std::error_code(code, io_category());
}

/** All that a ZError holds, as a value: the code in its category, the
 * system's own code and the message. It is itself the richer of the two
 * error sinks the reporting forms take (the other is std::error_code). */
class error {
 public:
  error() = default;
  explicit error(const ZError *record)
      : code_(make_error_code(record)), native_code_(z_error_get_native_code(record)) {
    if (const char *text = z_error_get_message(record))
      message_ = text;
  }
  error(std::error_code code, zint32 native_code, std::string message)
      : code_(code), native_code_(native_code), message_(std::move(message)) {}

  const std::error_code &code() const noexcept { return code_; }
  zint32 native_code() const noexcept { return native_code_; }
  const std::string &message() const noexcept { return message_; }
  explicit operator bool() const noexcept { return static_cast<bool>(code_); }
  void clear() noexcept {
    code_.clear();
    native_code_ = 0;
    message_.clear();
  }

 private:
  std::error_code code_;
  zint32 native_code_ = 0;
  std::string message_;
};

#if ZCORE_HPP_EXCEPTIONS
/** What the throwing forms throw: a std::system_error whose code() is the
 * record's code and whose what() leads with its message, plus the native
 * code. */
class system_error : public std::system_error {
 public:
  explicit system_error(const error &e) : std::system_error(e.code(), e.message()), native_code_(e.native_code()) {}
  zint32 native_code() const noexcept { return native_code_; }

 private:
  zint32 native_code_;
};
#endif

namespace detail {

/* The ZError * a call fills, freed when the call's wrapper returns. */
class error_slot {
 public:
  error_slot() = default;
  error_slot(const error_slot &) = delete;
  error_slot &operator=(const error_slot &) = delete;
  ~error_slot() { z_error_free(record_); }
  ZError **out() noexcept { return &record_; }
  const ZError *get() const noexcept { return record_; }

  /* Passes the outcome on: cleared on success; on failure the record's
   * code, or fallback when the call failed without filling one. */
  void report(bool ok, std::error_code &ec, std::error_code fallback) const noexcept {
    if (ok)
      ec.clear();
    else if (record_ != nullptr && z_error_get_code(record_) != 0)
      ec = make_error_code(record_);
    else
      ec = fallback;
  }
  void report(bool ok, error &err, std::error_code fallback) const {
    if (ok)
      err.clear();
    else if (record_ != nullptr && z_error_get_code(record_) != 0)
      err = error(record_);
    else
      err = error(fallback, 0, std::string());
  }

 private:
  ZError *record_ = nullptr;
};

template <class Sink>
using if_error_sink = std::enable_if_t<std::is_same_v<Sink, std::error_code> || std::is_same_v<Sink, error>, int>;

#if ZCORE_HPP_EXCEPTIONS
inline void throw_if(const error &e) {
  if (e)
    throw system_error(e);
}
#endif

}  // namespace detail

/* ===== 3. The library ===== */

namespace detail {

/* How many library guards are alive in the program, under the lock that
 * makes a guard's count and the lifecycle call behind it one step: a guard
 * made on one thread while another brings the library up waits until it is
 * up. The lock and count are constructed on first use, before the first
 * guard is complete, and so outlive every guard, static ones included. */
struct library_guards {
  std::mutex lock;
  long count = 0;
};

inline library_guards &the_library_guards() noexcept {
  static library_guards guards;
  return guards;
}

}  // namespace detail

/** Brings the library up for the guard's lifetime. Guards nest, from any
 * thread: the first one made calls z_core_init (or z_core_init_full with its
 * allocator table), the last one to go calls z_core_shutdown, and those in
 * between only count, so a component may hold its own guard inside a
 * program's. An allocator given to a guard that is not the first is not
 * installed: the library is up already, and the blocks it has handed out
 * must go back to the allocator they came from. The C calls are not counted:
 * a program that calls z_core_shutdown itself ends the library under its
 * guards, and one that called z_core_init before its first guard has it
 * shut down by its last. The count is the program's (each shared object that
 * hides its symbols keeps its own). */
class library {
 public:
  library() noexcept { enter(nullptr); }
  explicit library(const ZMemVTable &allocator) noexcept { enter(&allocator); }
  ~library() {
    detail::library_guards &guards = detail::the_library_guards();
    std::lock_guard<std::mutex> hold(guards.lock);
    if (--guards.count == 0)
      z_core_shutdown();
  }
  library(const library &) = delete;
  library &operator=(const library &) = delete;

  static std::string_view version() noexcept { return z_core_version(); }

 private:
  static void enter(const ZMemVTable *allocator) noexcept {
    detail::library_guards &guards = detail::the_library_guards();
    std::lock_guard<std::mutex> hold(guards.lock);
    if (guards.count++ != 0)
      return;
    if (allocator != nullptr)
      z_core_init_full(allocator);
    else
      z_core_init();
  }
};

/* ===== 4. Locks ===== */

/*
 * mutex, spinlock and shared_mutex meet Lockable (shared_mutex also
 * SharedLockable), so std::lock_guard, std::unique_lock, std::scoped_lock
 * and std::shared_lock hold them. Like their std counterparts they are
 * neither copied nor moved (a lock guard keeps a reference); to pass
 * ownership around, use zcore::unique_ptr<ZMutex> and friends.
 *
 * Failures of the C calls:
 *  - lock() and lock_shared() report a refused lock as std::mutex::lock
 *    does, by throwing std::system_error (resource_unavailable_try_again;
 *    operation_not_permitted for an empty object). Without exceptions the
 *    requirement leaves no channel and the program ends (std::terminate),
 *    which is what the standard library itself does there: a guard that
 *    believed it held the lock would otherwise run the critical section
 *    unprotected.
 *  - try_lock() has only its bool: FALSE from the C call, whether the lock
 *    was busy or the call failed, is false.
 *  - unlock() must not throw, and a guard's destructor could not pass a
 *    failure on. A refused unlock (the caller does not hold the lock) is left
 *    as the C call leaves it: its error line is printed and the holder keeps
 *    the lock. Callers who want to know use unlock(std::error_code &).
 *  - the std::error_code & forms of lock and unlock report instead of
 *    throwing or ending the program.
 */
namespace detail {

template <class T, zboolean (*Lock)(T *), zboolean (*TryLock)(T *), zboolean (*Unlock)(T *)>
class basic_lock {
 public:
  using native_handle_type = T *;

  basic_lock(const basic_lock &) = delete;
  basic_lock &operator=(const basic_lock &) = delete;

  void lock() {
    if (!Lock(handle_.get()))
      fail_system(handle_ ? std::errc::resource_unavailable_try_again : std::errc::operation_not_permitted,
                  "zcore: lock failed");
  }
  bool try_lock() noexcept { return TryLock(handle_.get()) != FALSE; }
  void unlock() noexcept { (void) Unlock(handle_.get()); }

  bool lock(std::error_code &ec) noexcept { return outcome(Lock(handle_.get()) != FALSE, ec); }
  bool unlock(std::error_code &ec) noexcept { return outcome(Unlock(handle_.get()) != FALSE, ec); }

  T *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 protected:
  explicit basic_lock(T *handle) noexcept : handle_(handle) {}
  ~basic_lock() = default;

  bool outcome(bool ok, std::error_code &ec) const noexcept {
    if (ok)
      ec.clear();
    else
      ec = std::make_error_code(handle_ ? std::errc::operation_not_permitted : std::errc::invalid_argument);
    return ok;
  }

 private:
  unique_ptr<T> handle_;
};

}  // namespace detail

/** The basic lock; the owner may lock it again and must unlock as often.
 * Errors: lock() throws std::system_error when the C call refuses (the
 * program ends without exceptions); try_lock() gives false; lock(ec) and
 * unlock(ec) report through the std::error_code; unlock() prints the C
 * call's error line. Any thread may use it. */
class mutex : public detail::basic_lock<ZMutex, z_mutex_lock, z_mutex_trylock, z_mutex_unlock> {
 public:
  mutex() : basic_lock(detail::created_system(z_mutex_new(), "zcore: mutex")) {}
};

/** A lock for short critical sections, with the mutex's rules and its
 * error channels. Any thread may use it. */
class spinlock : public detail::basic_lock<ZSpinLock, z_spinlock_lock, z_spinlock_trylock, z_spinlock_unlock> {
 public:
  spinlock() : basic_lock(detail::created_system(z_spinlock_new(), "zcore: spinlock")) {}
};

/** The read-write lock: lock/unlock for writing, lock_shared/unlock_shared
 * for reading. Not re-entrant; the failures of the shared forms are treated
 * as those of the exclusive ones, and reported as the mutex's are. Any
 * thread may use it. */
class shared_mutex
    : public detail::basic_lock<ZRWLock, z_rwlock_writer_lock, z_rwlock_writer_trylock, z_rwlock_writer_unlock> {
 public:
  shared_mutex() : basic_lock(detail::created_system(z_rwlock_new(), "zcore: shared_mutex")) {}

  void lock_shared() {
    if (!z_rwlock_reader_lock(native_handle()))
      detail::fail_system(*this ? std::errc::resource_unavailable_try_again : std::errc::operation_not_permitted,
                          "zcore: lock_shared failed");
  }
  bool try_lock_shared() noexcept { return z_rwlock_reader_trylock(native_handle()) != FALSE; }
  void unlock_shared() noexcept { (void) z_rwlock_reader_unlock(native_handle()); }

  bool lock_shared(std::error_code &ec) noexcept { return outcome(z_rwlock_reader_lock(native_handle()) != FALSE, ec); }
  bool unlock_shared(std::error_code &ec) noexcept {
    return outcome(z_rwlock_reader_unlock(native_handle()) != FALSE, ec);
  }
};

/**
 * Sleeps holding a zcore::mutex through std::unique_lock. There is no timed
 * wait: the C interface has none.
 *
 * wait(lock) cannot report (the standard's wait throws nothing): when the C
 * call fails, the program ends through std::terminate, which is what the
 * standard prescribes for a wait that cannot keep its promise; quietly
 * returning would turn a predicate loop into a busy loop. wait(lock, ec)
 * reports the failure instead. notify_one and notify_all return false when
 * the wake-up failed (the C call prints a warning too).
 */
class condition_variable {
 public:
  using native_handle_type = ZCondVariable *;

  condition_variable() : handle_(detail::created_system(z_cond_variable_new(), "zcore: condition_variable")) {}
  condition_variable(const condition_variable &) = delete;
  condition_variable &operator=(const condition_variable &) = delete;

  /* lock must own its mutex. */
  void wait(std::unique_lock<mutex> &lock) noexcept {
    if (!z_cond_variable_wait(handle_.get(), native_mutex(lock)))
      detail::fail_without_channel();
  }

  template <class Predicate>
  void wait(std::unique_lock<mutex> &lock, Predicate stop_waiting) {
    while (!stop_waiting())
      wait(lock);
  }

  /* As wait(lock); false with ec set when the C call failed (the mutex is
   * held again unless the lock did not own it or the object is empty). */
  bool wait(std::unique_lock<mutex> &lock, std::error_code &ec) noexcept {
    if (z_cond_variable_wait(handle_.get(), native_mutex(lock))) {
      ec.clear();
      return true;
    }
    ec = std::make_error_code(handle_ && lock.owns_lock() ? std::errc::resource_unavailable_try_again
                                                          : std::errc::operation_not_permitted);
    return false;
  }

  bool notify_one() noexcept { return z_cond_variable_signal(handle_.get()) != FALSE; }
  bool notify_all() noexcept { return z_cond_variable_broadcast(handle_.get()) != FALSE; }

  ZCondVariable *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  static ZMutex *native_mutex(std::unique_lock<mutex> &lock) noexcept {
    return lock.owns_lock() ? lock.mutex()->native_handle() : nullptr;
  }
  unique_ptr<ZCondVariable> handle_;
};

/* ===== 5. Threads ===== */

enum class thread_priority : int {
  inherit = Z_UTHREAD_PRIORITY_INHERIT,
  idle = Z_UTHREAD_PRIORITY_IDLE,
  lowest = Z_UTHREAD_PRIORITY_LOWEST,
  low = Z_UTHREAD_PRIORITY_LOW,
  normal = Z_UTHREAD_PRIORITY_NORMAL,
  high = Z_UTHREAD_PRIORITY_HIGH,
  highest = Z_UTHREAD_PRIORITY_HIGHEST,
  time_critical = Z_UTHREAD_PRIORITY_TIMECRITICAL
};

/** How a thread starts: its priority and its stack size (0 for the
 * system's default). */
struct thread_options {
  thread_priority priority = thread_priority::inherit;
  zsize stack_size = 0; /* 0: the system's default */
};

namespace detail {

template <class F, class... Args>
struct thread_state {
  std::tuple<std::decay_t<F>, std::decay_t<Args>...> call;

  template <class G, class... A>
  explicit thread_state(G &&f, A &&...args) : call(std::forward<G>(f), std::forward<A>(args)...) {}

  decltype(auto) invoke() {
    return std::apply([](auto &f, auto &...a) -> decltype(auto) { return std::invoke(std::move(f), std::move(a)...); },
                      call);
  }

  /* The callable's result becomes the exit code when it is an integer or
   * an enumeration; anything else is dropped and the code is 0. */
  zint32 run() {
    using R = decltype(invoke());
    if constexpr (std::is_integral_v<std::decay_t<R>> || std::is_enum_v<std::decay_t<R>>) {
      return static_cast<zint32>(invoke());
    } else {
      invoke();
      return 0;
    }
  }
};

}  // namespace detail

namespace detail {

/* Runs the callable and destroys it with its captures, on the new thread,
 * before the thread ends. An exception leaving the callable ends the
 * program, as with std::thread. */
template <class State>
zint32 run_thread(zpointer data) noexcept {
  std::unique_ptr<State> state(static_cast<State *>(data));
  return state->run();
}

/* The entry the C library starts. z_uthread_exit, the only way to give a
 * thread an exit code, leaves this frame without returning, so nothing in
 * this frame may need destroying. */
template <class State>
zpointer thread_entry(zpointer data) noexcept {
  zint32 code = run_thread<State>(data);
  if (code != 0)
    z_uthread_exit(code);
  return nullptr;
}

}  // namespace detail

/**
 * A thread of the library's running any callable with its arguments (copied
 * or moved into the thread, as std::thread does). The callable's result,
 * when it is an integer, is the exit code that join() returns.
 *
 * Unlike std::thread, destroying or assigning over a joinable thread joins
 * it first (as std::jthread does) instead of ending the program. join() on a
 * thread that is not joinable returns -1, the C call's value, instead of
 * throwing. When the thread cannot be started the constructor throws
 * std::system_error (resource_unavailable_try_again), as std::thread's does;
 * without exceptions the object is left not joinable.
 */
class thread {
 public:
  using native_handle_type = ZUThread *;

  thread() noexcept = default;

  template <class F, class... Args,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, thread> &&
                                     !std::is_same_v<std::decay_t<F>, thread_options>>>
  explicit thread(F &&f, Args &&...args) : thread(thread_options(), std::forward<F>(f), std::forward<Args>(args)...) {}

  template <class F, class... Args>
  thread(const thread_options &options, F &&f, Args &&...args) {
    using State = detail::thread_state<F, Args...>;
    auto state = std::make_unique<State>(std::forward<F>(f), std::forward<Args>(args)...);
    ZUThread *handle = z_uthread_create_full(detail::thread_entry<State>, state.get(), TRUE,
                                             static_cast<ZUThreadPriority>(options.priority), options.stack_size);
    if (handle == nullptr)
      detail::created_system<ZUThread>(nullptr, "zcore: thread");
    else
      (void) state.release(); /* the thread owns it now, and may have freed it already */
    handle_.reset(handle);
  }

  thread(thread &&) noexcept = default;
  thread &operator=(thread &&other) noexcept {
    if (this != &other) {
      join();
      handle_ = std::move(other.handle_);
    }
    return *this;
  }
  thread(const thread &) = delete;
  thread &operator=(const thread &) = delete;
  ~thread() { join(); }

  bool joinable() const noexcept { return static_cast<bool>(handle_); }

  /* Waits for the thread to end and returns its exit code; the object is
   * then not joinable. -1 when it was not joinable. */
  zint32 join() noexcept {
    if (!handle_)
      return -1;
    zint32 code = z_uthread_join(handle_.get());
    handle_.reset();
    return code;
  }

  /* Lets the thread run on alone; the object is then not joinable. */
  void detach() noexcept { handle_.reset(); }

  /* True when the system applied the priority; raising one usually needs a
   * privilege. */
  bool set_priority(thread_priority priority) noexcept {
    return z_uthread_set_priority(handle_.get(), static_cast<ZUThreadPriority>(priority)) != FALSE;
  }

  ZUThread *native_handle() const noexcept { return handle_.get(); }

  static unsigned hardware_concurrency() noexcept { return static_cast<unsigned>(z_uthread_ideal_count()); }

 private:
  unique_ptr<ZUThread> handle_;
};

namespace this_thread {

/* Sleeps at least d (rounded up to whole milliseconds); false when the
 * system's sleep failed. */
template <class Rep, class Period>
bool sleep_for(const std::chrono::duration<Rep, Period> &d) noexcept {
  if (d <= d.zero())
    return z_uthread_sleep(0) == 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  constexpr auto piece = static_cast<decltype(ms)>(std::numeric_limits<zuint32>::max());
  for (; ms > piece; ms -= piece)
    if (z_uthread_sleep(std::numeric_limits<zuint32>::max()) != 0)
      return false;
  return z_uthread_sleep(static_cast<zuint32>(ms)) == 0;
}

inline void yield() noexcept { z_uthread_yield(); }

/* The calling thread's identifier, an opaque value. */
inline zpointer get_id() noexcept { return z_uthread_current_id(); }

/* Sets the calling thread's priority; as thread::set_priority. */
inline bool set_priority(thread_priority priority) noexcept {
  return z_uthread_set_priority(z_uthread_current(), static_cast<ZUThreadPriority>(priority)) != FALSE;
}

}  // namespace this_thread

/**
 * One T * per thread. Delete (a stateless, default-constructible deleter;
 * std::default_delete<T> by default, no_delete for values owned elsewhere)
 * destroys a thread's value when reset() replaces it, and when a thread the
 * library started ends. Values of other threads (std::thread, the main
 * thread) are not destroyed when they end: reset(nullptr) on them first.
 * Freeing the key does not destroy the values either, as in C.
 */
template <class T, class Delete = std::default_delete<T>>
class thread_local_ptr {
  static_assert(std::is_empty_v<Delete> && std::is_default_constructible_v<Delete>,
                "the C interface takes a plain function, so the deleter must be stateless");

 public:
  thread_local_ptr() : key_(detail::created(z_uthread_local_new(destroy_function()))) {}

  T *get() const noexcept { return static_cast<T *>(z_uthread_get_local(key_.get())); }
  T *operator->() const noexcept { return get(); }
  T &operator*() const noexcept { return *get(); }

  /* Stores value for the calling thread, destroying the value it replaces
   * (unless that is value itself). */
  void reset(T *value = nullptr) noexcept { z_uthread_replace_local(key_.get(), value); }

  /* Stores value without destroying the one it replaces. */
  void set(T *value) noexcept { z_uthread_set_local(key_.get(), value); }

  /* Hands the calling thread's value to the caller and leaves none. */
  T *release() noexcept {
    T *value = get();
    z_uthread_set_local(key_.get(), nullptr);
    return value;
  }

  ZUThreadKey *native_handle() const noexcept { return key_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(key_); }

 private:
  static void (*destroy_function())(zpointer) {
    if constexpr (std::is_same_v<Delete, no_delete>)
      return nullptr;
    else
      return [](zpointer value) noexcept { Delete()(static_cast<T *>(value)); };
  }
  unique_ptr<ZUThreadKey> key_;
};

/* ===== 6. Digests ===== */

enum class hash_type : zint32 {
  md5 = Z_CRYPTO_HASH_TYPE_MD5,
  sha1 = Z_CRYPTO_HASH_TYPE_SHA1,
  sha2_224 = Z_CRYPTO_HASH_TYPE_SHA2_224,
  sha2_256 = Z_CRYPTO_HASH_TYPE_SHA2_256,
  sha2_384 = Z_CRYPTO_HASH_TYPE_SHA2_384,
  sha2_512 = Z_CRYPTO_HASH_TYPE_SHA2_512,
  sha3_224 = Z_CRYPTO_HASH_TYPE_SHA3_224,
  sha3_256 = Z_CRYPTO_HASH_TYPE_SHA3_256,
  sha3_384 = Z_CRYPTO_HASH_TYPE_SHA3_384,
  sha3_512 = Z_CRYPTO_HASH_TYPE_SHA3_512,
  gost = Z_CRYPTO_HASH_TYPE_GOST
};

/** A raw digest, held by value (at most 64 bytes, no allocation); empty when
 * it could not be had, which is its only error channel. */
class digest_value {
 public:
  static constexpr std::size_t capacity = 64;

  const std::uint8_t *data() const noexcept { return bytes_.data(); }
  std::uint8_t *data() noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const std::uint8_t *begin() const noexcept { return bytes_.data(); }
  const std::uint8_t *end() const noexcept { return bytes_.data() + size_; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

  /* Lowercase hexadecimal, two digits a byte. */
  std::string hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(2 * size_, '0');
    for (std::size_t i = 0; i < size_; ++i) {
      out[2 * i] = digits[bytes_[i] >> 4];
      out[2 * i + 1] = digits[bytes_[i] & 15];
    }
    return out;
  }

  friend bool operator==(const digest_value &a, const digest_value &b) noexcept {
    return a.size_ == b.size_ && std::memcmp(a.bytes_.data(), b.bytes_.data(), a.size_) == 0;
  }
  friend bool operator!=(const digest_value &a, const digest_value &b) noexcept { return !(a == b); }

 private:
  friend class hash;
  std::array<std::uint8_t, capacity> bytes_{};
  std::size_t size_ = 0;
};

/**
 * One message digest in the making. As in C, reading the digest finishes
 * the message: later updates are dropped until reset(). Hashing cannot
 * fail; only the constructor can (out of memory).
 */
class hash {
 public:
  explicit hash(hash_type type) : handle_(detail::created(z_crypto_hash_new(static_cast<ZCryptoHashType>(type)))) {}

  hash &update(const void *data, std::size_t size) noexcept {
    auto bytes = static_cast<const zuint8 *>(data);
    while (size > detail::max_piece) {
      z_crypto_hash_update(handle_.get(), bytes, static_cast<zsize>(detail::max_piece));
      bytes += detail::max_piece;
      size -= detail::max_piece;
    }
    z_crypto_hash_update(handle_.get(), bytes, static_cast<zsize>(size));
    return *this;
  }
  hash &update(std::string_view text) noexcept { return update(text.data(), text.size()); }
  hash &update(span<const std::byte> bytes) noexcept { return update(bytes.data(), bytes.size()); }

  void reset() noexcept { z_crypto_hash_reset(handle_.get()); }

  digest_value digest() noexcept {
    digest_value out;
    zsize len = static_cast<zsize>(digest_value::capacity);
    z_crypto_hash_get_digest(handle_.get(), out.bytes_.data(), &len);
    out.size_ = len;
    return out;
  }

  /* The digest as lowercase hexadecimal; empty when memory ran out. */
  std::string hex() {
    std::optional<std::string> text = detail::take_text(z_crypto_hash_get_string(handle_.get()));
    return text ? std::move(*text) : std::string();
  }

  std::size_t length() const noexcept { return static_cast<std::size_t>(z_crypto_hash_get_length(handle_.get())); }
  hash_type type() const noexcept { return static_cast<hash_type>(z_crypto_hash_get_type(handle_.get())); }

  ZCryptoHash *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZCryptoHash> handle_;
};

/* The digest of data in one call; empty when the hash object could not be
 * made (or thrown std::bad_alloc, with exceptions). */
inline digest_value digest(hash_type type, std::string_view data) { return hash(type).update(data).digest(); }
inline digest_value digest(hash_type type, span<const std::byte> data) { return hash(type).update(data).digest(); }

/* ===== 7. Containers ===== */

/**
 * A list of T *, owning its nodes (never the pointees). Iterating gives the
 * pointers front to back. The C list is one pointer, so size() and
 * push_back() walk it.
 */
template <class T>
class list {
 public:
  /** A forward iterator over the elements, front to back. */
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T *;
    using difference_type = std::ptrdiff_t;
    using pointer = T *const *;
    using reference = T *;

    iterator() noexcept = default;
    explicit iterator(ZList *node) noexcept : node_(node) {}
    T *operator*() const noexcept { return static_cast<T *>(node_->data); }
    iterator &operator++() noexcept {
      node_ = node_->next;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      node_ = node_->next;
      return old;
    }
    friend bool operator==(iterator a, iterator b) noexcept { return a.node_ == b.node_; }
    friend bool operator!=(iterator a, iterator b) noexcept { return a.node_ != b.node_; }

   private:
    ZList *node_ = nullptr;
  };

  list() noexcept = default;
  /* Takes over a list the library made. */
  explicit list(ZList *adopt) noexcept : head_(adopt) {}

  /* False, with the list unchanged, when memory ran out. */
  bool push_front(T *value) noexcept {
    ZList *head = z_list_prepend(head_.get(), const_cast<void *>(static_cast<const void *>(value)));
    if (head == head_.get())
      return false;
    (void) head_.release();
    head_.reset(head);
    return true;
  }
  bool push_back(T *value) noexcept {
    ZList *before = z_list_last(head_.get());
    ZList *head = z_list_append(head_.get(), const_cast<void *>(static_cast<const void *>(value)));
    (void) head_.release();
    head_.reset(head);
    return z_list_last(head) != before;
  }
  /* Unlinks the first node holding value; false when there was none. */
  bool remove(const T *value) noexcept {
    zsize before = z_list_length(head_.get());
    ZList *head = z_list_remove(head_.get(), value);
    (void) head_.release();
    head_.reset(head);
    return z_list_length(head) != before;
  }
  void reverse() noexcept {
    ZList *head = z_list_reverse(head_.release());
    head_.reset(head);
  }
  void clear() noexcept { head_.reset(); }

  std::size_t size() const noexcept { return z_list_length(head_.get()); }
  bool empty() const noexcept { return !head_; }
  T *front() const noexcept { return static_cast<T *>(head_->data); }
  iterator begin() const noexcept { return iterator(head_.get()); }
  iterator end() const noexcept { return iterator(); }

  /* Calls f(T *) for each element, front to back. */
  template <class F>
  void walk(F &&f) const {
    auto call = [](zpointer data, zpointer user) noexcept {
      (*static_cast<std::remove_reference_t<F> *>(user))(static_cast<T *>(data));
    };
    z_list_foreach(head_.get(), call, const_cast<void *>(static_cast<const void *>(std::addressof(f))));
  }

  ZList *native_handle() const noexcept { return head_.get(); }
  ZList *release() noexcept { return head_.release(); }

 private:
  unique_ptr<ZList> head_;
};

/**
 * A map from K * to V *, by identity of the key pointer, owning its entries
 * (never keys or values). Insertions that run out of memory are dropped, as
 * in C (an error line is printed).
 */
template <class K, class V>
class hash_table {
 public:
  hash_table() : handle_(detail::created(z_hash_table_new())) {}

  void insert(K *key, V *value) noexcept { z_hash_table_insert(handle_.get(), to_void(key), to_void(value)); }
  void remove(const K *key) noexcept { z_hash_table_remove(handle_.get(), key); }

  /* The value under key; nullopt when the key is absent. */
  std::optional<V *> lookup(const K *key) const noexcept {
    zpointer value = z_hash_table_lookup(handle_.get(), key);
    if (value == absent())
      return std::nullopt;
    return static_cast<V *>(value);
  }
  bool contains(const K *key) const noexcept { return z_hash_table_lookup(handle_.get(), key) != absent(); }

  std::vector<K *> keys() const { return collect<K>(z_hash_table_keys(handle_.get())); }
  std::vector<V *> values() const { return collect<V>(z_hash_table_values(handle_.get())); }

  /* The keys whose value is value, by identity. */
  std::vector<K *> find_value(const V *value) const {
    return collect<K>(z_hash_table_lookup_by_value(handle_.get(), value, nullptr));
  }

  /* Calls f(K *, V *) for each entry, in the order of keys(). f may not
   * change the table. */
  template <class F>
  void walk(F &&f) const {
    unique_ptr<ZList> keys(z_hash_table_keys(handle_.get()));
    for (ZList *node = keys.get(); node != nullptr; node = node->next)
      f(static_cast<K *>(node->data), static_cast<V *>(z_hash_table_lookup(handle_.get(), node->data)));
  }

  ZHashTable *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  template <class U>
  static zpointer to_void(U *p) noexcept {
    return const_cast<void *>(static_cast<const void *>(p));
  }
  static zpointer absent() noexcept { return reinterpret_cast<zpointer>(~static_cast<zuintptr>(0)); }
  template <class U>
  static std::vector<U *> collect(ZList *list) {
    unique_ptr<ZList> nodes(list);
    std::vector<U *> out;
    out.reserve(z_list_length(list));
    for (ZList *node = list; node != nullptr; node = node->next)
      out.push_back(static_cast<U *>(node->data));
    return out;
  }
  unique_ptr<ZHashTable> handle_;
};

enum class tree_type : zint32 { binary = Z_TREE_TYPE_BINARY, red_black = Z_TREE_TYPE_RB, avl = Z_TREE_TYPE_AVL };

/**
 * An ordered map from K * to V *, sorted by Compare (a strict weak order on
 * K, std::less<K> by default) on the keys' pointees. KeyDelete and
 * ValueDelete (stateless; no_delete by default, std::default_delete to own
 * them) receive every key and value that leaves the tree: replaced, removed,
 * cleared or with the tree. The comparison lives on the heap, so that the
 * tree can move while the C tree keeps its address.
 */
template <class K, class V, class Compare = std::less<K>, class KeyDelete = no_delete, class ValueDelete = no_delete>
class tree {
  static_assert(std::is_empty_v<KeyDelete> && std::is_empty_v<ValueDelete>,
                "the C interface takes plain functions, so the deleters must be stateless");

 public:
  explicit tree(tree_type type = tree_type::red_black, Compare compare = Compare())
      : compare_(std::make_unique<Compare>(std::move(compare))),
        handle_(detail::created(z_tree_new_full(static_cast<ZTreeType>(type), compare_function, compare_.get(),
                                                deleter_of<K, KeyDelete>(), deleter_of<V, ValueDelete>()))) {}

  tree(tree &&) noexcept = default;
  tree &operator=(tree &&other) noexcept {
    tree moved(std::move(other));
    std::swap(handle_, moved.handle_);
    std::swap(compare_, moved.compare_);
    return *this;
  }

  /* Stores value under key, replacing (and handing to the deleters) an
   * equal key and its value. Dropped when memory runs out; key and value
   * stay the caller's then. */
  void insert(K *key, V *value) noexcept {
    z_tree_insert(handle_.get(), const_cast<void *>(static_cast<const void *>(key)),
                  const_cast<void *>(static_cast<const void *>(value)));
  }
  bool remove(const K &key) noexcept { return z_tree_remove(handle_.get(), std::addressof(key)) != FALSE; }

  /* The value under a key equal to key; nullptr when there is none (or the
   * stored value is nullptr). */
  V *lookup(const K &key) const noexcept { return static_cast<V *>(z_tree_lookup(handle_.get(), std::addressof(key))); }

  void clear() noexcept { z_tree_clear(handle_.get()); }
  std::size_t size() const noexcept { return static_cast<std::size_t>(z_tree_get_nnodes(handle_.get())); }
  bool empty() const noexcept { return size() == 0; }
  tree_type type() const noexcept { return static_cast<tree_type>(z_tree_get_type(handle_.get())); }

  /* Calls f(K *, V *) in ascending key order; when f returns a bool, true
   * stops the walk. f may not use the tree. */
  template <class F>
  void walk(F &&f) {
    auto call = [](zpointer key, zpointer value, zpointer user) noexcept -> zboolean {
      auto &fn = *static_cast<std::remove_reference_t<F> *>(user);
      if constexpr (std::is_same_v<decltype(fn(static_cast<K *>(key), static_cast<V *>(value))), bool>)
        return fn(static_cast<K *>(key), static_cast<V *>(value)) ? TRUE : FALSE;
      else {
        fn(static_cast<K *>(key), static_cast<V *>(value));
        return FALSE;
      }
    };
    z_tree_foreach(handle_.get(), call, const_cast<void *>(static_cast<const void *>(std::addressof(f))));
  }

  ZTree *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  static zint32 compare_function(zconstpointer a, zconstpointer b, zpointer data) noexcept {
    const Compare &less = *static_cast<const Compare *>(data);
    const K &x = *static_cast<const K *>(a);
    const K &y = *static_cast<const K *>(b);
    return less(x, y) ? -1 : less(y, x) ? 1 : 0;
  }
  template <class U, class D>
  static void (*deleter_of())(zpointer) {
    if constexpr (std::is_same_v<D, no_delete>)
      return nullptr;
    else
      return [](zpointer p) noexcept { D()(static_cast<U *>(p)); };
  }

  /* Declared first, so destroyed after the C tree that points to it. */
  std::unique_ptr<Compare> compare_;
  unique_ptr<ZTree> handle_;
};

/* ===== 8. Files ===== */

/**
 * An INI file, read once by parse(). Getters give nullopt for a parameter
 * that is not there (and on an unparsed or empty object); lists come back
 * as vectors, empty when there is nothing.
 */
class ini_file {
 public:
  explicit ini_file(const std::string &path) : handle_(detail::created(z_ini_file_new(path.c_str()))) {}

  bool parse(std::error_code &ec) noexcept { return parse_into(ec); }
  bool parse(error &err) { return parse_into(err); }
#if ZCORE_HPP_EXCEPTIONS
  void parse() {
    error err;
    parse_into(err);
    detail::throw_if(err);
  }
#endif
  bool is_parsed() const noexcept { return z_ini_file_is_parsed(handle_.get()) != FALSE; }

  std::vector<std::string> sections() const { return detail::take_text_list(z_ini_file_sections(handle_.get())); }
  std::vector<std::string> keys(const std::string &section) const {
    return detail::take_text_list(z_ini_file_keys(handle_.get(), section.c_str()));
  }
  bool contains(const std::string &section, const std::string &key) const noexcept {
    return z_ini_file_is_key_exists(handle_.get(), section.c_str(), key.c_str()) != FALSE;
  }

  std::optional<std::string> get_string(const std::string &section, const std::string &key) const {
    if (!contains(section, key))
      return std::nullopt;
    return detail::take_text(z_ini_file_parameter_string(handle_.get(), section.c_str(), key.c_str(), nullptr));
  }
  std::optional<zint32> get_int(const std::string &section, const std::string &key) const noexcept {
    if (!contains(section, key))
      return std::nullopt;
    return z_ini_file_parameter_int(handle_.get(), section.c_str(), key.c_str(), 0);
  }
  std::optional<double> get_double(const std::string &section, const std::string &key) const noexcept {
    if (!contains(section, key))
      return std::nullopt;
    return z_ini_file_parameter_double(handle_.get(), section.c_str(), key.c_str(), 0.0);
  }
  std::optional<bool> get_bool(const std::string &section, const std::string &key) const noexcept {
    if (!contains(section, key))
      return std::nullopt;
    return z_ini_file_parameter_boolean(handle_.get(), section.c_str(), key.c_str(), FALSE) != FALSE;
  }
  /* The words of a "{a b c}" value; empty when the parameter is absent, not
   * in braces or holds no word. */
  std::vector<std::string> get_list(const std::string &section, const std::string &key) const {
    return detail::take_text_list(z_ini_file_parameter_list(handle_.get(), section.c_str(), key.c_str()));
  }

  ZIniFile *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  template <class Sink>
  bool parse_into(Sink &sink) {
    detail::error_slot slot;
    bool ok = z_ini_file_parse(handle_.get(), slot.out()) != FALSE;
    slot.report(ok, sink, make_error_code(io_errc::invalid_argument));
    return ok;
  }
  unique_ptr<ZIniFile> handle_;
};

enum class entry_type : int {
  directory = Z_DIR_ENTRY_TYPE_DIR,
  file = Z_DIR_ENTRY_TYPE_FILE,
  other = Z_DIR_ENTRY_TYPE_OTHER
};

/** One entry of a directory listing, held by value: its name and kind. */
struct directory_entry {
  std::string name; /* within the directory, without a directory part */
  entry_type type = entry_type::other;
};

/**
 * A directory listing as an input range: `for (const directory_entry &e :
 * dir)`. Entries come in the system's order, "." and ".." included, as the
 * C stream gives them. The range is one pass over the stream: begin()
 * rewinds it when it has been read from. A failure ends the iteration early
 * and is kept: last_error() tells it after the loop (empty when the listing
 * simply came to its end).
 */
class directory {
 public:
  /** An input iterator over the entries; a failure ends it (see
   * last_error()). */
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = directory_entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const directory_entry *;
    using reference = const directory_entry &;

    iterator() noexcept = default;
    const directory_entry &operator*() const noexcept { return dir_->current_; }
    const directory_entry *operator->() const noexcept { return &dir_->current_; }
    iterator &operator++() {
      if (!dir_->advance())
        dir_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.dir_ == b.dir_; }
    friend bool operator!=(const iterator &a, const iterator &b) noexcept { return a.dir_ != b.dir_; }

   private:
    friend class directory;
    explicit iterator(directory *dir) noexcept : dir_(dir) {}
    directory *dir_ = nullptr;
  };

  directory(const std::string &path, std::error_code &ec) { open(path, ec); }
  directory(const std::string &path, error &err) { open(path, err); }
#if ZCORE_HPP_EXCEPTIONS
  explicit directory(const std::string &path) {
    error err;
    open(path, err);
    detail::throw_if(err);
  }
#endif

  iterator begin() {
    if (started_) {
      detail::error_slot slot;
      if (!z_dir_rewind(handle_.get(), slot.out())) {
        slot.report(false, error_, make_error_code(io_errc::invalid_argument));
        return end();
      }
    }
    started_ = true;
    return advance() ? iterator(this) : end();
  }
  iterator end() noexcept { return iterator(); }

  /* Why the last iteration ended early; empty when it reached the end. */
  const std::error_code &last_error() const noexcept { return error_; }

  std::string path() const {
    std::optional<std::string> text = detail::take_text(z_dir_get_path(handle_.get()));
    return text ? std::move(*text) : std::string();
  }

  ZDir *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  template <class Sink>
  void open(const std::string &path, Sink &sink) {
    detail::error_slot slot;
    handle_.reset(z_dir_new(path.c_str(), slot.out()));
    slot.report(static_cast<bool>(handle_), sink, make_error_code(io_errc::invalid_argument));
  }
  bool advance() {
    detail::error_slot slot;
    unique_ptr<ZDirEntry> entry(z_dir_get_next_entry(handle_.get(), slot.out()));
    if (!entry) {
      if (slot.get() != nullptr && z_error_get_code(slot.get()) == Z_ERROR_IO_NO_MORE)
        error_.clear();
      else
        slot.report(false, error_, make_error_code(io_errc::invalid_argument));
      return false;
    }
    error_.clear();
    current_.name = entry->name != nullptr ? entry->name : "";
    current_.type = static_cast<entry_type>(entry->type);
    return true;
  }

  unique_ptr<ZDir> handle_;
  directory_entry current_;
  std::error_code error_;
  bool started_ = false;
};

namespace detail {
template <class Sink, class Call>
bool path_call(Sink &sink, Call call) {
  error_slot slot;
  bool ok = call(slot.out()) != FALSE;
  slot.report(ok, sink, make_error_code(io_errc::invalid_argument));
  return ok;
}
}  // namespace detail

inline bool directory_exists(const std::string &path) noexcept { return z_dir_is_exists(path.c_str()) != FALSE; }
inline bool file_exists(const std::string &path) noexcept { return z_file_is_exists(path.c_str()) != FALSE; }

/* Creates one directory (true also when it existed); mode is not used on
 * this platform. */
template <class Sink, detail::if_error_sink<Sink> = 0>
bool create_directory(const std::string &path, Sink &sink, zint32 mode = 0755) {
  return detail::path_call(sink, [&](ZError **e) { return z_dir_create(path.c_str(), mode, e); });
}
/* Removes an empty directory. */
template <class Sink, detail::if_error_sink<Sink> = 0>
bool remove_directory(const std::string &path, Sink &sink) {
  return detail::path_call(sink, [&](ZError **e) { return z_dir_remove(path.c_str(), e); });
}
template <class Sink, detail::if_error_sink<Sink> = 0>
bool remove_file(const std::string &path, Sink &sink) {
  return detail::path_call(sink, [&](ZError **e) { return z_file_remove(path.c_str(), e); });
}
#if ZCORE_HPP_EXCEPTIONS
inline void create_directory(const std::string &path, zint32 mode = 0755) {
  error err;
  create_directory(path, err, mode);
  detail::throw_if(err);
}
inline void remove_directory(const std::string &path) {
  error err;
  remove_directory(path, err);
  detail::throw_if(err);
}
inline void remove_file(const std::string &path) {
  error err;
  remove_file(path, err);
  detail::throw_if(err);
}
#endif

/* ===== 9. Library loader, time profiler, processes ===== */

/**
 * A loaded shared library. symbol<F>(name) gives the function exported
 * under name as F * (F a function type such as int(int)), or nullptr; then
 * last_error() says why.
 */
class library_loader {
 public:
  explicit library_loader(const std::string &path) noexcept : handle_(z_library_loader_new(path.c_str())) {}

  template <class F>
  F *symbol(const std::string &name) const noexcept {
    static_assert(std::is_function_v<F>, "symbol<F>: F is a function type, such as int(int)");
    return reinterpret_cast<F *>(z_library_loader_get_symbol(handle_.get(), name.c_str()));
  }

  std::optional<std::string> last_error() const {
    return detail::take_text(z_library_loader_get_last_error(handle_.get()));
  }

  ZLibraryLoader *native_handle() const noexcept { return handle_.get(); }
  /* False when the library could not be loaded. */
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZLibraryLoader> handle_;
};

/** Elapsed time on the monotonic high-resolution timer. Reading it cannot
 * fail; the constructor throws std::bad_alloc when memory runs out (without
 * exceptions the object is empty and reads 0). */
class time_profiler {
 public:
  time_profiler() : handle_(detail::created(z_time_profiler_new())) {}

  void reset() noexcept { z_time_profiler_reset(handle_.get()); }
  std::chrono::microseconds elapsed() const noexcept {
    zuint64 usecs = z_time_profiler_elapsed_usecs(handle_.get());
    constexpr auto most = static_cast<zuint64>(std::numeric_limits<std::chrono::microseconds::rep>::max());
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(usecs > most ? most : usecs));
  }

  ZTimeProfiler *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZTimeProfiler> handle_;
};

namespace this_process {
inline zuint32 id() noexcept { return z_process_get_current_pid(); }
}  // namespace this_process

/* Whether a process with that identifier exists and may be signalled. */
inline bool process_is_running(zuint32 pid) noexcept { return z_process_is_running(pid) != FALSE; }

/* ===== 10. Sockets ===== */

namespace detail {
/* A call that returns a count, -1 on failure. */
template <class Sink, class Call>
std::size_t counted_call(Sink &sink, Call call) {
  error_slot slot;
  zssize n = call(slot.out());
  slot.report(n >= 0, sink, make_error_code(io_errc::invalid_argument));
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}
/* A call that returns a new object, NULL on failure. */
template <class T, class Sink, class Call>
T *made_call(Sink &sink, Call call) {
  error_slot slot;
  T *object = call(slot.out());
  slot.report(object != nullptr, sink, make_error_code(io_errc::invalid_argument));
  return object;
}
#if ZCORE_HPP_EXCEPTIONS
/* The throwing form of a call: runs it with an error record, throws what
 * the record holds. */
template <class F>
auto throwing(F f) -> decltype(f(std::declval<error &>())) {
  error err;
  auto result = f(err);
  throw_if(err);
  return result;
}
#endif
inline zsize clamp_size(std::size_t n) noexcept {
  return n > static_cast<std::size_t>(std::numeric_limits<zssize>::max())
             ? static_cast<zsize>(std::numeric_limits<zssize>::max())
             : static_cast<zsize>(n);
}
}  // namespace detail

/**
 * One IPv4 endpoint. The constructors that parse or build an address leave
 * the object empty (false) when the C call gives NULL: for text that is not
 * dotted-decimal IPv4, a family other than IPv4, or no memory. Move-only
 * like every owner here; clone() copies.
 */
class socket_address {
 public:
  socket_address() noexcept = default;
  explicit socket_address(ZSocketAddress *adopt) noexcept : handle_(adopt) {}
  socket_address(const std::string &address, zuint16 port) noexcept
      : handle_(z_socket_address_new(address.c_str(), port)) {}

  static socket_address any(zuint16 port, ZSocketFamily family = Z_SOCKET_FAMILY_INET) noexcept {
    return socket_address(z_socket_address_new_any(family, port));
  }
  /* The loopback host, 127.0.0.1. */
  static socket_address loopback(zuint16 port, ZSocketFamily family = Z_SOCKET_FAMILY_INET) noexcept {
    return socket_address(z_socket_address_new_loopback(family, port));
  }
  static socket_address from_native(const void *native, std::size_t size) noexcept {
    return socket_address(z_socket_address_new_from_native(native, detail::clamp_size(size)));
  }
  socket_address clone() const noexcept {
    std::array<unsigned char, 16> native{};
    if (!z_socket_address_to_native(handle_.get(), native.data(), static_cast<zsize>(native.size())))
      return socket_address();
    return from_native(native.data(), native.size());
  }

  ZSocketFamily family() const noexcept { return z_socket_address_get_family(handle_.get()); }
  /* Dotted-decimal text; empty for an empty object. */
  std::string address() const {
    std::optional<std::string> text = detail::take_text(z_socket_address_get_address(handle_.get()));
    return text ? std::move(*text) : std::string();
  }
  zuint16 port() const noexcept { return z_socket_address_get_port(handle_.get()); }
  bool is_any() const noexcept { return z_socket_address_is_any(handle_.get()) != FALSE; }
  bool is_loopback() const noexcept { return z_socket_address_is_loopback(handle_.get()) != FALSE; }
  std::size_t native_size() const noexcept { return z_socket_address_get_native_size(handle_.get()); }
  bool to_native(void *dest, std::size_t size) const noexcept {
    return z_socket_address_to_native(handle_.get(), dest, detail::clamp_size(size)) != FALSE;
  }

  ZSocketAddress *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZSocketAddress> handle_;
};

/**
 * A socket, closed and freed with the object. Every call that can fail
 * comes in the three forms (std::error_code &, zcore::error &, throwing).
 * Transfers take spans and give the byte count; on failure the count is 0
 * and the sink says why, so a 0 from receive() with a clear code is the
 * end of a stream. Use a socket from one thread at a time, as in C.
 */
class socket {
 public:
  socket() noexcept = default;
  explicit socket(ZSocket *adopt) noexcept : handle_(adopt) {}

  template <class Sink, detail::if_error_sink<Sink> = 0>
  socket(ZSocketFamily family, ZSocketType type, ZSocketProtocol protocol, Sink &sink)
      : handle_(detail::made_call<ZSocket>(sink, [&](ZError **e) { return z_socket_new(family, type, protocol, e); })) {}
#if ZCORE_HPP_EXCEPTIONS
  socket(ZSocketFamily family, ZSocketType type, ZSocketProtocol protocol = Z_SOCKET_PROTOCOL_DEFAULT)
      : handle_(detail::throwing([&](error &e) {
          return detail::made_call<ZSocket>(e, [&](ZError **r) { return z_socket_new(family, type, protocol, r); });
        })) {}
#endif

  /* Takes over the descriptor fd; on failure fd stays the caller's. */
  template <class Sink, detail::if_error_sink<Sink> = 0>
  static socket from_fd(zint32 fd, Sink &sink) {
    return socket(detail::made_call<ZSocket>(sink, [&](ZError **e) { return z_socket_new_from_fd(fd, e); }));
  }

  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool bind(const socket_address &address, bool allow_reuse, Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) {
      return z_socket_bind(handle_.get(), address.native_handle(), allow_reuse ? TRUE : FALSE, e);
    });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool connect(const socket_address &address, Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_connect(handle_.get(), address.native_handle(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool check_connect_result(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_check_connect_result(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool listen(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_listen(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  socket accept(Sink &sink) {
    return socket(detail::made_call<ZSocket>(sink, [&](ZError **e) { return z_socket_accept(handle_.get(), e); }));
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool wait(ZSocketIOCondition condition, Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_io_condition_wait(handle_.get(), condition, e); });
  }

  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t send(span<const std::byte> data, Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) {
      return z_socket_send(handle_.get(), data.data(), detail::clamp_size(data.size()), e);
    });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t send_to(const socket_address &address, span<const std::byte> data, Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) {
      return z_socket_send_to(handle_.get(), address.native_handle(), data.data(), detail::clamp_size(data.size()), e);
    });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t receive(span<std::byte> storage, Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) {
      return z_socket_receive(handle_.get(), storage.data(), detail::clamp_size(storage.size()), e);
    });
  }
  /* As receive(), storing the sender in *from when from is not nullptr
   * (empty when the sender is not IPv4). */
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t receive_from(span<std::byte> storage, socket_address *from, Sink &sink) {
    ZSocketAddress *sender = nullptr;
    std::size_t n = detail::counted_call(sink, [&](ZError **e) {
      return z_socket_receive_from(handle_.get(), from != nullptr ? &sender : nullptr, storage.data(),
                                   detail::clamp_size(storage.size()), e);
    });
    if (from != nullptr)
      *from = socket_address(sender);
    return n;
  }

  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool set_buffer_size(ZSocketDirection direction, zsize size, Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_set_buffer_size(handle_.get(), direction, size, e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool shutdown(bool read, bool write, Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) {
      return z_socket_shutdown(handle_.get(), read ? TRUE : FALSE, write ? TRUE : FALSE, e);
    });
  }
  /* Closes now; the destructor closes too, without a report. */
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool close(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_socket_close(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  socket_address local_address(Sink &sink) const {
    return socket_address(
        detail::made_call<ZSocketAddress>(sink, [&](ZError **e) { return z_socket_get_local_address(handle_.get(), e); }));
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  socket_address remote_address(Sink &sink) const {
    return socket_address(
        detail::made_call<ZSocketAddress>(sink, [&](ZError **e) { return z_socket_get_remote_address(handle_.get(), e); }));
  }

#if ZCORE_HPP_EXCEPTIONS
  static socket from_fd(zint32 fd) {
    return detail::throwing([&](error &e) { return from_fd(fd, e); });
  }
  void bind(const socket_address &address, bool allow_reuse = false) {
    detail::throwing([&](error &e) { return bind(address, allow_reuse, e); });
  }
  void connect(const socket_address &address) {
    detail::throwing([&](error &e) { return connect(address, e); });
  }
  void check_connect_result() {
    detail::throwing([&](error &e) { return check_connect_result(e); });
  }
  void listen() {
    detail::throwing([&](error &e) { return listen(e); });
  }
  socket accept() {
    return detail::throwing([&](error &e) { return accept(e); });
  }
  void wait(ZSocketIOCondition condition) {
    detail::throwing([&](error &e) { return wait(condition, e); });
  }
  std::size_t send(span<const std::byte> data) {
    return detail::throwing([&](error &e) { return send(data, e); });
  }
  std::size_t send_to(const socket_address &address, span<const std::byte> data) {
    return detail::throwing([&](error &e) { return send_to(address, data, e); });
  }
  std::size_t receive(span<std::byte> storage) {
    return detail::throwing([&](error &e) { return receive(storage, e); });
  }
  std::size_t receive_from(span<std::byte> storage, socket_address *from) {
    return detail::throwing([&](error &e) { return receive_from(storage, from, e); });
  }
  void set_buffer_size(ZSocketDirection direction, zsize size) {
    detail::throwing([&](error &e) { return set_buffer_size(direction, size, e); });
  }
  void shutdown(bool read, bool write) {
    detail::throwing([&](error &e) { return shutdown(read, write, e); });
  }
  void close() {
    detail::throwing([&](error &e) { return close(e); });
  }
  socket_address local_address() const {
    return detail::throwing([&](error &e) { return local_address(e); });
  }
  socket_address remote_address() const {
    return detail::throwing([&](error &e) { return remote_address(e); });
  }
#endif

  zint32 fd() const noexcept { return z_socket_get_fd(handle_.get()); }
  ZSocketFamily family() const noexcept { return z_socket_get_family(handle_.get()); }
  ZSocketType type() const noexcept { return z_socket_get_type(handle_.get()); }
  ZSocketProtocol protocol() const noexcept { return z_socket_get_protocol(handle_.get()); }
  bool keepalive() const noexcept { return z_socket_get_keepalive(handle_.get()) != FALSE; }
  bool blocking() const noexcept { return z_socket_get_blocking(handle_.get()) != FALSE; }
  zint32 listen_backlog() const noexcept { return z_socket_get_listen_backlog(handle_.get()); }
  /* 0 waits without limit. */
  std::chrono::milliseconds timeout() const noexcept {
    return std::chrono::milliseconds(z_socket_get_timeout(handle_.get()));
  }
  bool is_connected() const noexcept { return z_socket_is_connected(handle_.get()) != FALSE; }
  bool is_closed() const noexcept { return z_socket_is_closed(handle_.get()) != FALSE; }

  /* A refused keep-alive prints a warning and changes nothing, as in C. */
  void set_keepalive(bool on) noexcept { z_socket_set_keepalive(handle_.get(), on ? TRUE : FALSE); }
  void set_blocking(bool on) noexcept { z_socket_set_blocking(handle_.get(), on ? TRUE : FALSE); }
  void set_listen_backlog(zint32 backlog) noexcept { z_socket_set_listen_backlog(handle_.get(), backlog); }
  /* Rounded up to whole milliseconds and capped at the C call's range. */
  template <class Rep, class Period>
  void set_timeout(const std::chrono::duration<Rep, Period> &timeout) noexcept {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    constexpr auto most = static_cast<decltype(ms)>(std::numeric_limits<zint32>::max());
    z_socket_set_timeout(handle_.get(), static_cast<zint32>(ms > most ? most : ms < 0 ? 0 : ms));
  }

  ZSocket *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZSocket> handle_;
};

/* ===== 11. Shared memory and the ring buffer ===== */


/**
 * A named segment that several processes map, with a lock they share. The
 * lock meets BasicLockable only (lock, unlock): the C interface has no way
 * to try it, so std::lock_guard and std::unique_lock hold it, std::lock and
 * a std::scoped_lock over several locks do not. lock() throws
 * zcore::system_error with the record when the lock fails (without
 * exceptions the program ends, as for zcore::mutex); unlock() cannot
 * report, and leaves the failure to unlock(ec).
 */
class shared_memory {
 public:
  template <class Sink, detail::if_error_sink<Sink> = 0>
  shared_memory(const std::string &name, zsize size, ZShmAccessPerms perms, Sink &sink) {
    open(name, size, perms, sink);
  }
#if ZCORE_HPP_EXCEPTIONS
  shared_memory(const std::string &name, zsize size, ZShmAccessPerms perms = Z_SHM_ACCESS_READWRITE) {
    error err;
    open(name, size, perms, err);
    detail::throw_if(err);
  }
#endif

  void lock() {
    error err;
    if (!lock(err)) {
#if ZCORE_HPP_EXCEPTIONS
      throw system_error(err);
#else
      detail::fail_without_channel();
#endif
    }
  }
  void unlock() noexcept { (void) z_shm_unlock(handle_.get(), nullptr); }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool lock(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_shm_lock(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool unlock(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_shm_unlock(handle_.get(), e); });
  }

  /* The mapped bytes; empty when not mapped. Hold the lock to touch them
   * while other processes may. */
  span<std::byte> bytes() const noexcept {
    return span<std::byte>(static_cast<std::byte *>(z_shm_get_address(handle_.get())), z_shm_get_size(handle_.get()));
  }
  void *address() const noexcept { return z_shm_get_address(handle_.get()); }
  std::size_t size() const noexcept { return z_shm_get_size(handle_.get()); }
  void take_ownership() noexcept { z_shm_take_ownership(handle_.get()); }

  ZShm *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  template <class Sink>
  void open(const std::string &name, zsize size, ZShmAccessPerms perms, Sink &sink) {
    detail::error_slot slot;
    handle_.reset(z_shm_new(name.c_str(), size, perms, slot.out()));
    slot.report(static_cast<bool>(handle_), sink, make_error_code(ipc_errc::failed));
  }
  unique_ptr<ZShm> handle_;
};

/**
 * The ring buffer in shared memory. read() gives the number of bytes it
 * copied (0 when empty); write() writes all of data or nothing, and gives
 * data.size() or 0. On failure both give 0 and set the sink; the throwing
 * forms throw.
 */
class shm_buffer {
 public:
  template <class Sink, detail::if_error_sink<Sink> = 0>
  shm_buffer(const std::string &name, zsize capacity, Sink &sink) {
    open(name, capacity, sink);
  }
#if ZCORE_HPP_EXCEPTIONS
  shm_buffer(const std::string &name, zsize capacity) {
    error err;
    open(name, capacity, err);
    detail::throw_if(err);
  }
#endif

  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t read(span<std::byte> storage, Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) {
      return z_shm_buffer_read(handle_.get(), storage.data(), detail::clamp_size(storage.size()), e);
    });
  }
  /* A span too large for the C call's count cannot fit either: 0. */
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t write(span<const std::byte> data, Sink &sink) {
    if (data.size() != detail::clamp_size(data.size())) {
      sink = Sink();
      return 0;
    }
    return detail::counted_call(sink, [&](ZError **e) {
      return z_shm_buffer_write(handle_.get(), data.data(), static_cast<zsize>(data.size()), e);
    });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t free_space(Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) { return z_shm_buffer_get_free_space(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  std::size_t used_space(Sink &sink) {
    return detail::counted_call(sink, [&](ZError **e) { return z_shm_buffer_get_used_space(handle_.get(), e); });
  }
#if ZCORE_HPP_EXCEPTIONS
  std::size_t read(span<std::byte> storage) { return detail::throwing([&](error &e) { return read(storage, e); }); }
  std::size_t write(span<const std::byte> data) { return detail::throwing([&](error &e) { return write(data, e); }); }
  std::size_t free_space() { return detail::throwing([&](error &e) { return free_space(e); }); }
  std::size_t used_space() { return detail::throwing([&](error &e) { return used_space(e); }); }
#endif

  void clear() noexcept { z_shm_buffer_clear(handle_.get()); }
  void take_ownership() noexcept { z_shm_buffer_take_ownership(handle_.get()); }

  ZShmBuffer *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  template <class Sink>
  void open(const std::string &name, zsize capacity, Sink &sink) {
    detail::error_slot slot;
    handle_.reset(z_shm_buffer_new(name.c_str(), capacity, slot.out()));
    slot.report(static_cast<bool>(handle_), sink, make_error_code(ipc_errc::failed));
  }
  unique_ptr<ZShmBuffer> handle_;
};

/* ===== 12. Pages and semaphores ===== */

/**
 * Committed pages straight from the system (z_mem_mmap), returned with the
 * object. A refusal to return them in the destructor has no channel: use
 * unmap(ec) to hear of it.
 */
class pages {
 public:
  pages() noexcept = default;
  template <class Sink, detail::if_error_sink<Sink> = 0>
  pages(std::size_t size, Sink &sink) {
    map(size, sink);
  }
#if ZCORE_HPP_EXCEPTIONS
  explicit pages(std::size_t size) {
    error err;
    map(size, err);
    detail::throw_if(err);
  }
#endif
  pages(pages &&other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  pages &operator=(pages &&other) noexcept {
    if (this != &other) {
      std::error_code ignored;
      unmap(ignored);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  pages(const pages &) = delete;
  pages &operator=(const pages &) = delete;
  ~pages() {
    std::error_code ignored;
    unmap(ignored);
  }

  /* Returns the pages now; the object is empty afterwards, also when the
   * system refused (the pages are then lost to this object). */
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool unmap(Sink &sink) {
    if (data_ == nullptr) {
      sink = Sink();
      return true;
    }
    void *data = std::exchange(data_, nullptr);
    zsize size = static_cast<zsize>(std::exchange(size_, 0));
    return detail::path_call(sink, [&](ZError **e) { return z_mem_munmap(data, size, e); });
  }

  span<std::byte> bytes() const noexcept { return span<std::byte>(static_cast<std::byte *>(data_), size_); }
  void *data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

 private:
  template <class Sink>
  void map(std::size_t size, Sink &sink) {
    if (size != static_cast<zsize>(size)) {
      detail::error_slot none;
      none.report(false, sink, make_error_code(io_errc::invalid_argument));
      return;
    }
    data_ = detail::made_call<void>(sink, [&](ZError **e) { return z_mem_mmap(static_cast<zsize>(size), e); });
    size_ = data_ != nullptr ? size : 0;
  }
  void *data_ = nullptr;
  std::size_t size_ = 0;
};

/**
 * A named counting semaphore shared between processes (see zsemaphore.h).
 * On the OS/2 back ends there are none: every constructor and call fails
 * with ipc_errc::not_implemented, in each form.
 */
class semaphore {
 public:
  template <class Sink, detail::if_error_sink<Sink> = 0>
  semaphore(const std::string &name, zint32 initial, ZSemaphoreAccessMode mode, Sink &sink)
      : handle_(detail::made_call<ZSemaphore>(
            sink, [&](ZError **e) { return z_semaphore_new(name.c_str(), initial, mode, e); })) {}
#if ZCORE_HPP_EXCEPTIONS
  semaphore(const std::string &name, zint32 initial, ZSemaphoreAccessMode mode = Z_SEM_ACCESS_CREATE)
      : handle_(detail::throwing([&](error &e) {
          return detail::made_call<ZSemaphore>(
              e, [&](ZError **r) { return z_semaphore_new(name.c_str(), initial, mode, r); });
        })) {}
#endif

  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool acquire(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_semaphore_acquire(handle_.get(), e); });
  }
  template <class Sink, detail::if_error_sink<Sink> = 0>
  bool release(Sink &sink) {
    return detail::path_call(sink, [&](ZError **e) { return z_semaphore_release(handle_.get(), e); });
  }
#if ZCORE_HPP_EXCEPTIONS
  void acquire() {
    detail::throwing([&](error &e) { return acquire(e); });
  }
  void release() {
    detail::throwing([&](error &e) { return release(e); });
  }
#endif
  void take_ownership() noexcept { z_semaphore_take_ownership(handle_.get()); }

  ZSemaphore *native_handle() const noexcept { return handle_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

 private:
  unique_ptr<ZSemaphore> handle_;
};

}  // namespace zcore

#endif /* ZCORE_ZCORE_HPP */
