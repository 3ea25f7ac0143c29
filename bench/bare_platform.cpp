// The platform's floor for start-up: the pieces the kit starts, started
// directly and nothing of ours (no archive, no images, no font search): SDL
// video and audio with the drivers the kit uses (dummy for headless), the
// mixer with MP3 support, the font library, a 640x480 target texture, one
// clear and one present. Prints "ready" once the frame is presented, then
// ends.
//
//   bare_platform [--window]   (--window: a visible window and the
//                               environment's drivers, as the game in a window)
#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    if (!window) {
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
    SDL_Window* sdlWindow = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                                             window ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    Uint32 flags = window ? SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC : SDL_RENDERER_SOFTWARE;
    SDL_Renderer* renderer = SDL_CreateRenderer(sdlWindow, -1, flags | SDL_RENDERER_TARGETTEXTURE);
    if (!renderer) return 1;
    SDL_Texture* target =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 640, 480);
    if (!target) return 1;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 1;
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024) != 0) return 1;
    if (TTF_Init() != 0) return 1;

    SDL_SetRenderTarget(renderer, target);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderTarget(renderer, nullptr);
    SDL_RenderCopy(renderer, target, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    SDL_RenderFlush(renderer);
    std::printf("ready\n");
    std::fflush(stdout);

    TTF_Quit();
    Mix_CloseAudio();
    Mix_Quit();
    SDL_DestroyTexture(target);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return 0;
}
