// The archive layer's own records and tables, shared by its modules and
// looked at by its tests; never included by users of the library.
#pragma once

#include <mutex>

#include "archive/archive.h"

// Held by every operation on the layer's settings and tables (see folder_layer.cpp).
std::recursive_mutex& ArchiveLayerLock();
