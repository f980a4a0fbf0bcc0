// The host layer: window, frame pacing, textures, audio, input, thread names
// and environment reads. It is the only code that talks to SDL2 or to the
// operating system directly; the rest of the system calls these functions.
// The window and texture calls belong to the thread that opened the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vantorra::host {

// ---- environment and threads ------------------------------------------------
// The value of an environment variable as UTF-8, or nothing when it is unset.
// Windows reads it as wide characters.
std::optional<std::string> readEnv(const char* name);
// The same read as a path (wide-character on Windows); nothing when unset or
// empty.
std::optional<std::filesystem::path> readEnvPath(const char* name);
bool envPresent(const char* name);

// ---- guest memories -------------------------------------------------------------
// Zero-filled memory straight from the system for the guest's large memories
// (main RAM, GS memory): a page is only backed once touched, and where the
// system has transparent huge pages the block asks for them, so a read of
// memory never written (the probe summary's hash over all of RAM) maps one
// shared zero page per 2 MiB instead of faulting every 4 KiB. Null when the
// system refuses. Give the block back with freeZeroedBlock and the same size.
std::uint8_t* allocateZeroedBlock(std::size_t size);
void freeZeroedBlock(std::uint8_t* block, std::size_t size);

// ---- window and frame pacing --------------------------------------------------
constexpr unsigned kFlagWindowResizable = 4;

void setConfigFlags(unsigned flags);
// Opens the window; isWindowReady() tells whether it worked.
void initWindow(int width, int height, const char* title);
bool isWindowReady();
void closeWindow();
// Handles pending window events; true once the window was asked to close
// (its close button, or Escape, the window's exit key).
bool windowShouldClose();
void setTargetFps(int fps);
int screenWidth();
int screenHeight();
std::string windowTitle();
bool windowResizable();

// A streaming RGBA8 texture of a fixed size.
struct Texture {
    int id = 0;
    int width = 0;
    int height = 0;
};
struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
};

Texture loadTexture(int width, int height);
void unloadTexture(Texture texture);
// Replaces the texture's pixels (width x height RGBA8, rows packed).
void updateTexture(Texture texture, const std::uint8_t* rgba);
void beginDrawing();
void clearBackgroundBlack();
void drawTexture(Texture texture, Rect source, Rect dest);
// Presents the frame and waits for the frame-rate target.
void endDrawing();
// Writes the window's current contents as RGBA8 rows; false without window.
bool readWindowPixels(std::uint8_t* rgba, int width, int height);

// ---- audio -----------------------------------------------------------------------
void initAudioDevice();
bool isAudioDeviceReady();
void closeAudioDevice();

// A stream of 16-bit stereo samples at a fixed rate, fed in whole updates.
struct AudioStream {
    int id = 0;
    unsigned sampleRate = 0;
    unsigned channels = 0;
    unsigned framesPerUpdate = 0;
};
AudioStream loadAudioStream(unsigned sampleRate, unsigned channels, unsigned framesPerUpdate);
void unloadAudioStream(AudioStream stream);
void playAudioStream(AudioStream stream);
// True when the stream can take another update without piling up.
bool isAudioStreamProcessed(AudioStream stream);
void updateAudioStream(AudioStream stream, const std::int16_t* interleaved, unsigned frames);

// One-shot sounds from in-memory WAV data, converted to the device's format.
// A sound whose id is 0 is none: the device is closed, the WAV unreadable or
// it holds no frames. playSound starts a sound from its beginning (again, when
// it is playing); it stops by itself after its last frame.
struct Sound {
    int id = 0;
};
Sound loadSoundFromWav(std::span<const std::uint8_t> wav);
void playSound(Sound sound);
void stopSound(Sound sound);
bool isSoundPlaying(Sound sound);
// Playback rate factor: 2.0 plays an octave up in half the time. 1.0 at load.
void setSoundPitch(Sound sound, float pitch);
// Gain factor, 1.0 at load.
void setSoundVolume(Sound sound, float volume);
void unloadSound(Sound sound);

// ---- input -------------------------------------------------------------------------
enum class Key {
    Up, Down, Left, Right, Enter, Space, Backspace, Escape, Tab,
    Z, X, C, V, A, S, D, W, Q, E, R, F, I, J, K, L, One, Two, Three, Four,
    Keypad0, Keypad1, LeftShift, RightShift, LeftControl, RightControl,
};
constexpr int kKeyCount = static_cast<int>(Key::RightControl) + 1;
enum class GamepadButton {
    DpadUp, DpadDown, DpadLeft, DpadRight, South, East, West, North,
    LeftShoulder, RightShoulder, LeftTrigger, RightTrigger, Back, Start, LeftStick, RightStick,
};
enum class GamepadAxis { LeftX, LeftY, RightX, RightY };
constexpr int kGamepadButtonCount = static_cast<int>(GamepadButton::RightStick) + 1;

// The analog triggers count as the LeftTrigger and RightTrigger buttons once
// pulled past half of their travel (SDL: raw value above 16384 of 32767;
// XInput: above 128 of 255).
constexpr float kTriggerPressThreshold = 0.5f;

bool isKeyDown(Key key);
bool isGamepadAvailable(int index);
bool isGamepadButtonDown(int index, GamepadButton button);
// -1.0 to 1.0.
float gamepadAxis(int index, GamepadAxis axis);

// The keyboard and the first gamepad at one moment. The queries above belong
// to the window's thread; other threads read the last snapshot instead.
struct InputSnapshot {
    std::uint64_t keys = 0;     // bit 1 << Key for each key held
    bool gamepad = false;       // gamepad 0 is attached
    std::uint32_t buttons = 0;  // bit 1 << GamepadButton for each button of gamepad 0 held
    float axes[4] = {};         // gamepad 0's sticks, GamepadAxis order, -1.0 to 1.0
    bool keyDown(Key key) const { return ((keys >> static_cast<int>(key)) & 1) != 0; }
    bool buttonDown(GamepadButton b) const { return ((buttons >> static_cast<int>(b)) & 1) != 0; }
};
// Reads the keyboard and gamepad 0 into the snapshot. windowShouldClose calls
// it after it has handled the window's events, on the window's thread.
void sampleInput();
// The last snapshot (all released before the first sample); any thread.
InputSnapshot inputSnapshot();

// ---- clock -------------------------------------------------------------------------
// Seconds since 1970 (UTC) as the host's local calendar time; false when the
// platform cannot convert the value. Safe to call from any thread.
bool localCalendarTime(std::int64_t secondsSince1970, std::tm& out);

}  // namespace vantorra::host

namespace ThreadNaming {
// Names the calling host thread where the platform can (the thread stays
// unnamed where it cannot): SetThreadDescription, looked up at run time, on
// Windows; pthread_setname_np, cut to 15 characters, elsewhere.
void SetCurrentThreadName(const char* name);
}  // namespace ThreadNaming
