/* An allocator for tests that refuses large requests, as the system does when memory runs out. Preloaded into a
 * test process (LD_PRELOAD), it makes every malloc, calloc, realloc, aligned allocation, anonymous mmap and
 * mremap of more bytes than a limit fail with ENOMEM; smaller ones go to the C library as usual. The limit starts
 * at the byte count in QUORVAL_FAIL_ALLOCATIONS_ABOVE (none when unset), and a test that must first build a large
 * input of its own sets it afterwards through quorval_fail_allocations_above(), found with dlsym.
 *
 * It is a C file, so that the test support library, which gathers the folder's C++ files, never links it into a
 * test by accident. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The C library's own allocator, under the names it exports for exactly this use. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static _Atomic size_t limit = SIZE_MAX;

__attribute__((constructor)) static void read_limit(void) {
  const char* text = getenv("QUORVAL_FAIL_ALLOCATIONS_ABOVE");
  if (text && *text) atomic_store(&limit, (size_t)strtoull(text, NULL, 10));
}

/* Requests above `bytes` fail from now on; SIZE_MAX lets every request through again. */
void quorval_fail_allocations_above(size_t bytes) { atomic_store(&limit, bytes); }

static int refused(size_t size) {
  if (size <= atomic_load_explicit(&limit, memory_order_relaxed)) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return NULL;
  }
  return refused(count * size) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) { return refused(size) ? NULL : __libc_realloc(old, size); }

void* memalign(size_t alignment, size_t size) { return refused(size) ? NULL : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (refused(size)) return ENOMEM;
  void* memory = __libc_memalign(alignment, size);
  if (!memory) return ENOMEM;
  *out = memory;
  return 0;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) && refused(length)) return MAP_FAILED;
  return (void*)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

void* mremap(void* old, size_t old_size, size_t new_size, int flags, ...) {
  void* new_address = NULL;
  if (flags & MREMAP_FIXED) {
    va_list rest;
    va_start(rest, flags);
    new_address = va_arg(rest, void*);
    va_end(rest);
  }
  if (refused(new_size)) return MAP_FAILED;
  return (void*)syscall(SYS_mremap, old, old_size, new_size, flags, new_address);
}
