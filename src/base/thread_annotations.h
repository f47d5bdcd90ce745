// Clang's thread-safety attributes, so that the compiler checks which lock guards which member and
// who must hold it. Empty for other compilers. The clang builds turn their warnings into errors.
#ifndef VANTREL_BASE_THREAD_ANNOTATIONS_H
#define VANTREL_BASE_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define VANTREL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VANTREL_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VANTREL_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VANTREL_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VANTREL_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VANTREL_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) VANTREL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTREL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VANTREL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTREL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VANTREL_THREAD_ATTRIBUTE(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS VANTREL_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif
