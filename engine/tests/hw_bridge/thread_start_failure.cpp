// This test program's pthread_create: it stands in front of the C library's (and a sanitizer's)
// and answers EAGAIN once for a thread that asked for it; every other start is passed on.
#include "thread_start_failure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace thread_start_failure {

thread_local bool fail_next = false;

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn next_create() {
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace thread_start_failure

namespace kavrel::test {

void fail_next_thread_start_on_this_thread() { thread_start_failure::fail_next = true; }

}  // namespace kavrel::test

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) noexcept {
  if (thread_start_failure::fail_next) {
    thread_start_failure::fail_next = false;
    return EAGAIN;
  }
  const auto next = thread_start_failure::next_create();
  return next != nullptr ? next(thread, attr, start, arg) : ENOSYS;
}
