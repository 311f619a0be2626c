// Clang thread-safety annotations. They let clang's -Wthread-safety check that guarded
// fields are only touched with their mutex held (the ThreadSafetyTest builds the engine and
// the command-line verifier that way); other compilers ignore them.
#pragma once

#if defined(__clang__)
#define KELVARA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVARA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KELVARA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KELVARA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KELVARA_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRE(...) KELVARA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KELVARA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASE(...) KELVARA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) KELVARA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define REQUIRES(...) KELVARA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
