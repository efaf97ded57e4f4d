// Clang's thread-safety annotations; empty for other compilers.
#pragma once

#if defined(__clang__)
#define ZEP_TSA(x) __attribute__((x))
#else
#define ZEP_TSA(x)
#endif

#define CAPABILITY(x) ZEP_TSA(capability(x))
#define SCOPED_CAPABILITY ZEP_TSA(scoped_lockable)
#define GUARDED_BY(x) ZEP_TSA(guarded_by(x))
// Guards the data pointed to; the pointer itself stays unchecked.
#define PT_GUARDED_BY(x) ZEP_TSA(pt_guarded_by(x))
#define REQUIRES(...) ZEP_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZEP_TSA(locks_excluded(__VA_ARGS__))
// With no argument, as on Mutex::Lock, the lock meant is the object itself.
#define ACQUIRE(...) ZEP_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZEP_TSA(release_capability(__VA_ARGS__))
// Skips the checks inside the function's body; its callers are still checked.
#define NO_THREAD_SAFETY_ANALYSIS ZEP_TSA(no_thread_safety_analysis)
