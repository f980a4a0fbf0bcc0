// The SDL2 back end of the host layer (Linux): window, pacing, textures,
// audio device and input.
#include "host_platform.h"
#include "host_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorra::host {

// ---- window and frame pacing --------------------------------------------------

namespace {

// Implements the host layer on SDL2, with the window, renderer and textures in one shared state
// and the sound data left to the mixer. A frame runs from windowShouldClose, which drains events
// and samples input, through clearing and drawing to endDrawing, which presents and sleeps until
// the next deadline. Sound takes a separate path: SDL's audio thread calls back for a buffer and
// the mixer fills it. Textures depend on the renderer and the renderer on the window, so they are
// created in that order and destroyed in reverse. Input queries read SDL's current state, which
// event handling refreshes.
struct WindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    unsigned flags = 0;
    bool closeRequested = false;
    int targetFps = 0;
    std::chrono::steady_clock::time_point nextFrame{};
    std::map<int, SDL_Texture*> textures;
    int nextTextureId = 1;
};

WindowState& windowState() {
    static WindowState state;
    return state;
}


bool ensureSdl(Uint32 subsystem) {
    // SDL_WasInit returns the subset that is running, so comparing with the full mask requires all
    // requested subsystems. Asking for video and events while only events runs still goes on to
    // the init call.
    if (SDL_WasInit(subsystem) == subsystem) {
        return true;
    }
    return SDL_InitSubSystem(subsystem) == 0;
}

}  // namespace

// Only initWindow reads these flags, so they must be set before it; an open window does not
// change.
void setConfigFlags(unsigned flags) { windowState().flags = flags; }

void initWindow(int width, int height, const char* title) {
    WindowState& ws = windowState();
    // A second call keeps the existing window and ignores the new size and title.
    if (ws.window != nullptr) {
        return;
    }
    if (!ensureSdl(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
        return;
    }
    Uint32 sdlFlags = SDL_WINDOW_SHOWN;
    if ((ws.flags & kFlagWindowResizable) != 0) {
        sdlFlags |= SDL_WINDOW_RESIZABLE;
    }
    ws.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, sdlFlags);
    if (ws.window == nullptr) {
        return;
    }
    ws.renderer = SDL_CreateRenderer(ws.window, -1, 0);
    if (ws.renderer == nullptr) {
        // Falls back to software rendering where SDL's default choice gives no renderer.
        ws.renderer = SDL_CreateRenderer(ws.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (ws.renderer == nullptr) {
        // A window without a renderer is of no use to the drawing calls, so it is taken down again
        // and isWindowReady reports false.
        SDL_DestroyWindow(ws.window);
        ws.window = nullptr;
        return;
    }
    ws.closeRequested = false;
    // Frame deadlines count from here, so time spent before the window opened is not treated as
    // lateness.
    ws.nextFrame = std::chrono::steady_clock::now();
}

bool isWindowReady() { return windowState().window != nullptr && windowState().renderer != nullptr; }

void closeWindow() {
    WindowState& ws = windowState();
    // Textures go first, because destroying an SDL renderer also frees its textures and would
    // leave the pointers in the map dangling.
    for (auto& [id, texture] : ws.textures) {
        SDL_DestroyTexture(texture);
    }
    ws.textures.clear();
    if (ws.renderer != nullptr) {
        SDL_DestroyRenderer(ws.renderer);
        ws.renderer = nullptr;
    }
    if (ws.window != nullptr) {
        SDL_DestroyWindow(ws.window);
        ws.window = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    // Must come after the window pointer is cleared: isKeyDown then answers false for each key,
    // which releases them in the snapshot other threads read.
    sampleInput();  // no window: no key is held any more
}

bool windowShouldClose() {
    WindowState& ws = windowState();
    if (ws.window == nullptr) {
        // Without a window a main loop ends at once. This return comes before sampleInput, so the
        // snapshot stays as it was.
        return true;
    }
    SDL_Event event;
    // Empties the whole queue on each call; polling also pumps SDL's events, which updates the
    // keyboard state that sampleInput reads next.
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) ||
            (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
            ws.closeRequested = true;
        }
    }
    sampleInput();
    // The request is sticky: once set, later calls keep returning true until initWindow opens a
    // new window.
    return ws.closeRequested;
}

void setTargetFps(int fps) {
    windowState().targetFps = fps;
    // Restarts the schedule, so a new rate does not inherit a deadline computed with the old one.
    // A rate of zero or below turns the wait in endDrawing off.
    windowState().nextFrame = std::chrono::steady_clock::now();
}

int screenWidth() {
    int w = 0, h = 0;
    // Asks SDL each time, so the result follows a resize; it is 0 without a window.
    if (windowState().window != nullptr) {
        SDL_GetWindowSize(windowState().window, &w, &h);
    }
    return w;
}

int screenHeight() {
    int w = 0, h = 0;
    if (windowState().window != nullptr) {
        SDL_GetWindowSize(windowState().window, &w, &h);
    }
    return h;
}

std::string windowTitle() {
    return windowState().window != nullptr ? SDL_GetWindowTitle(windowState().window) : "";
}

bool windowResizable() {
    return windowState().window != nullptr &&
           (SDL_GetWindowFlags(windowState().window) & SDL_WINDOW_RESIZABLE) != 0;
}

Texture loadTexture(int width, int height) {
    WindowState& ws = windowState();
    if (ws.renderer == nullptr) {
        return {};
    }
    // SDL names this format by its packed 32-bit value, so on a little-endian host the bytes in
    // memory run R, G, B, A, as updateTexture's input does.
    SDL_Texture* texture =
        SDL_CreateTexture(ws.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (texture == nullptr) {
        return {};
    }
    // Ids start at 1 and are not reused, so the default Texture returned on failure, with id 0,
    // matches no entry and later calls on it do nothing.
    const int id = ws.nextTextureId++;
    ws.textures[id] = texture;
    return Texture{id, width, height};
}

void unloadTexture(Texture texture) {
    auto& textures = windowState().textures;
    auto it = textures.find(texture.id);
    if (it != textures.end()) {
        SDL_DestroyTexture(it->second);
        textures.erase(it);
    }
}

void updateTexture(Texture texture, const std::uint8_t* rgba) {
    auto& textures = windowState().textures;
    auto it = textures.find(texture.id);
    if (it != textures.end()) {
        // The pitch is bytes per row: a 640-pixel-wide texture has rows of 2560 bytes with no
        // padding. It comes from the handle's width, so the handle must be the one loadTexture
        // returned.
        SDL_UpdateTexture(it->second, nullptr, rgba, texture.width * 4);
    }
}

void beginDrawing() {}

void clearBackgroundBlack() {
    WindowState& ws = windowState();
    if (ws.renderer != nullptr) {
        SDL_SetRenderDrawColor(ws.renderer, 0, 0, 0, 255);
        SDL_RenderClear(ws.renderer);
    }
}

void drawTexture(Texture texture, Rect source, Rect dest) {
    WindowState& ws = windowState();
    auto it = ws.textures.find(texture.id);
    if (ws.renderer == nullptr || it == ws.textures.end()) {
        return;
    }
    // The source rectangle is cut to whole texels, while the destination keeps its fractions: a
    // source x of 10.7 reads from column 10.
    SDL_Rect src{static_cast<int>(source.x), static_cast<int>(source.y), static_cast<int>(source.width),
                 static_cast<int>(source.height)};
    SDL_FRect dst{dest.x, dest.y, dest.width, dest.height};
    SDL_RenderCopyF(ws.renderer, it->second, &src, &dst);
}

void endDrawing() {
    WindowState& ws = windowState();
    if (ws.renderer != nullptr) {
        SDL_RenderPresent(ws.renderer);
    }
    if (ws.targetFps > 0) {
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / ws.targetFps);
        // The deadline moves on from the previous deadline, not from now, so small oversleeps do
        // not add up. At 60 fps the period is 16,666,666 ns, and a frame that is 3 ms late leaves
        // the next one about 3 ms less to wait.
        ws.nextFrame += period;
        const auto now = std::chrono::steady_clock::now();
        if (ws.nextFrame > now) {
            std::this_thread::sleep_until(ws.nextFrame);
        } else if (now - ws.nextFrame > period * 4) {
            ws.nextFrame = now;  // fell far behind: do not try to catch up
        }
    }
}

bool readWindowPixels(std::uint8_t* rgba, int width, int height) {
    WindowState& ws = windowState();
    if (ws.renderer == nullptr) {
        return false;
    }
    SDL_Rect rect{0, 0, width, height};
    // The caller's buffer must hold width * height * 4 bytes, since rows are written without
    // padding.
    return SDL_RenderReadPixels(ws.renderer, &rect, SDL_PIXELFORMAT_ABGR8888, rgba, width * 4) == 0;
}

// ---- audio -----------------------------------------------------------------------

namespace {

SDL_AudioDeviceID g_audioDevice = 0;

// Runs on SDL's audio thread. SDL gives the size in bytes and the mixer counts single values: 1024
// stereo frames are 4096 bytes, or 2048 values.
void audioCallback(void*, Uint8* out, int bytes) {
    mixer::mixInto(reinterpret_cast<std::int16_t*>(out), static_cast<std::size_t>(bytes) / sizeof(std::int16_t));
}

}  // namespace

void initAudioDevice() {
    // The device check comes first, so a repeated call neither opens a second device nor touches
    // the subsystem.
    if (mixer::deviceOpen() || !ensureSdl(SDL_INIT_AUDIO)) {
        return;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &audioCallback;
    SDL_AudioSpec obtained{};
    // The final 0 allows no format changes, so SDL converts for the hardware itself and the
    // callback can rely on 16-bit stereo.
    g_audioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &obtained, 0);
    if (g_audioDevice == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    // SDL opens devices paused. The mixer is marked open before the unpause, so its rate is in
    // place by the time the callback starts.
    mixer::setDeviceOpen(true, static_cast<unsigned>(obtained.freq));
    SDL_PauseAudioDevice(g_audioDevice, 0);
}

void closeAudioDevice() {
    if (!mixer::deviceOpen()) {
        return;
    }
    // Closing the device ends the callbacks before the mixer drops its streams and sounds. The
    // mixer's mutex is not held here, so a callback still running can finish.
    SDL_CloseAudioDevice(g_audioDevice);
    g_audioDevice = 0;
    mixer::setDeviceOpen(false, 0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

Sound loadSoundFromWav(std::span<const std::uint8_t> wav) {
    if (!mixer::deviceOpen()) {
        return {};
    }
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    SDL_AudioSpec wavFormat{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // The 1 hands the reader to SDL, which closes it even when loading fails; on failure there is
    // no buffer to free either.
    if (rw == nullptr || SDL_LoadWAV_RW(rw, 1, &wavFormat, &buffer, &length) == nullptr) {
        return {};
    }
    SDL_AudioCVT cvt;
    std::vector<std::int16_t> samples;
    const int rate = static_cast<int>(mixer::deviceRate());
    if (SDL_BuildAudioCVT(&cvt, wavFormat.format, wavFormat.channels, wavFormat.freq, AUDIO_S16LSB, 2, rate) >= 0) {
        // SDL converts in place, so the buffer must have room for the largest intermediate size,
        // which is the input length times len_mult. One second of 16-bit mono at 24000 Hz is 48000
        // bytes and grows to about 192000 as stereo at 48000 Hz.
        std::vector<Uint8> work(static_cast<std::size_t>(length) * static_cast<std::size_t>(std::max(1, cvt.len_mult)));
        std::memcpy(work.data(), buffer, length);
        cvt.buf = work.data();
        cvt.len = static_cast<int>(length);
        if (cvt.needed == 0 || SDL_ConvertAudio(&cvt) == 0) {
            // len_cvt is only filled in by a conversion; when none was needed, the input length is
            // already the result.
            const int outBytes = cvt.needed ? cvt.len_cvt : static_cast<int>(length);
            samples.resize(static_cast<std::size_t>(outBytes) / 2);
            std::memcpy(samples.data(), work.data(), samples.size() * 2);
        }
    }
    SDL_FreeWAV(buffer);
    // If the conversion could not be built or failed, samples is still empty and addSound returns
    // 0, the id for no sound.
    return Sound{mixer::addSound(std::move(samples))};
}

// ---- input -------------------------------------------------------------------------

namespace {

// Scancodes name physical positions, not printed letters: Key::Z is the key at the US layout's Z
// position, whatever the active layout prints there. Enter is the main Return key, not the
// keypad's.
SDL_Scancode scancodeFor(Key key) {
    switch (key) {
        case Key::Up: return SDL_SCANCODE_UP;
        case Key::Down: return SDL_SCANCODE_DOWN;
        case Key::Left: return SDL_SCANCODE_LEFT;
        case Key::Right: return SDL_SCANCODE_RIGHT;
        case Key::Enter: return SDL_SCANCODE_RETURN;
        case Key::Space: return SDL_SCANCODE_SPACE;
        case Key::Backspace: return SDL_SCANCODE_BACKSPACE;
        case Key::Escape: return SDL_SCANCODE_ESCAPE;
        case Key::Tab: return SDL_SCANCODE_TAB;
        case Key::Z: return SDL_SCANCODE_Z;
        case Key::X: return SDL_SCANCODE_X;
        case Key::C: return SDL_SCANCODE_C;
        case Key::V: return SDL_SCANCODE_V;
        case Key::A: return SDL_SCANCODE_A;
        case Key::S: return SDL_SCANCODE_S;
        case Key::D: return SDL_SCANCODE_D;
        case Key::W: return SDL_SCANCODE_W;
        case Key::Q: return SDL_SCANCODE_Q;
        case Key::E: return SDL_SCANCODE_E;
        case Key::R: return SDL_SCANCODE_R;
        case Key::F: return SDL_SCANCODE_F;
        case Key::I: return SDL_SCANCODE_I;
        case Key::J: return SDL_SCANCODE_J;
        case Key::K: return SDL_SCANCODE_K;
        case Key::L: return SDL_SCANCODE_L;
        case Key::One: return SDL_SCANCODE_1;
        case Key::Two: return SDL_SCANCODE_2;
        case Key::Three: return SDL_SCANCODE_3;
        case Key::Four: return SDL_SCANCODE_4;
        case Key::Keypad0: return SDL_SCANCODE_KP_0;
        case Key::Keypad1: return SDL_SCANCODE_KP_1;
        case Key::LeftShift: return SDL_SCANCODE_LSHIFT;
        case Key::RightShift: return SDL_SCANCODE_RSHIFT;
        case Key::LeftControl: return SDL_SCANCODE_LCTRL;
        case Key::RightControl: return SDL_SCANCODE_RCTRL;
    }
    // Reached only by a value outside the enumerators. A new Key needs a case above, or it will
    // land here and read as not held.
    return SDL_SCANCODE_UNKNOWN;
}

SDL_GameController* controller(int index) {
    // Opened pads are kept between calls, since the input queries come here for each button and
    // axis. The array has no lock, so calls must stay on one thread.
    static SDL_GameController* opened[4] = {};
    if (index < 0 || index >= 4 || !ensureSdl(SDL_INIT_GAMECONTROLLER)) {
        return nullptr;
    }
    if (opened[index] != nullptr && SDL_GameControllerGetAttached(opened[index])) {
        return opened[index];
    }
    if (opened[index] != nullptr) {  // unplugged: no gamepad until one is opened again
        SDL_GameControllerClose(opened[index]);
        opened[index] = nullptr;
    }
    // Tried again on each call while the slot is empty, so a pad plugged in later is picked up
    // without a restart. A joystick that SDL has no controller mapping for is not opened.
    if (index < SDL_NumJoysticks() && SDL_IsGameController(index)) {
        opened[index] = SDL_GameControllerOpen(index);
    }
    return opened[index];
}

}  // namespace

bool isKeyDown(Key key) {
    if (windowState().window == nullptr) {
        return false;
    }
    // SDL owns this array, so it must not be freed.
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    return keys != nullptr && keys[scancodeFor(key)] != 0;
}

bool isGamepadAvailable(int index) { return controller(index) != nullptr; }

bool isGamepadButtonDown(int index, GamepadButton button) {
    SDL_GameController* pad = controller(index);
    if (pad == nullptr) {
        return false;
    }
    // SDL reports triggers as axes from 0 to 32767, not as buttons, so they are answered here
    // before the table is used.
    switch (button) {
        case GamepadButton::LeftTrigger:
            return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 16384;
        case GamepadButton::RightTrigger:
            return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 16384;
        default:
            break;
    }
    // Indexed by GamepadButton, so the order must match the enum. The two INVALID entries hold the
    // places of the triggers, at 10 and 11, so that Back still lands on 12.
    static constexpr SDL_GameControllerButton kMap[] = {
        SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
        SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
        SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
        SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_BUTTON_INVALID,
        SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    };
    return SDL_GameControllerGetButton(pad, kMap[static_cast<int>(button)]) != 0;
}

float gamepadAxis(int index, GamepadAxis axis) {
    SDL_GameController* pad = controller(index);
    if (pad == nullptr) {
        return 0.0f;
    }
    static constexpr SDL_GameControllerAxis kMap[] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                      SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY};
    const Sint16 raw = SDL_GameControllerGetAxis(pad, kMap[static_cast<int>(axis)]);
    // The raw range is uneven: 32767 gives exactly 1.0, but -32768 would give slightly less than
    // -1.0, so the low end is clamped.
    return std::max(-1.0f, static_cast<float>(raw) / 32767.0f);
}

}  // namespace vantorra::host
