// The sanitizers cannot see into the uninstrumented drawing libraries. This
// hands them the list of those libraries. Included by exactly the stand-ins
// that use them: the definitions are weak, so any of them (or a stronger one
// of a binary) serves.
#pragma once

// GCC names the sanitizers a build has with macros, clang with __has_feature.
#if defined(__SANITIZE_THREAD__)
#define HJ_SANITIZER_THREAD 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HJ_SANITIZER_ADDRESS 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HJ_SANITIZER_THREAD 1
#endif
#if __has_feature(address_sanitizer)
#define HJ_SANITIZER_ADDRESS 1
#endif
#endif

// ThreadSanitizer cannot see the synchronisation inside them (lock-free object
// pools in cairo, the rasteriser threads of Mesa's llvmpipe) and reports races
// inside them.
// Mesa's software driver copies vertices and pixels with memcpy, and the
// checker's interceptor checked every copied range: a grid render case took
// 123 s instead of 16 s. The driver's races are not reported (above), so its
// calls into the C library are not checked either.
#if defined(HJ_SANITIZER_THREAD)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  return "race:libcairo.so\n"
         "race:libpixman-1.so\n"
         "race:libfontconfig.so\n"
         "race:libfreetype.so\n"
         "race:swrast_dri.so\n"
         "race:libEGL_mesa.so\n"
         "race:libglapi.so\n"
         "called_from_lib:swrast_dri.so\n";
}
#endif

// The leak check at exit: fontconfig loses a block while parsing its
// configuration files, which Pango loads once per process; Mesa's software
// driver now and then leaves a block of its own behind when the machine is
// busy at exit (allocated and lost inside the driver, no caller of ours).
#if defined(HJ_SANITIZER_ADDRESS)
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:swrast_dri.so\n";
}
#endif
