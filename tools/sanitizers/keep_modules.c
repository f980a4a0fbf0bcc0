/* Preloaded into the LeakSanitizer runs only: dlclose() leaves every module
   loaded. Libraries SDL opens at start-up (Mesa's GLX vendor library and its
   DRI driver) are otherwise unloaded before the leak check, so what they
   still hold shows up as leaks from an unnamed module that no suppression
   can name. With them kept, their memory stays reachable from their own
   globals, and anything left is reported under the library's name. */
#include <stddef.h>

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
