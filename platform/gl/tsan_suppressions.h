// ThreadSanitizer cannot see the synchronisation inside the uninstrumented
// drawing libraries (lock-free object pools in cairo, the rasteriser threads
// of Mesa's llvmpipe) and reports races inside them. This hands it the list
// of those libraries. Included by exactly the stand-ins that use them: the
// definition is weak, so any of them (or a stronger one of a binary) serves.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  return "race:libcairo.so\n"
         "race:libpixman-1.so\n"
         "race:libfontconfig.so\n"
         "race:libfreetype.so\n"
         "race:swrast_dri.so\n"
         "race:libEGL_mesa.so\n"
         "race:libglapi.so\n";
}
#endif
