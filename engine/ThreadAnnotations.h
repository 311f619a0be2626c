// Clang thread-safety annotations. They let clang's -Wthread-safety check that guarded
// fields are only touched with their mutex held; other compilers ignore them.
#pragma once

#if defined(__clang__)
#define KELVARA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KELVARA_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) KELVARA_THREAD_ANNOTATION(guarded_by(x))
#define EXCLUDES(...) KELVARA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define REQUIRES(...) KELVARA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
