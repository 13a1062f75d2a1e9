// A fault injector loaded into pictavor-cli with LD_PRELOAD: it lets the Nth call of one
// kind of file operation on files below a folder fail, kill the process or hand back data
// with one bit flipped, as a failing card reader, a full disk or a pulled plug would.
//
// Configured by the environment:
//   PICTAVOR_FAULT_CALL    open | read | write | fsync | rename | unlink
//                          (open: open/openat and their 64-bit and checked forms; read:
//                          read/pread; write: write/pwrite; fsync: fsync/fdatasync; rename:
//                          rename/renameat/renameat2; unlink: unlink/unlinkat)
//   PICTAVOR_FAULT_BELOW   only calls on paths below this folder count (for calls on an
//                          open descriptor, the path the descriptor was opened with)
//   PICTAVOR_FAULT_NTH     the matching call that is hit, counted from 1; 0 or absent:
//                          none is hit, the calls are only counted
//   PICTAVOR_FAULT_EFFECT  an errno name (EIO, ENOSPC, EROFS, EACCES, ENOENT), "kill"
//                          (SIGKILL before the call is made) or "flip" (the call is made
//                          and one bit of the bytes it read or was given to write is flipped)
//   PICTAVOR_FAULT_LOG     a file that receives, when the process ends normally, the number
//                          of matching calls, and, when the fault strikes, a line
//                          "hit CALL PATH" written before the effect
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

enum effect { effect_none, effect_errno, effect_kill, effect_flip };

static struct {
  int enabled;
  char call[16];
  char below[4096];
  size_t below_length;
  unsigned long nth;
  enum effect effect;
  int error_number;
  char log[4096];
} config;

static atomic_ulong matching_calls;

// The log is written with raw system calls so that it never counts as a call of its own.
static void write_log(const char* text, int append) {
  if (config.log[0] == '\0') return;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int descriptor = (int)syscall(SYS_openat, AT_FDCWD, config.log, flags, 0644);
  if (descriptor < 0) return;
  (void)syscall(SYS_write, descriptor, text, strlen(text));
  (void)syscall(SYS_close, descriptor);
}

static int error_named(const char* name) {
  static const struct { const char* name; int number; } known[] = {
      {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
  };
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
    if (strcmp(name, known[i].name) == 0) return known[i].number;
  return 0;
}

__attribute__((constructor)) static void read_config(void) {
  const char* call = getenv("PICTAVOR_FAULT_CALL");
  const char* below = getenv("PICTAVOR_FAULT_BELOW");
  const char* nth = getenv("PICTAVOR_FAULT_NTH");
  const char* effect = getenv("PICTAVOR_FAULT_EFFECT");
  const char* log = getenv("PICTAVOR_FAULT_LOG");
  if (call == NULL || below == NULL || strlen(call) >= sizeof config.call ||
      strlen(below) >= sizeof config.below)
    return;
  strcpy(config.call, call);
  strcpy(config.below, below);
  config.below_length = strlen(below);
  while (config.below_length > 1 && config.below[config.below_length - 1] == '/')
    config.below[--config.below_length] = '\0';
  if (log != NULL && strlen(log) < sizeof config.log) strcpy(config.log, log);
  config.nth = nth != NULL ? strtoul(nth, NULL, 10) : 0;
  if (config.nth != 0) {
    if (effect == NULL) {
      fprintf(stderr, "fault_shim: PICTAVOR_FAULT_EFFECT is missing\n");
      _exit(125);
    }
    if (strcmp(effect, "kill") == 0) {
      config.effect = effect_kill;
    } else if (strcmp(effect, "flip") == 0) {
      config.effect = effect_flip;
    } else if ((config.error_number = error_named(effect)) != 0) {
      config.effect = effect_errno;
    } else {
      fprintf(stderr, "fault_shim: unknown effect %s\n", effect);
      _exit(125);
    }
  }
  config.enabled = 1;
}

__attribute__((destructor)) static void report_count(void) {
  if (!config.enabled) return;
  char text[64];
  snprintf(text, sizeof text, "calls %lu\n", atomic_load(&matching_calls));
  write_log(text, 1);
}

static int is_below(const char* path) {
  if (path == NULL) return 0;
  if (strncmp(path, config.below, config.below_length) != 0) return 0;
  return path[config.below_length] == '/' || path[config.below_length] == '\0';
}

static int descriptor_is_below(int descriptor) {
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return is_below(path);
}

// A path given relative to a folder descriptor, made absolute for the match.
static int at_path_is_below(int folder, const char* path) {
  if (path == NULL) return 0;
  if (path[0] == '/' || folder == AT_FDCWD) {
    if (path[0] == '/') return is_below(path);
    char cwd[4096], full[8192];
    if (getcwd(cwd, sizeof cwd) == NULL) return 0;
    snprintf(full, sizeof full, "%s/%s", cwd, path);
    return is_below(full);
  }
  char link[64], base[4096], full[8192];
  snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
  const ssize_t length = readlink(link, base, sizeof base - 1);
  if (length <= 0) return 0;
  base[length] = '\0';
  snprintf(full, sizeof full, "%s/%s", base, path);
  return is_below(full);
}

// Counts a matching call; true when this is the call to hit. Errors and kills strike here,
// before the real call; a flip is left to the caller, after the real call.
static int strikes(const char* call, int matches, const char* what) {
  if (!config.enabled || !matches || strcmp(call, config.call) != 0) return 0;
  const unsigned long number = atomic_fetch_add(&matching_calls, 1) + 1;
  if (config.nth == 0 || number != config.nth) return 0;
  char text[4200];
  snprintf(text, sizeof text, "hit %s %s\n", call, what != NULL ? what : "");
  write_log(text, 1);
  if (config.effect == effect_kill) {
    (void)syscall(SYS_kill, getpid(), SIGKILL);
    for (;;) pause();
  }
  return 1;
}

static const char* descriptor_name(int descriptor, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, size - 1);
  path[length > 0 ? length : 0] = '\0';
  return path;
}

static void flip_bit(void* buffer, ssize_t length) {
  if (length > 0) ((unsigned char*)buffer)[length / 2] ^= 0x10;
}

// The next definition of the call (libc's); copied out of the void pointer dlsym gives,
// which ISO C does not let one cast to a function pointer.
#define NEXT(type, name, ...)                      \
  static type (*real)(__VA_ARGS__);                \
  if (real == NULL) {                              \
    void* symbol = dlsym(RTLD_NEXT, name);         \
    memcpy(&real, &symbol, sizeof real);           \
  }

// ---- open -------------------------------------------------------------------------------

static mode_t mode_of(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

static int open_fault(int folder, const char* path) {
  if (!strikes("open", at_path_is_below(folder, path), path)) return 0;
  if (config.effect == effect_errno) {
    errno = config.error_number;
    return 1;
  }
  return 0;  // a flip means nothing to an open
}

#define DEFINE_OPEN(name)                                    \
  int name(const char* path, int flags, ...) {               \
    va_list arguments;                                       \
    va_start(arguments, flags);                              \
    const mode_t mode = mode_of(flags, arguments);           \
    va_end(arguments);                                       \
    NEXT(int, #name, const char*, int, ...);                 \
    if (open_fault(AT_FDCWD, path)) return -1;               \
    return real(path, flags, mode);                          \
  }
DEFINE_OPEN(open)
DEFINE_OPEN(open64)

#define DEFINE_OPENAT(name)                                  \
  int name(int folder, const char* path, int flags, ...) {   \
    va_list arguments;                                       \
    va_start(arguments, flags);                              \
    const mode_t mode = mode_of(flags, arguments);           \
    va_end(arguments);                                       \
    NEXT(int, #name, int, const char*, int, ...);            \
    if (open_fault(folder, path)) return -1;                 \
    return real(folder, path, flags, mode);                  \
  }
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

#define DEFINE_OPEN_CHECKED(name)                            \
  int name(const char* path, int flags) {                    \
    NEXT(int, #name, const char*, int);                      \
    if (open_fault(AT_FDCWD, path)) return -1;               \
    return real(path, flags);                                \
  }
DEFINE_OPEN_CHECKED(__open_2)
DEFINE_OPEN_CHECKED(__open64_2)

int __openat_2(int folder, const char* path, int flags) {
  NEXT(int, "__openat_2", int, const char*, int);
  if (open_fault(folder, path)) return -1;
  return real(folder, path, flags);
}

// ---- read and write ---------------------------------------------------------------------

// Runs the real call, or fails it, or flips a bit of what it moved.
#define TRANSFER(call_name, descriptor, buffer, real_call)                    \
  do {                                                                        \
    char path[4096];                                                          \
    const int hit = strikes(call_name, config.enabled && descriptor_is_below(descriptor), \
                            descriptor_name(descriptor, path, sizeof path));  \
    if (hit && config.effect == effect_errno) {                               \
      errno = config.error_number;                                            \
      return -1;                                                              \
    }                                                                         \
    ssize_t result;                                                           \
    if (hit && config.effect == effect_flip && strcmp(call_name, "write") == 0) { \
      /* the bytes given to write are the caller's: flip a bit in a copy */  \
      void* altered = malloc(count);                                          \
      if (altered == NULL) return -1;                                         \
      memcpy(altered, buffer, count);                                         \
      flip_bit(altered, (ssize_t)count);                                      \
      result = real_call(altered);                                            \
      free(altered);                                                          \
      return result;                                                          \
    }                                                                         \
    result = real_call(buffer);                                               \
    if (hit && config.effect == effect_flip) flip_bit((void*)(buffer), result); \
    return result;                                                            \
  } while (0)

ssize_t read(int descriptor, void* buffer, size_t count) {
  NEXT(ssize_t, "read", int, void*, size_t);
#define CALL(b) real(descriptor, (void*)(b), count)
  TRANSFER("read", descriptor, buffer, CALL);
#undef CALL
}

ssize_t __read_chk(int descriptor, void* buffer, size_t count, size_t size) {
  (void)size;
  return read(descriptor, buffer, count);
}

#define DEFINE_PREAD(name)                                                    \
  ssize_t name(int descriptor, void* buffer, size_t count, off_t offset) {    \
    NEXT(ssize_t, #name, int, void*, size_t, off_t);                          \
    TRANSFER("read", descriptor, buffer, PREAD_CALL);                         \
  }
#define PREAD_CALL(b) real(descriptor, (void*)(b), count, offset)
DEFINE_PREAD(pread)
DEFINE_PREAD(pread64)

ssize_t write(int descriptor, const void* buffer, size_t count) {
  NEXT(ssize_t, "write", int, const void*, size_t);
#define CALL(b) real(descriptor, (b), count)
  TRANSFER("write", descriptor, buffer, CALL);
#undef CALL
}

#define DEFINE_PWRITE(name)                                                       \
  ssize_t name(int descriptor, const void* buffer, size_t count, off_t offset) {  \
    NEXT(ssize_t, #name, int, const void*, size_t, off_t);                        \
    TRANSFER("write", descriptor, buffer, PWRITE_CALL);                           \
  }
#define PWRITE_CALL(b) real(descriptor, (b), count, offset)
DEFINE_PWRITE(pwrite)
DEFINE_PWRITE(pwrite64)

// ---- fsync ------------------------------------------------------------------------------

#define DEFINE_SYNC(name)                                                       \
  int name(int descriptor) {                                                    \
    NEXT(int, #name, int);                                                      \
    char path[4096];                                                            \
    if (strikes("fsync", config.enabled && descriptor_is_below(descriptor),     \
                descriptor_name(descriptor, path, sizeof path)) &&              \
        config.effect == effect_errno) {                                        \
      errno = config.error_number;                                              \
      return -1;                                                                \
    }                                                                           \
    return real(descriptor);                                                    \
  }
DEFINE_SYNC(fsync)
DEFINE_SYNC(fdatasync)

// ---- rename and unlink ------------------------------------------------------------------

static int path_fault(const char* call, int matches, const char* what) {
  if (strikes(call, matches, what) && config.effect == effect_errno) {
    errno = config.error_number;
    return 1;
  }
  return 0;
}

int rename(const char* from, const char* to) {
  NEXT(int, "rename", const char*, const char*);
  if (path_fault("rename", at_path_is_below(AT_FDCWD, from) || at_path_is_below(AT_FDCWD, to), to))
    return -1;
  return real(from, to);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  NEXT(int, "renameat", int, const char*, int, const char*);
  if (path_fault("rename", at_path_is_below(from_folder, from) || at_path_is_below(to_folder, to), to))
    return -1;
  return real(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  NEXT(int, "renameat2", int, const char*, int, const char*, unsigned);
  if (path_fault("rename", at_path_is_below(from_folder, from) || at_path_is_below(to_folder, to), to))
    return -1;
  return real(from_folder, from, to_folder, to, flags);
}

int unlink(const char* path) {
  NEXT(int, "unlink", const char*);
  if (path_fault("unlink", at_path_is_below(AT_FDCWD, path), path)) return -1;
  return real(path);
}

int unlinkat(int folder, const char* path, int flags) {
  NEXT(int, "unlinkat", int, const char*, int);
  if (path_fault("unlink", at_path_is_below(folder, path), path)) return -1;
  return real(folder, path, flags);
}
