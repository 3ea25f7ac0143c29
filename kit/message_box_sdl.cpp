// The SDL backend's message box (MessageBoxA, platform.cpp): a small modal
// box of the kit's own, usable before InitKit and after. The text is laid out with the font it is drawn in, so nothing is
// clipped, and the box opens centred on the game's window when there is one
// (on the display otherwise), with or without a window manager. Where no box
// can be shown at all, the text goes to standard error instead.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/backend_parts.h"
#include "kit/base.h"
#include "kit/kit.h"

extern const unsigned char kitQuestionIconPng[];
extern const size_t kitQuestionIconPngSize;
extern const unsigned char kitErrorIconPng[];
extern const size_t kitErrorIconPngSize;

constexpr unsigned ButtonMask = 0xF;
constexpr unsigned IconMask = 0xF0;
constexpr int FontSize = 16;
constexpr int Margin = 20;
constexpr int IconGap = 16;
constexpr int LineGap = 4;
constexpr int ButtonWidth = 88;
constexpr int ButtonHeight = 28;
constexpr int ButtonGap = 12;
constexpr int MaxButtons = 2;
// The box looks for events this often: a key is answered within it, and the
// waiting box wakes the processor less than a hundred times a second.
constexpr Uint32 PollInterval = 12;  // milliseconds
// Redrawn now and then: nothing reports an exposed window.
constexpr Uint32 RedrawInterval = 100;

struct BoxButton {
    const char* label;
    int result;
    SDL_Keycode key;  // answers from anywhere in the box, with or without Alt; 0 none
    SDL_Rect area;
};

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    TTF_Font* font;
    SDL_Surface* iconPicture;  // nullptr: a box without an icon
    SDL_Texture* icon;
    SDL_Rect iconArea;
    int textLeft;
    Uint32 lastDrawn;
    std::vector<std::string> lines;
    BoxButton buttons[MaxButtons];
    int buttonCount;
    int textTop;
    int focused;       // the button Return and Space choose
    int escapeResult;  // Escape and the close button
    int width, height;
    // SIGINT or SIGTERM noted while a box waits (NoteSignal), or 0.
    volatile sig_atomic_t signal;
} BOX;

static int TextWidth(const std::string& text)
{
    int width = 0, height = 0;
    if (text.empty() || TTF_SizeUTF8(BOX.font, text.c_str(), &width, &height) != 0) {
        return 0;
    }
    return width;
}

// The box's size from its text as the font draws it, the buttons right below.
static void LayOut(const char* text)
{
    BOX.lines.clear();
    std::string all = text;
    size_t start = 0;
    for (;;) {
        size_t end = all.find('\n', start);
        BOX.lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    int textWidth = 0;
    for (const std::string& line : BOX.lines) {
        textWidth = std::max(textWidth, TextWidth(line));
    }
    int lineHeight = TTF_FontLineSkip(BOX.font);
    int textHeight = int(BOX.lines.size()) * lineHeight + (int(BOX.lines.size()) - 1) * LineGap;
    int iconWidth = BOX.iconPicture ? BOX.iconPicture->w : 0;
    int iconHeight = BOX.iconPicture ? BOX.iconPicture->h : 0;
    BOX.textLeft = Margin + (BOX.iconPicture ? iconWidth + IconGap : 0);
    // The text beside the icon, both centred on one another.
    int topHeight = std::max(textHeight, iconHeight);
    BOX.iconArea = {Margin, Margin + (topHeight - iconHeight) / 2, iconWidth, iconHeight};
    int buttonsWidth = BOX.buttonCount * ButtonWidth + (BOX.buttonCount - 1) * ButtonGap;
    BOX.width = std::max(BOX.textLeft - Margin + textWidth, buttonsWidth) + 2 * Margin;
    BOX.height = Margin + topHeight + Margin + ButtonHeight + Margin;
    BOX.textTop = Margin + (topHeight - textHeight) / 2;
    int x = (BOX.width - buttonsWidth) / 2;
    for (int i = 0; i < BOX.buttonCount; ++i) {
        BOX.buttons[i].area = {x, BOX.height - Margin - ButtonHeight, ButtonWidth, ButtonHeight};
        x += ButtonWidth + ButtonGap;
    }
}

static void DrawText(const std::string& text, int x, int y, SDL_Color color)
{
    if (text.empty()) {
        return;
    }
    SDL_Surface* surface = TTF_RenderUTF8_Blended(BOX.font, text.c_str(), color);
    if (!surface) {
        return;
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(BOX.renderer, surface);
    SDL_Rect area = {x, y, surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (!texture) {
        return;
    }
    SDL_RenderCopy(BOX.renderer, texture, nullptr, &area);
    SDL_DestroyTexture(texture);
}

static void Draw()
{
    const SDL_Color text = {235, 235, 235, 255};
    SDL_SetRenderDrawColor(BOX.renderer, 56, 58, 62, 255);
    SDL_RenderClear(BOX.renderer);
    if (BOX.icon) {
        SDL_RenderCopy(BOX.renderer, BOX.icon, nullptr, &BOX.iconArea);
    }
    int y = BOX.textTop;
    for (const std::string& line : BOX.lines) {
        DrawText(line, BOX.textLeft, y, text);
        y += TTF_FontLineSkip(BOX.font) + LineGap;
    }
    for (int i = 0; i < BOX.buttonCount; ++i) {
        const BoxButton& button = BOX.buttons[i];
        bool focused = i == BOX.focused;
        SDL_SetRenderDrawColor(BOX.renderer, focused ? 96 : 80, focused ? 104 : 82, focused ? 116 : 88, 255);
        SDL_RenderFillRect(BOX.renderer, &button.area);
        SDL_SetRenderDrawColor(BOX.renderer, focused ? 210 : 130, focused ? 210 : 130, focused ? 210 : 130, 255);
        SDL_RenderDrawRect(BOX.renderer, &button.area);
        int labelX = button.area.x + (button.area.w - TextWidth(button.label)) / 2;
        int labelY = button.area.y + (button.area.h - TTF_FontHeight(BOX.font)) / 2;
        DrawText(button.label, labelX, labelY, text);
        // The letter that answers from the keyboard, underlined.
        if (button.key != 0) {
            int underlineY = labelY + TTF_FontAscent(BOX.font) + 2;
            SDL_SetRenderDrawColor(BOX.renderer, text.r, text.g, text.b, 255);
            SDL_RenderDrawLine(BOX.renderer, labelX, underlineY, labelX + TextWidth(std::string(button.label, 1)) - 1,
                               underlineY);
        }
    }
    SDL_RenderPresent(BOX.renderer);
    BOX.lastDrawn = SDL_GetTicks();
}

static int ButtonAt(int x, int y)
{
    SDL_Point point = {x, y};
    for (int i = 0; i < BOX.buttonCount; ++i) {
        if (SDL_PointInRect(&point, &BOX.buttons[i].area)) {
            return i;
        }
    }
    return -1;
}

// Handles one event meant for the box; the choice once one is made, else 0.
static int HandleBoxEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN: {
        SDL_Keycode key = event.key.keysym.sym;
        for (int i = 0; i < BOX.buttonCount; ++i) {
            if (BOX.buttons[i].key != 0 && key == BOX.buttons[i].key) {
                return BOX.buttons[i].result;
            }
        }
        switch (key) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            return BOX.buttons[BOX.focused].result;
        case SDLK_ESCAPE:
            return BOX.escapeResult;
        case SDLK_LEFT:
        case SDLK_UP:
            BOX.focused = std::max(BOX.focused - 1, 0);
            break;
        case SDLK_RIGHT:
        case SDLK_DOWN:
            BOX.focused = std::min(BOX.focused + 1, BOX.buttonCount - 1);
            break;
        case SDLK_TAB: {
            int step = (event.key.keysym.mod & KMOD_SHIFT) ? BOX.buttonCount - 1 : 1;
            BOX.focused = (BOX.focused + step) % BOX.buttonCount;
            break;
        }
        default:
            break;
        }
        return 0;
    }
    case SDL_MOUSEBUTTONUP: {
        int button = ButtonAt(event.button.x, event.button.y);
        return button >= 0 ? BOX.buttons[button].result : 0;
    }
    case SDL_WINDOWEVENT:
        return event.window.event == SDL_WINDOWEVENT_CLOSE ? BOX.escapeResult : 0;
    default:
        return 0;
    }
}

static Uint32 WindowOf(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return event.button.windowID;
    case SDL_WINDOWEVENT:
        return event.window.windowID;
    default:
        return 0;
    }
}

// SIGINT and SIGTERM end the program while a box waits, as they would any
// program that waits for its user: noted by the handler, acted on by the
// box's loop, which lets the signal take its default course.
static void NoteSignal(int number)
{
    BOX.signal = number;
}

static void EndOnSignal()
{
    int number = BOX.signal;
    signal(number, SIG_DFL);
    raise(number);
    _Exit(128 + number);  // only if the signal was blocked
}

// Runs the box until a choice is made. Every other event but pointer motion
// is kept and given back afterwards, so that no close request, key release
// or device change of the game is lost.
static int RunBox()
{
    Uint32 boxId = SDL_GetWindowID(BOX.window);
    std::vector<SDL_Event> others;
    int chosen = 0;
    Draw();
    while (chosen == 0) {
        if (BOX.signal) {
            EndOnSignal();
        }
        // SDL_WaitEventTimeout is not used: KitWaitEvent (sdl_common.cpp) says why.
        SDL_Event event;
        if (!SDL_PollEvent(&event)) {
            SDL_Delay(PollInterval);
            if (SDL_GetTicks() - BOX.lastDrawn >= RedrawInterval) {
                Draw();
            }
            continue;
        }
        // A key pressed before the box's focus was reported belongs to no window.
        Uint32 window = WindowOf(event);
        bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
        if (window == boxId || (key && window == 0)) {
            chosen = HandleBoxEvent(event);
        } else if (event.type != SDL_MOUSEMOTION) {
            others.push_back(event);
        }
        if (chosen == 0 && event.type != SDL_MOUSEMOTION) {
            Draw();
        }
    }
    for (SDL_Event& event : others) {
        SDL_PushEvent(&event);
    }
    return chosen;
}

// The type's sign, from the kit's own pictures.
static SDL_Surface* LoadIcon(unsigned type)
{
    const unsigned char* png = nullptr;
    size_t size = 0;
    if ((type & IconMask) == MB_ICONQUESTION) {
        png = kitQuestionIconPng;
        size = kitQuestionIconPngSize;
    } else if ((type & IconMask) == MB_ICONERROR) {
        png = kitErrorIconPng;
        size = kitErrorIconPngSize;
    }
    if (!png) {
        return nullptr;
    }
    int width = 0, height = 0;
    uint8_t* pixels = KitDecodePngMemory(png, size, &width, &height);
    if (!pixels) {
        return nullptr;
    }
    SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (picture) {
        for (int row = 0; row < height; ++row) {
            memcpy(static_cast<uint8_t*>(picture->pixels) + row * picture->pitch, pixels + size_t(row) * width * 4,
                   size_t(width) * 4);
        }
    }
    free(pixels);
    return picture;
}

static void ReleaseBox()
{
    if (BOX.icon) {
        SDL_DestroyTexture(BOX.icon);
    }
    if (BOX.iconPicture) {
        SDL_FreeSurface(BOX.iconPicture);
    }
    if (BOX.renderer) {
        SDL_DestroyRenderer(BOX.renderer);
    }
    if (BOX.window) {
        SDL_DestroyWindow(BOX.window);
    }
    if (BOX.font) {
        TTF_CloseFont(BOX.font);
    }
    BOX.icon = nullptr;
    BOX.iconPicture = nullptr;
    BOX.renderer = nullptr;
    BOX.window = nullptr;
    BOX.font = nullptr;
    BOX.lines.clear();
}

static int ShowBox(const char* text, const char* caption, unsigned type, SDL_Window* owner)
{
    bool yesNo = (type & ButtonMask) == MB_YESNO;
    BOX.buttonCount = yesNo ? 2 : 1;
    BOX.buttons[0] = {yesNo ? "Yes" : "OK", yesNo ? IDYES : IDOK, yesNo ? SDLK_y : 0, {}};
    BOX.buttons[1] = {"No", IDNO, SDLK_n, {}};
    BOX.escapeResult = yesNo ? IDNO : IDOK;
    BOX.focused = 0;
    BOX.iconPicture = LoadIcon(type);
    BOX.font = KitOpenFont(FontSize);
    if (!BOX.font) {
        return 0;
    }
    LayOut(text);

    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (owner) {
        int left, top, width, height;
        SDL_GetWindowPosition(owner, &left, &top);
        SDL_GetWindowSize(owner, &width, &height);
        x = left + (width - BOX.width) / 2;
        y = top + (height - BOX.height) / 2;
    }
    BOX.window = SDL_CreateWindow(caption, x, y, BOX.width, BOX.height, SDL_WINDOW_SHOWN | SDL_WINDOW_SKIP_TASKBAR);
    if (!BOX.window) {
        return 0;
    }
    // A window manager keeps the box above the game's window, full screen too.
    if (owner) {
        SDL_SetWindowModalFor(BOX.window, owner);
    }
    BOX.renderer = KitCreateRenderer(BOX.window, 0, "Message box");
    if (!BOX.renderer) {
        return 0;
    }
    if (BOX.iconPicture) {
        BOX.icon = SDL_CreateTextureFromSurface(BOX.renderer, BOX.iconPicture);
    }
    if (BOX.icon) {
        SDL_SetTextureBlendMode(BOX.icon, SDL_BLENDMODE_BLEND);
    }
    // Without a window manager nothing else gives it the keyboard.
    SDL_RaiseWindow(BOX.window);
    SDL_SetWindowInputFocus(BOX.window);
    return RunBox();
}

// The box on a display; 0 when none could be shown.
static int ShowBoxOnDisplay(const char* text, const char* caption, unsigned type, SDL_Window* owner)
{
    bool startedVideo = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (startedVideo && KitStartVideo(0) != 0) {
        return 0;
    }
    int chosen = 0;
    if (TTF_Init() == 0) {
        struct sigaction noting = {}, savedInterrupt, savedTerminate;
        noting.sa_handler = NoteSignal;
        sigemptyset(&noting.sa_mask);
        sigaction(SIGINT, &noting, &savedInterrupt);
        sigaction(SIGTERM, &noting, &savedTerminate);
        chosen = ShowBox(text, caption, type, owner);
        sigaction(SIGINT, &savedInterrupt, nullptr);
        sigaction(SIGTERM, &savedTerminate, nullptr);
        ReleaseBox();
        TTF_Quit();
    }
    if (startedVideo) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }
    return chosen;
}

// Return and Space choose the focused button (the first at the start), Y and
// N answer Yes and No, Escape or closing the box No. Where no box can be
// shown at all, the text is written to standard error and the answer is No
// (OK).
int KitShowMessageBox(const char* text, const char* caption, unsigned type, SDL_Window* owner)
{
    text = text ? text : "";
    caption = caption ? caption : "";
    int chosen = ShowBoxOnDisplay(text, caption, type, owner);
    if (chosen != 0) {
        return chosen;
    }
    bool yesNo = (type & ButtonMask) == MB_YESNO;
    KitNotice("%s: %s%s", caption, text, yesNo ? " (no box could be shown: answered No)" : "");
    return yesNo ? IDNO : IDOK;
}
