// The video state the drawing files share (kit_internal.h): set up by
// InitKit and cleared by EndKit (window.cpp).
#include "kit/kit_internal.h"

static KitVideoState VIDEO = {nullptr, nullptr, nullptr, {255, 255, 255}};

KitVideoState& KitVideo()
{
    return VIDEO;
}
