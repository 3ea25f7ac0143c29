// A virtual game controller for the pad tests.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

// Plugs in a virtual controller whose buttons and axes are numbered as SDL's
// controller buttons and axes, so it maps one to one; null if SDL refused.
inline SDL_Joystick* AttachPad()
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.name = "test pad";
    int device = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(device, 0) << SDL_GetError();
    SDL_Joystick* pad = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
    EXPECT_NE(pad, nullptr) << SDL_GetError();
    return pad;
}
