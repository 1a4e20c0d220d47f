// The threads ready to run are not counted on Windows: no processor is held
// busy by other work.
#include "platform/thread.h"

unsigned CpusBusyElsewhere(unsigned, bool) {
    return 0;
}

unsigned CpusBusyAtMost(unsigned) {
    return 0;
}
