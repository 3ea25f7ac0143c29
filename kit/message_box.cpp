// MessageBoxA: a small modal box of the kit's own, usable before InitKit and
// after. The text is laid out with the font it is drawn in, so nothing is
// clipped, and the box opens centred on the game's window when there is one
// (on the display otherwise), with or without a window manager.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/backend.h"
#include "kit/kit.h"
#include "kit/kit_internal.h"

constexpr unsigned ButtonMask = 0xF;
constexpr int FontSize = 16;
constexpr int Margin = 20;
constexpr int LineGap = 4;
constexpr int ButtonWidth = 88;
constexpr int ButtonHeight = 28;
constexpr int ButtonGap = 12;
constexpr int MaxButtons = 2;

struct BoxButton {
    const char* label;
    int result;
    SDL_Rect area;
};

static struct {
    SDL_Window* window;
    SDL_Renderer* renderer;
    TTF_Font* font;
    std::vector<std::string> lines;
    BoxButton buttons[MaxButtons];
    int buttonCount;
    int focused;       // the button Return and Space choose
    int escapeResult;  // Escape and the close button
    int width, height;
    int (*answer)(const char* text, const char* caption, unsigned type);  // a test's or a runner's, in the user's place
} BOX;

void KitSetMessageBoxAnswer(int (*answer)(const char* text, const char* caption, unsigned type))
{
    BOX.answer = answer;
}

static int TextWidth(const std::string& text)
{
    int width = 0, height = 0;
    if (text.empty() || TTF_SizeUTF8(BOX.font, text.c_str(), &width, &height) != 0) return 0;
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
        if (end == std::string::npos) break;
        start = end + 1;
    }
    int textWidth = 0;
    for (const std::string& line : BOX.lines) textWidth = std::max(textWidth, TextWidth(line));
    int lineHeight = TTF_FontLineSkip(BOX.font);
    int textHeight = int(BOX.lines.size()) * lineHeight + (int(BOX.lines.size()) - 1) * LineGap;
    int buttonsWidth = BOX.buttonCount * ButtonWidth + (BOX.buttonCount - 1) * ButtonGap;
    BOX.width = std::max(textWidth, buttonsWidth) + 2 * Margin;
    BOX.height = Margin + textHeight + Margin + ButtonHeight + Margin;
    int x = (BOX.width - buttonsWidth) / 2;
    for (int i = 0; i < BOX.buttonCount; ++i) {
        BOX.buttons[i].area = {x, BOX.height - Margin - ButtonHeight, ButtonWidth, ButtonHeight};
        x += ButtonWidth + ButtonGap;
    }
}

static void DrawText(const std::string& text, int x, int y, SDL_Color color)
{
    if (text.empty()) return;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(BOX.font, text.c_str(), color);
    if (!surface) return;
    SDL_Texture* texture = SDL_CreateTextureFromSurface(BOX.renderer, surface);
    SDL_Rect area = {x, y, surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (!texture) return;
    SDL_RenderCopy(BOX.renderer, texture, nullptr, &area);
    SDL_DestroyTexture(texture);
}

static void Draw()
{
    const SDL_Color text = {235, 235, 235, 255};
    SDL_SetRenderDrawColor(BOX.renderer, 56, 58, 62, 255);
    SDL_RenderClear(BOX.renderer);
    int y = Margin;
    for (const std::string& line : BOX.lines) {
        DrawText(line, Margin, y, text);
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
    }
    SDL_RenderPresent(BOX.renderer);
}

static int ButtonAt(int x, int y)
{
    SDL_Point point = {x, y};
    for (int i = 0; i < BOX.buttonCount; ++i) {
        if (SDL_PointInRect(&point, &BOX.buttons[i].area)) return i;
    }
    return -1;
}

// Handles one event meant for the box; the choice once one is made, else 0.
static int HandleBoxEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            return BOX.buttons[BOX.focused].result;
        case SDLK_ESCAPE:
            return BOX.escapeResult;
        case SDLK_LEFT:
            BOX.focused = std::max(BOX.focused - 1, 0);
            break;
        case SDLK_RIGHT:
            BOX.focused = std::min(BOX.focused + 1, BOX.buttonCount - 1);
            break;
        case SDLK_TAB:
            BOX.focused = (BOX.focused + 1) % BOX.buttonCount;
            break;
        default:
            break;
        }
        return 0;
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
        SDL_Event event;
        if (!KitWaitEvent(&event, 100)) {
            Draw();  // redrawn now and then: nothing reports an exposed window
            continue;
        }
        // A key pressed before the box's focus was reported belongs to no window.
        Uint32 window = WindowOf(event);
        bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
        if (window == boxId || (key && window == 0))
            chosen = HandleBoxEvent(event);
        else if (event.type != SDL_MOUSEMOTION)
            others.push_back(event);
        if (chosen == 0 && event.type != SDL_MOUSEMOTION) Draw();
    }
    for (SDL_Event& event : others) SDL_PushEvent(&event);
    return chosen;
}

static void ReleaseBox()
{
    if (BOX.renderer) SDL_DestroyRenderer(BOX.renderer);
    if (BOX.window) SDL_DestroyWindow(BOX.window);
    if (BOX.font) TTF_CloseFont(BOX.font);
    BOX.renderer = nullptr;
    BOX.window = nullptr;
    BOX.font = nullptr;
    BOX.lines.clear();
}

static int ShowBox(const char* text, const char* caption, bool yesNo)
{
    BOX.buttonCount = yesNo ? 2 : 1;
    BOX.buttons[0] = {yesNo ? "Yes" : "OK", yesNo ? IDYES : IDOK, {}};
    BOX.buttons[1] = {"No", IDNO, {}};
    BOX.escapeResult = yesNo ? IDNO : IDOK;
    BOX.focused = 0;
    BOX.font = KitOpenFont(FontSize);
    if (!BOX.font) return 0;
    LayOut(text);

    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (kitWindow) {
        int left, top, width, height;
        SDL_GetWindowPosition(kitWindow, &left, &top);
        SDL_GetWindowSize(kitWindow, &width, &height);
        x = left + (width - BOX.width) / 2;
        y = top + (height - BOX.height) / 2;
    }
    BOX.window = SDL_CreateWindow(caption, x, y, BOX.width, BOX.height, SDL_WINDOW_SHOWN | SDL_WINDOW_SKIP_TASKBAR);
    if (!BOX.window) return 0;
    // A window manager keeps the box above the game's window, full screen too.
    if (kitWindow) SDL_SetWindowModalFor(BOX.window, kitWindow);
    BOX.renderer = SDL_CreateRenderer(BOX.window, -1, SDL_RENDERER_SOFTWARE);
    if (!BOX.renderer) return 0;
    // Without a window manager nothing else gives it the keyboard.
    SDL_RaiseWindow(BOX.window);
    SDL_SetWindowInputFocus(BOX.window);
    return RunBox();
}

// Returns IDYES / IDNO for MB_YESNO and IDOK otherwise; 0 when no box could
// be shown, as the system call does.
int MessageBoxA(void*, const char* text, const char* caption, unsigned type)
{
    if (BOX.answer) return BOX.answer(text, caption, type);
    return KitPlatform().messageBox(text, caption, type);
}

// Return and Space choose the focused button (the first at the start),
// Escape or closing the box No.
int KitShowMessageBox(const char* text, const char* caption, unsigned type)
{
    bool startedVideo = SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (startedVideo && KitStartVideo(0) != 0) return 0;
    if (TTF_Init() != 0) {
        if (startedVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return 0;
    }
    int chosen = ShowBox(text ? text : "", caption ? caption : "", (type & ButtonMask) == MB_YESNO);
    ReleaseBox();
    TTF_Quit();
    if (startedVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return chosen;
}
