// The processor's own description, read with cpuid where the machine has it;
// elsewhere the vendor is "unknown" and no extension is reported.
#include "platform/platform.h"

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

PlatProcessor Plat_ProcessorInfo() {
    PlatProcessor p = {.vendor = "unknown", .family = 0, .mmx = false, .mmx_ext = false, .now3d = false,
                       .now3d_ext = false};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        memcpy(p.vendor, &b, 4);
        memcpy(p.vendor + 4, &d, 4);
        memcpy(p.vendor + 8, &c, 4);
        p.vendor[12] = 0;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        p.family = static_cast<int>((a >> 8) & 15);
        if (p.family == 15) p.family += static_cast<int>((a >> 20) & 255);
        p.mmx = (d >> 23) & 1;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) {
        p.now3d = (d >> 31) & 1;
        p.now3d_ext = (d >> 30) & 1;
        p.mmx_ext = (d >> 22) & 1;
    }
#endif
    return p;
}
