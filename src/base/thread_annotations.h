// Lock annotations that clang checks (-Wthread-safety): which mutex guards a
// field, which a function needs held or must not be called with, and in what
// order mutexes are taken. Other compilers see nothing.
//
// Use them with `Mutex` and `MutexLock` (base/mutex.h): std::mutex carries no
// annotations in libstdc++, so fields guarded by one are not checked at all.
//
//   GUARDED_BY(m)        the field is read and written only with `m` held
//   PT_GUARDED_BY(m)     what the pointer field points to is guarded by `m`
//   REQUIRES(m...)       the caller holds `m`
//   EXCLUDES(m...)       the caller does not hold `m` (the function takes it,
//                        or calls out to code that must not run under it)
//   ACQUIRE / RELEASE    the function takes / lets go of the capability
//   TRY_ACQUIRE(b, m)    takes `m` when it returns `b`
//   ACQUIRED_BEFORE(m)   on a mutex: it is taken before `m` when both are held
//   ACQUIRED_AFTER(m)    on a mutex: it is taken after `m` when both are held
//   RETURN_CAPABILITY(m) the function returns a reference to `m`
//   ASSERT_CAPABILITY(m) the caller holds `m`, where the analysis cannot see it
//   NO_THREAD_SAFETY_ANALYSIS  the function is not checked (say why beside it)
//
// The order attributes are checked only with -Wthread-safety-beta, which the
// clang builds turn on.
#pragma once

#if defined(__clang__)
#define PRAVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PRAVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) PRAVEL_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY PRAVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(m) PRAVEL_THREAD_ANNOTATION(guarded_by(m))
#define PT_GUARDED_BY(m) PRAVEL_THREAD_ANNOTATION(pt_guarded_by(m))
#define ACQUIRED_BEFORE(...) PRAVEL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) PRAVEL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) PRAVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) PRAVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) PRAVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) PRAVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) PRAVEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(m) PRAVEL_THREAD_ANNOTATION(lock_returned(m))
#define ASSERT_CAPABILITY(m) PRAVEL_THREAD_ANNOTATION(assert_capability(m))
#define NO_THREAD_SAFETY_ANALYSIS PRAVEL_THREAD_ANNOTATION(no_thread_safety_analysis)
