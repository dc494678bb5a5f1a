/* Preloaded next to libfaketime in the emulated i386 root when a test fixes
 * the clock. Wine's i386 libraries are built with a 64-bit time_t and read the
 * clock through glibc's __clock_gettime64, which this libfaketime does not
 * intercept; this hands those reads to clock_gettime, that is to libfaketime.
 * Good up to 2038, far beyond the times the tests set. */
#define _POSIX_C_SOURCE 200809L
#include <time.h>

struct timespec64 {
    long long tv_sec;
    long tv_nsec;
    long padding;
};

int __clock_gettime64(clockid_t clock, struct timespec64* out) {
    struct timespec now;
    const int result = clock_gettime(clock, &now);
    if (result == 0) {
        out->tv_sec = now.tv_sec;
        out->tv_nsec = now.tv_nsec;
    }
    return result;
}
