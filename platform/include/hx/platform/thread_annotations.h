#pragma once
// Locking rules the compiler checks: clang's thread-safety analysis (-Wthread-safety, switched on by
// the HX_THREAD_SAFETY build option) reads these attributes; other compilers see nothing.
//
//   hx::platform::Mutex mutex_;
//   int count_ HX_GUARDED_BY(mutex_);          // touched only with mutex_ held
//   void addLocked() HX_REQUIRES(mutex_);       // the caller holds mutex_
//   void add() HX_EXCLUDES(mutex_);             // takes mutex_ itself
//
// A lambda that reads guarded fields while its caller holds the lock (a wait predicate) says so:
//   lock.wait(cv_, [this]() HX_REQUIRES(mutex_) { return count_ > 0; });
// HX_NO_THREAD_SAFETY_ANALYSIS is for the rare function the analysis cannot follow; say why beside it.

#if defined(__clang__)
#define HX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HX_THREAD_ANNOTATION(x)
#endif

#define HX_CAPABILITY(name) HX_THREAD_ANNOTATION(capability(name))
#define HX_SCOPED_CAPABILITY HX_THREAD_ANNOTATION(scoped_lockable)
#define HX_GUARDED_BY(x) HX_THREAD_ANNOTATION(guarded_by(x))
#define HX_PT_GUARDED_BY(x) HX_THREAD_ANNOTATION(pt_guarded_by(x))
#define HX_ACQUIRED_BEFORE(...) HX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define HX_ACQUIRED_AFTER(...) HX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define HX_REQUIRES(...) HX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HX_REQUIRES_SHARED(...) HX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define HX_ACQUIRE(...) HX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HX_ACQUIRE_SHARED(...) HX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define HX_RELEASE(...) HX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HX_RELEASE_SHARED(...) HX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define HX_RELEASE_GENERIC(...) HX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define HX_TRY_ACQUIRE(...) HX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define HX_EXCLUDES(...) HX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define HX_ASSERT_CAPABILITY(x) HX_THREAD_ANNOTATION(assert_capability(x))
#define HX_RETURN_CAPABILITY(x) HX_THREAD_ANNOTATION(lock_returned(x))
#define HX_NO_THREAD_SAFETY_ANALYSIS HX_THREAD_ANNOTATION(no_thread_safety_analysis)
