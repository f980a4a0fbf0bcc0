// The Win32 back end of the host layer (Windows): a window whose client area
// is a DIB section that textures are drawn into scaled with StretchDIBits,
// the frame pacer, waveOut for the sound mix, keyboard messages and XInput
// for the first gamepad.
#include "host_platform.h"
#include "host_mixer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <xinput.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorra::host {

namespace {

// Converts in two passes: the first call only measures, the second fills. The length of -1 makes
// both count the terminating zero, so "abc" measures 4 and the final resize drops it to 3. Null
// and empty text both give an empty string.
std::wstring widenUtf8(const char* text) {
    if (text == nullptr || *text == '\0') {
        return {};
    }
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
        // When the measuring call fails, the text is still carried over, one wide character per
        // byte, so a title is not lost.
        return std::wstring(text, text + std::strlen(text));
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), needed);
    wide.resize(static_cast<std::size_t>(needed - 1));
    return wide;
}

// The reverse of widenUtf8, with the same measure, fill and trim steps. A failed conversion gives
// an empty string here instead of a bytewise copy.
std::string narrowUtf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), needed, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(needed - 1));
    return text;
}

// ---- window state ---------------------------------------------------------------

// A texture: top-down 32-bit BGRX rows, as StretchDIBits reads them.
struct TextureSlot {
    int width = 0;
    int height = 0;
    // Holds exactly width * height entries with no row padding; updateTexture relies on this size
    // to know how much to read from its caller.
    std::vector<std::uint32_t> pixels;
};

// All state of the single window. The drawing calls, the input queries and windowProc share it
// without a lock, so they belong on the thread that created the window, which is also the one its
// messages are delivered to.
struct WindowState {
    HWND window = nullptr;
    // Read only while initWindow builds the window style, so a change made after the window exists
    // has no effect on it.
    unsigned flags = 0;
    // Set by the close button or Escape and cleared only by a successful initWindow;
    // windowShouldClose reports it.
    bool closeRequested = false;
    int targetFps = 0;
    // True while a timeBeginPeriod(1) is outstanding, so that closeWindow pairs it with exactly
    // one timeEndPeriod(1).
    bool timerRaised = false;
    // The deadline endDrawing sleeps until; it moves on by one period per frame.
    std::chrono::steady_clock::time_point nextFrame{};
    // The back buffer: a DIB section the size of the client area, selected
    // into a memory DC.
    HDC backDc = nullptr;
    HBITMAP backBitmap = nullptr;
    HGDIOBJ previousBitmap = nullptr;
    // Points into the memory of backBitmap, which owns it, so it becomes invalid as soon as that
    // bitmap is deleted. Rows are top-down and backWidth pixels apart.
    std::uint32_t* backBits = nullptr;
    int backWidth = 0;
    int backHeight = 0;
    std::map<int, TextureSlot> textures;
    // Counts up and is not reset by closeWindow, so a stale handle from before a close cannot
    // match a texture loaded later.
    int nextTextureId = 1;
    // Held state indexed by virtual-key code, written by windowProc and read by isKeyDown.
    std::array<bool, 256> keys{};
};

// A function-level static lets windowProc reach the state even for the messages Windows sends
// during CreateWindowExW, before the window handle has been stored.
WindowState& windowState() {
    static WindowState state;
    return state;
}

const wchar_t kWindowClass[] = L"VantorraWindow";

void clientSize(HWND window, int& width, int& height) {
    RECT rect{};
    if (window != nullptr && GetClientRect(window, &rect)) {
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    } else {
        width = 0;
        height = 0;
    }
}

// Also cleans up a half-built back buffer: each handle is checked on its own, and everything is
// reset to null, so a second call does nothing.
void releaseBackBuffer(WindowState& ws) {
    if (ws.backDc != nullptr) {
        if (ws.previousBitmap != nullptr) {
            // A bitmap cannot be deleted properly while it is selected into a DC, so the DC gets
            // its original bitmap back before either is destroyed.
            SelectObject(ws.backDc, ws.previousBitmap);
        }
        DeleteDC(ws.backDc);
    }
    if (ws.backBitmap != nullptr) {
        DeleteObject(ws.backBitmap);
    }
    ws.backDc = nullptr;
    ws.backBitmap = nullptr;
    ws.previousBitmap = nullptr;
    ws.backBits = nullptr;
    ws.backWidth = 0;
    ws.backHeight = 0;
}

// Makes the back buffer match the client area (it follows a resize).
bool ensureBackBuffer(WindowState& ws) {
    int width = 0, height = 0;
    clientSize(ws.window, width, height);
    // A minimized window has an empty client area, and a DIB section cannot have a zero side, so
    // the buffer is kept at least 1 by 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The usual case on each frame: the size is unchanged, so the buffer and its contents are
    // kept. Otherwise the old buffer is dropped first and the new one starts out black.
    if (ws.backDc != nullptr && ws.backWidth == width && ws.backHeight == height) {
        return true;
    }
    releaseBackBuffer(ws);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC windowDc = GetDC(ws.window);
    void* bits = nullptr;
    ws.backBitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ws.backDc = CreateCompatibleDC(windowDc);
    ReleaseDC(ws.window, windowDc);
    if (ws.backBitmap == nullptr || ws.backDc == nullptr || bits == nullptr) {
        // Leaves backDc and backBits null, which the drawing calls test for, so they skip their
        // work until a later beginDrawing succeeds in making a buffer.
        releaseBackBuffer(ws);
        return false;
    }
    ws.previousBitmap = SelectObject(ws.backDc, ws.backBitmap);
    ws.backBits = static_cast<std::uint32_t*>(bits);
    ws.backWidth = width;
    ws.backHeight = height;
    std::fill(ws.backBits, ws.backBits + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    return true;
}

// Copies without scaling. It does nothing before the first back buffer exists, which happens when
// UpdateWindow in initWindow forces an early WM_PAINT.
void presentBackBuffer(WindowState& ws, HDC target) {
    if (ws.backDc != nullptr) {
        BitBlt(target, 0, 0, ws.backWidth, ws.backHeight, ws.backDc, 0, 0, SRCCOPY);
    }
}

// A shift or control key's message names only VK_SHIFT or VK_CONTROL: the
// scan code tells the shift key's side, the extended-key bit the control's.
std::size_t sideOf(WPARAM key, LPARAM lParam) {
    // Bit 24 of lParam is the extended-key flag, set for the right control key. For shift, bits 16
    // to 23 hold the scan code: 0x2A maps to the left key, 0x36 to the right.
    if (key == VK_CONTROL) {
        return (lParam & (1 << 24)) != 0 ? VK_RCONTROL : VK_LCONTROL;
    }
    const UINT scanCode = (static_cast<UINT>(lParam) >> 16) & 0xFF;
    return MapVirtualKeyW(scanCode, MAPVK_VSC_TO_VK_EX) == VK_RSHIFT ? VK_RSHIFT : VK_LSHIFT;
}

// Runs inside DispatchMessageW, and also directly from calls such as DestroyWindow, so the state
// must be consistent whenever one of those is made.
LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& ws = windowState();
    switch (message) {
        case WM_CLOSE:
            // Returning without DefWindowProcW matters, since its default for WM_CLOSE destroys
            // the window while the state still holds its handle.
            ws.closeRequested = true;
            return 0;  // closeWindow destroys it
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (wParam < ws.keys.size()) {
                ws.keys[wParam] = true;
            }
            if (wParam == VK_SHIFT || wParam == VK_CONTROL) {
                // The sided slot is set in addition to the general one, because virtualKeyFor maps
                // the shift and control keys to their sided codes only.
                ws.keys[sideOf(wParam, lParam)] = true;
            }
            if (wParam == VK_ESCAPE) {
                ws.closeRequested = true;
            }
            // Key messages still go on to DefWindowProcW, which turns Alt+F4 into a close request.
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (wParam < ws.keys.size()) {
                ws.keys[wParam] = false;
            }
            if (wParam == VK_SHIFT || wParam == VK_CONTROL) {
                ws.keys[sideOf(wParam, lParam)] = false;
            }
            break;
        case WM_KILLFOCUS:
            // Once the focus is gone, key releases go to another window; without this, keys held
            // at that moment would stay down.
            ws.keys.fill(false);
            break;
        case WM_ERASEBKGND:
            return 1;  // the back buffer covers the whole client area
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint marks the area as painted even when there is no back buffer to copy.
            // Without it Windows would keep sending WM_PAINT and pumpMessages would not run out of
            // messages.
            HDC dc = BeginPaint(window, &paint);
            presentBackBuffer(ws, dc);
            EndPaint(window, &paint);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Handles everything queued for the calling thread and returns without waiting. Keys, close
// requests and repaints only take effect when this runs.
void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

// ---- window and frame pacing --------------------------------------------------

void setConfigFlags(unsigned flags) { windowState().flags = flags; }

// Returns nothing on failure: the window handle is then null, so isWindowReady gives false and
// windowShouldClose gives true. A call while a window is open is ignored.
void initWindow(int width, int height, const char* title) {
    WindowState& ws = windowState();
    if (ws.window != nullptr) {
        return;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
    windowClass.lpfnWndProc = &windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = kWindowClass;
    // The class stays registered after closeWindow, so opening a window a second time finds it
    // there already, and that counts as success.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return;
    }
    DWORD style = WS_OVERLAPPEDWINDOW;
    if ((ws.flags & kFlagWindowResizable) == 0) {
        style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
    RECT frame{0, 0, width, height};
    // The requested size is meant for the client area; this grows the rectangle by the borders and
    // title bar before it becomes the outer window size.
    AdjustWindowRect(&frame, style, FALSE);
    const std::wstring wideTitle = widenUtf8(title);
    ws.window = CreateWindowExW(0, kWindowClass, wideTitle.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                nullptr);
    if (ws.window == nullptr) {
        return;
    }
    ShowWindow(ws.window, SW_SHOW);
    UpdateWindow(ws.window);
    if (!ensureBackBuffer(ws)) {
        DestroyWindow(ws.window);
        ws.window = nullptr;
        return;
    }
    // Messages handled while the window was being shown may have changed the keys or the close
    // request, so both start afresh here.
    ws.keys.fill(false);
    ws.closeRequested = false;
    ws.nextFrame = std::chrono::steady_clock::now();
    if (!ws.timerRaised) {
        ws.timerRaised = timeBeginPeriod(1) == TIMERR_NOERROR;  // millisecond sleeps for the pacer
    }
    pumpMessages();
}

bool isWindowReady() { return windowState().window != nullptr && windowState().backDc != nullptr; }

// Can be called with no window open: each part checks its own state. All textures are dropped too,
// so their handles stop drawing anything.
void closeWindow() {
    WindowState& ws = windowState();
    ws.textures.clear();
    releaseBackBuffer(ws);
    if (ws.window != nullptr) {
        DestroyWindow(ws.window);
        // Cleared after the destroy, so that the message pump and the input sample that follow see
        // the window as gone.
        ws.window = nullptr;
        pumpMessages();
    }
    if (ws.timerRaised) {
        timeEndPeriod(1);
        ws.timerRaised = false;
    }
    sampleInput();  // no window: no key is held any more
}

bool windowShouldClose() {
    WindowState& ws = windowState();
    if (ws.window == nullptr) {
        return true;
    }
    // Messages come first so that the input sample is taken from up-to-date keys. This is the
    // regular message pump, so a program that stops calling it stops receiving input and close
    // requests.
    pumpMessages();
    sampleInput();
    return ws.closeRequested;
}

// Zero or a negative rate turns pacing off. The deadline restarts at the present moment, so time
// spent unpaced is not counted as being behind.
void setTargetFps(int fps) {
    windowState().targetFps = fps;
    windowState().nextFrame = std::chrono::steady_clock::now();
}

// Asks the window each time, so it follows a resize at once, while the back buffer follows only at
// the next beginDrawing. Gives 0 without a window.
int screenWidth() {
    int w = 0, h = 0;
    clientSize(windowState().window, w, h);
    return w;
}

int screenHeight() {
    int w = 0, h = 0;
    clientSize(windowState().window, w, h);
    return h;
}

std::string windowTitle() {
    HWND window = windowState().window;
    if (window == nullptr) {
        return "";
    }
    const int length = GetWindowTextLengthW(window);
    // One extra character leaves room for the terminator that GetWindowTextW writes; the resize
    // below trims the string to what was really copied.
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, title.data(), length + 1);
    title.resize(static_cast<std::size_t>(std::max(got, 0)));
    return narrowUtf8(title);
}

bool windowResizable() {
    HWND window = windowState().window;
    // Tests the live style bit that initWindow strips when the resizable flag is absent.
    return window != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) != 0;
}

// Needs an open window and positive sizes, otherwise it returns a default Texture. The new texture
// is black until updateTexture fills it.
Texture loadTexture(int width, int height) {
    WindowState& ws = windowState();
    if (ws.window == nullptr || width <= 0 || height <= 0) {
        return {};
    }
    const int id = ws.nextTextureId++;
    TextureSlot& slot = ws.textures[id];
    slot.width = width;
    slot.height = height;
    slot.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    return Texture{id, width, height};
}

void unloadTexture(Texture texture) { windowState().textures.erase(texture.id); }

// The amount read comes from the stored slot, not from the handle's own size fields: rgba must
// hold 4 bytes for each pixel given to loadTexture. An unknown id is ignored.
void updateTexture(Texture texture, const std::uint8_t* rgba) {
    auto& textures = windowState().textures;
    auto it = textures.find(texture.id);
    if (it == textures.end()) {
        return;
    }
    std::uint32_t* out = it->second.pixels.data();
    const std::size_t count = it->second.pixels.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = rgba + i * 4;
        // Swaps red and blue and drops alpha, so textures draw opaque. The bytes 11 22 33 FF (hex)
        // become 0x00112233, which lies in memory as 33 22 11 00.
        out[i] = static_cast<std::uint32_t>(p[2]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                 (static_cast<std::uint32_t>(p[0]) << 16);
    }
}

void beginDrawing() {
    WindowState& ws = windowState();
    if (ws.window != nullptr) {
        // The result is not needed here: on failure the buffer pointers are null and the later
        // calls of the frame test them.
        ensureBackBuffer(ws);
    }
}

void clearBackgroundBlack() {
    WindowState& ws = windowState();
    if (ws.backBits != nullptr) {
        // Writes the bitmap memory directly, outside GDI. That keeps its order with earlier draws
        // because drawTexture flushes GDI before it returns.
        std::fill(ws.backBits, ws.backBits + static_cast<std::size_t>(ws.backWidth) * ws.backHeight, 0u);
    }
}

void drawTexture(Texture texture, Rect source, Rect dest) {
    WindowState& ws = windowState();
    auto it = ws.textures.find(texture.id);
    if (ws.backDc == nullptr || it == ws.textures.end()) {
        return;
    }
    const TextureSlot& slot = it->second;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = slot.width;
    info.bmiHeader.biHeight = -slot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int srcX = static_cast<int>(source.x);
    const int srcW = static_cast<int>(source.width);
    const int srcH = static_cast<int>(source.height);
    // StretchDIBits counts the source's y from the bottom row of the image,
    // also for top-down rows.
    const int srcY = slot.height - static_cast<int>(source.y) - srcH;
    // Both edges are rounded and the size is their difference, so neighbours that share an edge
    // meet without gap or overlap. With x 10.4 and width 20.3 the edges are 10 and 31, giving 21
    // pixels, and a rectangle starting at 30.7 begins at 31.
    const int dstX = static_cast<int>(std::lround(dest.x));
    const int dstY = static_cast<int>(std::lround(dest.y));
    const int dstW = static_cast<int>(std::lround(dest.x + dest.width)) - dstX;
    const int dstH = static_cast<int>(std::lround(dest.y + dest.height)) - dstY;
    // Drops surplus pixels when shrinking instead of combining their bits, which the default mode
    // would do.
    SetStretchBltMode(ws.backDc, COLORONCOLOR);
    StretchDIBits(ws.backDc, dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH, slot.pixels.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);
    // GDI may batch its calls; the flush makes the pixels arrive in backBits before other code
    // touches that memory directly.
    GdiFlush();
}

void endDrawing() {
    WindowState& ws = windowState();
    if (ws.window != nullptr && ws.backDc != nullptr) {
        // Presents right away rather than waiting for WM_PAINT; ValidateRect then cancels a
        // pending repaint, which would only copy the same picture again.
        HDC dc = GetDC(ws.window);
        presentBackBuffer(ws, dc);
        ReleaseDC(ws.window, dc);
        ValidateRect(ws.window, nullptr);
    }
    if (ws.targetFps > 0) {
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / ws.targetFps);
        // The deadline advances from the previous deadline, not from the current time, so sleeping
        // a little too long does not add up. At 60 fps the period is 16,666,666 ns. A delay of up
        // to four periods, about 67 ms, is made up by skipping sleeps; beyond that the schedule
        // restarts from now.
        ws.nextFrame += period;
        const auto now = std::chrono::steady_clock::now();
        if (ws.nextFrame > now) {
            std::this_thread::sleep_until(ws.nextFrame);
        } else if (now - ws.nextFrame > period * 4) {
            ws.nextFrame = now;  // fell far behind: do not try to catch up
        }
    }
}

// Reads the back buffer, not the screen, so it gives what has been drawn even if it is not
// presented yet. The caller's rgba must hold width * height * 4 bytes; pixels outside the back
// buffer come out black, and alpha is always 255.
bool readWindowPixels(std::uint8_t* rgba, int width, int height) {
    WindowState& ws = windowState();
    if (ws.backBits == nullptr) {
        return false;
    }
    GdiFlush();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* out = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
            std::uint32_t pixel = 0;
            if (x < ws.backWidth && y < ws.backHeight) {
                pixel = ws.backBits[static_cast<std::size_t>(y) * ws.backWidth + x];
            }
            out[0] = static_cast<std::uint8_t>(pixel >> 16);
            out[1] = static_cast<std::uint8_t>(pixel >> 8);
            out[2] = static_cast<std::uint8_t>(pixel);
            out[3] = 255;
        }
    }
    return true;
}

// ---- audio -----------------------------------------------------------------------

namespace {

constexpr unsigned kDeviceRate = 48000;
// 1024 frames at 48000 Hz last about 21.3 ms, so the ring of four holds about 85 ms. Smaller
// values cut the delay but leave the feeder less time to refill.
constexpr std::size_t kBufferFrames = 1024;
constexpr std::size_t kBufferCount = 4;

// waveOut plays a ring of buffers; a thread of ours refills each one the
// device hands back and queues it again.
struct WaveOutState {
    HWAVEOUT device = nullptr;
    // Signalled by waveOut when a buffer is finished, and by closeAudioDevice to wake the feeder
    // early.
    HANDLE doneEvent = nullptr;
    std::thread feeder;
    std::atomic<bool> stopping{false};
    // Each header points into the buffer of the same index, so those vectors must not be resized
    // or reassigned while the device is open.
    std::array<WAVEHDR, kBufferCount> headers{};
    std::array<std::vector<std::int16_t>, kBufferCount> buffers;
};

WaveOutState& waveOutState() {
    static WaveOutState state;
    return state;
}

void queueBuffer(WaveOutState& wo, std::size_t index) {
    std::vector<std::int16_t>& buffer = wo.buffers[index];
    // The size passed is in 16-bit samples, not frames: 2048 for a stereo buffer of 1024 frames.
    mixer::mixInto(buffer.data(), buffer.size());
    WAVEHDR& header = wo.headers[index];
    // Only the done bit is cleared; the prepared bit must survive, since waveOutWrite refuses a
    // header without it.
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    waveOutWrite(wo.device, &header, sizeof(WAVEHDR));
}

void feedLoop() {
    ThreadNaming::SetCurrentThreadName("AudioFeeder");
    WaveOutState& wo = waveOutState();
    while (!wo.stopping.load()) {
        // The event resets itself and does not count, so two buffers finishing close together may
        // give a single wake-up. That is why every header is checked each time. The 50 ms limit
        // keeps the loop going even without a signal.
        WaitForSingleObject(wo.doneEvent, 50);
        for (std::size_t i = 0; i < kBufferCount && !wo.stopping.load(); ++i) {
            if ((wo.headers[i].dwFlags & WHDR_DONE) != 0) {
                queueBuffer(wo, i);
            }
        }
    }
}

}  // namespace

void initAudioDevice() {
    WaveOutState& wo = waveOutState();
    if (mixer::deviceOpen()) {
        return;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kDeviceRate;
    format.wBitsPerSample = 16;
    // One frame is 2 channels of 2 bytes, hence 4 bytes, and 192,000 bytes per second at this
    // rate.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = kDeviceRate * 4;
    wo.doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wo.doneEvent == nullptr) {
        return;
    }
    if (waveOutOpen(&wo.device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(wo.doneEvent), 0,
                    CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        wo.device = nullptr;
        CloseHandle(wo.doneEvent);
        wo.doneEvent = nullptr;
        return;
    }
    // The mixer learns the rate before the loop below asks it for the first samples.
    mixer::setDeviceOpen(true, kDeviceRate);
    for (std::size_t i = 0; i < kBufferCount; ++i) {
        wo.buffers[i].assign(kBufferFrames * 2, 0);
        WAVEHDR& header = wo.headers[i];
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(wo.buffers[i].data());
        header.dwBufferLength = static_cast<DWORD>(kBufferFrames * 4);
        waveOutPrepareHeader(wo.device, &header, sizeof(WAVEHDR));
        // All buffers are queued here, before the feeder exists, so the two threads never refill a
        // buffer at the same time.
        queueBuffer(wo, i);
    }
    // A previous closeAudioDevice leaves this set, and the new thread would end at once if it were
    // not cleared first.
    wo.stopping.store(false);
    wo.feeder = std::thread(&feedLoop);
}

void closeAudioDevice() {
    WaveOutState& wo = waveOutState();
    if (!mixer::deviceOpen()) {
        return;
    }
    // The order matters: waveOutReset marks all queued buffers as done, and a feeder still running
    // would fill and queue them again. After the join, the reset hands the buffers back so they
    // can be unprepared, and only then can the device close.
    wo.stopping.store(true);
    SetEvent(wo.doneEvent);
    if (wo.feeder.joinable()) {
        wo.feeder.join();
    }
    waveOutReset(wo.device);
    for (WAVEHDR& header : wo.headers) {
        waveOutUnprepareHeader(wo.device, &header, sizeof(WAVEHDR));
    }
    waveOutClose(wo.device);
    wo.device = nullptr;
    CloseHandle(wo.doneEvent);
    wo.doneEvent = nullptr;
    mixer::setDeviceOpen(false, 0);
}

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// A RIFF WAVE of 8- or 16-bit PCM, one or two channels, as interleaved stereo
// 16-bit frames at `rate` (resampled linearly); empty when unreadable.
std::vector<std::int16_t> decodeWav(std::span<const std::uint8_t> wav, unsigned rate) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0) {
        return {};
    }
    unsigned channels = 0, sourceRate = 0, bits = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataBytes = 0;
    std::size_t at = 12;
    while (at + 8 <= wav.size()) {
        const std::uint8_t* chunk = wav.data() + at;
        const std::size_t size = le32(chunk + 4);
        // A chunk that claims more bytes than remain is cut to what is there, so a truncated data
        // chunk still plays its available part.
        const std::size_t avail = std::min(size, wav.size() - at - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && avail >= 16) {
            if (le16(chunk + 8) != 1) {
                return {};  // PCM only
            }
            channels = le16(chunk + 10);
            sourceRate = le32(chunk + 12);
            bits = le16(chunk + 22);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataBytes = avail;
        }
        // Chunks are padded to an even length: a chunk of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (data == nullptr || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || sourceRate == 0 ||
        rate == 0) {
        return {};
    }
    const std::size_t bytesPerFrame = channels * (bits / 8);
    const std::size_t frames = dataBytes / bytesPerFrame;
    if (frames == 0) {
        return {};
    }
    // Yields a sample on the 16-bit scale. 8-bit PCM is unsigned with silence at 128, so 0 becomes
    // -32768 and 255 becomes 32512. Mono gives its one channel for both sides.
    auto sample = [&](std::size_t frame, unsigned channel) -> double {
        const std::uint8_t* p = data + frame * bytesPerFrame + (channels == 2 ? channel : 0) * (bits / 8);
        return bits == 8 ? (static_cast<double>(p[0]) - 128.0) * 256.0
                         : static_cast<double>(static_cast<std::int16_t>(le16(p)));
    };
    // 100 frames at 22050 Hz become 217 at 48000 Hz, the fraction being dropped; a very short
    // sound still keeps one frame.
    const std::size_t outFrames =
        std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(frames) * rate / sourceRate));
    std::vector<std::int16_t> out(outFrames * 2);
    const double step = static_cast<double>(sourceRate) / rate;
    for (std::size_t f = 0; f < outFrames; ++f) {
        const double position = static_cast<double>(f) * step;
        // With that example the step is 0.459375: output frame 3 sits at 1.378, so it blends
        // source frames 1 and 2 with weight 0.378. At the end both indices stop at the last frame,
        // which is held instead of reading past the data.
        const std::size_t i = std::min(static_cast<std::size_t>(position), frames - 1);
        const std::size_t j = std::min(i + 1, frames - 1);
        const double frac = position - static_cast<double>(i);
        for (unsigned c = 0; c < 2; ++c) {
            const double value = sample(i, c) + (sample(j, c) - sample(i, c)) * frac;
            out[f * 2 + c] = static_cast<std::int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
        }
    }
    return out;
}

}  // namespace

// Converts to the device's rate once at load time, so the audio device must be opened first;
// without it the result is a default Sound.
Sound loadSoundFromWav(std::span<const std::uint8_t> wav) {
    if (!mixer::deviceOpen()) {
        return {};
    }
    return Sound{mixer::addSound(decodeWav(wav, mixer::deviceRate()))};
}

// ---- input -------------------------------------------------------------------------

namespace {

// Letter and digit keys have virtual-key codes equal to their uppercase ASCII characters. A value
// outside the list gives 0, which isKeyDown treats as not pressed.
int virtualKeyFor(Key key) {
    switch (key) {
        case Key::Up: return VK_UP;
        case Key::Down: return VK_DOWN;
        case Key::Left: return VK_LEFT;
        case Key::Right: return VK_RIGHT;
        case Key::Enter: return VK_RETURN;
        case Key::Space: return VK_SPACE;
        case Key::Backspace: return VK_BACK;
        case Key::Escape: return VK_ESCAPE;
        case Key::Tab: return VK_TAB;
        case Key::Z: return 'Z';
        case Key::X: return 'X';
        case Key::C: return 'C';
        case Key::V: return 'V';
        case Key::A: return 'A';
        case Key::S: return 'S';
        case Key::D: return 'D';
        case Key::W: return 'W';
        case Key::Q: return 'Q';
        case Key::E: return 'E';
        case Key::R: return 'R';
        case Key::F: return 'F';
        case Key::I: return 'I';
        case Key::J: return 'J';
        case Key::K: return 'K';
        case Key::L: return 'L';
        case Key::One: return '1';
        case Key::Two: return '2';
        case Key::Three: return '3';
        case Key::Four: return '4';
        case Key::Keypad0: return VK_NUMPAD0;
        case Key::Keypad1: return VK_NUMPAD1;
        case Key::LeftShift: return VK_LSHIFT;
        case Key::RightShift: return VK_RSHIFT;
        case Key::LeftControl: return VK_LCONTROL;
        case Key::RightControl: return VK_RCONTROL;
    }
    return 0;
}

// XInput, loaded on first use: the first gamepad is XInput user 0. Without
// the library there is no gamepad.
using XInputGetStateFn = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);

XInputGetStateFn xinputGetState() {
    // The search runs once and its outcome is kept, including a failure. The library found is
    // never unloaded, because the pointer stays in use for the rest of the run.
    static const XInputGetStateFn fn = []() -> XInputGetStateFn {
        for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
            if (HMODULE module = LoadLibraryW(name)) {
                if (FARPROC proc = GetProcAddress(module, "XInputGetState")) {
                    return reinterpret_cast<XInputGetStateFn>(reinterpret_cast<void*>(proc));
                }
            }
        }
        return nullptr;
    }();
    return fn;
}

// Polls the controller on every call and writes out only on success. A disconnected pad therefore
// simply turns false, and the callers report it as unavailable, unpressed or centred.
bool padState(int index, XINPUT_GAMEPAD& out) {
    if (index != 0) {
        return false;
    }
    XInputGetStateFn fn = xinputGetState();
    XINPUT_STATE state{};
    if (fn == nullptr || fn(0, &state) != ERROR_SUCCESS) {
        return false;
    }
    out = state.Gamepad;
    return true;
}

}  // namespace

bool isKeyDown(Key key) {
    WindowState& ws = windowState();
    if (ws.window == nullptr) {
        return false;
    }
    const int vk = virtualKeyFor(key);
    // Reads the table kept by windowProc, so the answer is as recent as the last message pump.
    return vk > 0 && vk < static_cast<int>(ws.keys.size()) && ws.keys[static_cast<std::size_t>(vk)];
}

bool isGamepadAvailable(int index) {
    XINPUT_GAMEPAD pad{};
    return padState(index, pad);
}

bool isGamepadButtonDown(int index, GamepadButton button) {
    XINPUT_GAMEPAD pad{};
    if (!padState(index, pad)) {
        return false;
    }
    switch (button) {
        // Triggers are analog, from 0 to 255, and count as pressed from 129 upward. They return
        // here because XInput has no button bit for them.
        case GamepadButton::LeftTrigger: return pad.bLeftTrigger > 128;
        case GamepadButton::RightTrigger: return pad.bRightTrigger > 128;
        default: break;
    }
    static constexpr WORD kMap[] = {
        XINPUT_GAMEPAD_DPAD_UP, XINPUT_GAMEPAD_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_RIGHT,
        XINPUT_GAMEPAD_A, XINPUT_GAMEPAD_B, XINPUT_GAMEPAD_X, XINPUT_GAMEPAD_Y,
        XINPUT_GAMEPAD_LEFT_SHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER, 0, 0,
        XINPUT_GAMEPAD_BACK, XINPUT_GAMEPAD_START, XINPUT_GAMEPAD_LEFT_THUMB, XINPUT_GAMEPAD_RIGHT_THUMB,
    };
    // The button's numeric value is the table index, so the order of the entries is tied to the
    // enum. A 0 entry has no bit to match and reads as not pressed.
    return (pad.wButtons & kMap[static_cast<int>(button)]) != 0;
}

float gamepadAxis(int index, GamepadAxis axis) {
    XINPUT_GAMEPAD pad{};
    if (!padState(index, pad)) {
        return 0.0f;
    }
    SHORT raw = 0;
    switch (axis) {
        case GamepadAxis::LeftX: raw = pad.sThumbLX; break;
        // XInput counts up as positive; the host layer counts down as positive.
        case GamepadAxis::LeftY: raw = static_cast<SHORT>(-std::max<int>(pad.sThumbLY, -32767)); break;
        // The horizontal axes keep their sign. The vertical ones are limited to -32767 before
        // being negated, because 32768 does not fit in a SHORT.
        case GamepadAxis::RightX: raw = pad.sThumbRX; break;
        case GamepadAxis::RightY: raw = static_cast<SHORT>(-std::max<int>(pad.sThumbRY, -32767)); break;
    }
    // Dividing by 32767 makes full positive travel exactly 1.0; the raw value -32768 would land
    // slightly below -1.0, so it is clamped. No dead zone is applied.
    return std::max(-1.0f, static_cast<float>(raw) / 32767.0f);
}

}  // namespace vantorra::host
