// The process heap on Windows. Its low-fragmentation front end serves the
// small blocks, and large ones get mappings of their own, which the system
// gives no way to advise otherwise: there is nothing to prepare.
#include "kit/base.h"

void KitMemoryStart()
{
}
