// The functions of SDL2 the window draws with (app/window.cpp), defined here: each passes the
// call on to the library's own, loaded when the first of them is called (core/shared_library.h).
// Only a run with a window (or asking whether there is a display) uses SDL; loading it and the
// forty libraries behind it (X11, Wayland, sound...) with every run of the program cost every
// other run a few milliseconds.
#include <SDL.h>

#include "core/shared_library.h"

namespace {

vb::SharedLibrary SDL("libSDL2-2.0.so.0", nullptr, "libsdl2-2.0-0", "the window");

}  // namespace

extern "C" {

SDL_Renderer *SDL_CreateRenderer(SDL_Window *window, int index, Uint32 flags) {
    return SDL.function<&SDL_CreateRenderer>("SDL_CreateRenderer")(window, index, flags);
}
SDL_Texture *SDL_CreateTexture(SDL_Renderer *renderer, Uint32 format, int access, int w, int h) {
    return SDL.function<&SDL_CreateTexture>("SDL_CreateTexture")(renderer, format, access, w, h);
}
SDL_Window *SDL_CreateWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
    return SDL.function<&SDL_CreateWindow>("SDL_CreateWindow")(title, x, y, w, h, flags);
}
void SDL_DestroyRenderer(SDL_Renderer *renderer) {
    SDL.function<&SDL_DestroyRenderer>("SDL_DestroyRenderer")(renderer);
}
void SDL_DestroyTexture(SDL_Texture *texture) { SDL.function<&SDL_DestroyTexture>("SDL_DestroyTexture")(texture); }
void SDL_DestroyWindow(SDL_Window *window) { SDL.function<&SDL_DestroyWindow>("SDL_DestroyWindow")(window); }
const char *SDL_GetCurrentVideoDriver(void) {
    return SDL.function<&SDL_GetCurrentVideoDriver>("SDL_GetCurrentVideoDriver")();
}
int SDL_GetDisplayUsableBounds(int displayIndex, SDL_Rect *rect) {
    return SDL.function<&SDL_GetDisplayUsableBounds>("SDL_GetDisplayUsableBounds")(displayIndex, rect);
}
const char *SDL_GetError(void) { return SDL.function<&SDL_GetError>("SDL_GetError")(); }
Uint32 SDL_GetWindowID(SDL_Window *window) { return SDL.function<&SDL_GetWindowID>("SDL_GetWindowID")(window); }
int SDL_InitSubSystem(Uint32 flags) { return SDL.function<&SDL_InitSubSystem>("SDL_InitSubSystem")(flags); }
int SDL_PollEvent(SDL_Event *event) { return SDL.function<&SDL_PollEvent>("SDL_PollEvent")(event); }
void SDL_QuitSubSystem(Uint32 flags) { SDL.function<&SDL_QuitSubSystem>("SDL_QuitSubSystem")(flags); }
int SDL_RenderClear(SDL_Renderer *renderer) { return SDL.function<&SDL_RenderClear>("SDL_RenderClear")(renderer); }
int SDL_RenderCopy(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect *srcrect, const SDL_Rect *dstrect) {
    return SDL.function<&SDL_RenderCopy>("SDL_RenderCopy")(renderer, texture, srcrect, dstrect);
}
int SDL_RenderDrawLine(SDL_Renderer *renderer, int x1, int y1, int x2, int y2) {
    return SDL.function<&SDL_RenderDrawLine>("SDL_RenderDrawLine")(renderer, x1, y1, x2, y2);
}
int SDL_RenderFillRect(SDL_Renderer *renderer, const SDL_Rect *rect) {
    return SDL.function<&SDL_RenderFillRect>("SDL_RenderFillRect")(renderer, rect);
}
void SDL_RenderPresent(SDL_Renderer *renderer) { SDL.function<&SDL_RenderPresent>("SDL_RenderPresent")(renderer); }
int SDL_RenderReadPixels(SDL_Renderer *renderer, const SDL_Rect *rect, Uint32 format, void *pixels, int pitch) {
    return SDL.function<&SDL_RenderReadPixels>("SDL_RenderReadPixels")(renderer, rect, format, pixels, pitch);
}
int SDL_SetClipboardText(const char *text) { return SDL.function<&SDL_SetClipboardText>("SDL_SetClipboardText")(text); }
SDL_bool SDL_SetHint(const char *name, const char *value) {
    return SDL.function<&SDL_SetHint>("SDL_SetHint")(name, value);
}
int SDL_SetRenderDrawColor(SDL_Renderer *renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    return SDL.function<&SDL_SetRenderDrawColor>("SDL_SetRenderDrawColor")(renderer, r, g, b, a);
}
int SDL_SetTextureBlendMode(SDL_Texture *texture, SDL_BlendMode blendMode) {
    return SDL.function<&SDL_SetTextureBlendMode>("SDL_SetTextureBlendMode")(texture, blendMode);
}
int SDL_SetTextureColorMod(SDL_Texture *texture, Uint8 r, Uint8 g, Uint8 b) {
    return SDL.function<&SDL_SetTextureColorMod>("SDL_SetTextureColorMod")(texture, r, g, b);
}
int SDL_SetTextureScaleMode(SDL_Texture *texture, SDL_ScaleMode scaleMode) {
    return SDL.function<&SDL_SetTextureScaleMode>("SDL_SetTextureScaleMode")(texture, scaleMode);
}
int SDL_UpdateTexture(SDL_Texture *texture, const SDL_Rect *rect, const void *pixels, int pitch) {
    return SDL.function<&SDL_UpdateTexture>("SDL_UpdateTexture")(texture, rect, pixels, pitch);
}

}  // extern "C"
