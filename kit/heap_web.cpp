// The heap in WebAssembly: one linear memory that grows in place, with no
// pages mapped on first touch and no large pages to ask for: there is
// nothing to prepare.
#include "kit/base.h"

void KitMemoryStart()
{
}
