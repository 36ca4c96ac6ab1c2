/*
 * Turns a GIF held in the program's resources into a row of bitmaps and plays them in a child
 * window. Load picks the rendering for the DPI, Decode sets the size, frames and delays from it,
 * and both WM_PAINT and the painter thread show the current frame through Draw. Frames are
 * replaced only while no painter runs: the constructor loads before StartPainter, and SetDpi loads
 * between StopPainter and StartPainter. Decode reaches GDI+ through one shared function table that
 * GdiPlusSession fills, so a session must be up before an Image is built; Register must also have
 * run, for the window class.
 */
#include "platform/win32/ui/gif_image.h"

#include <objidl.h>
#include <shlwapi.h>
// gdiplus.h uses min and max, which NOMINMAX takes away from windows.h.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include <memory>
#include <string>

#include "platform/product.h"
#include "platform/win32/run_time_imports.h"
#include "platform/win32/system_library.h"
#include "platform/win32/ui/dpi.h"

namespace ui {
namespace {

constexpr wchar_t ImageClass[] = L"" BRUNELAQUE_PRODUCT_NAME "Image";
// A frame delay of 0 or 10 ms is shown at 100 ms, as browsers and the shell do.
constexpr UINT MinimumDelay = 20;
constexpr UINT DefaultDelay = 100;
// The frame dimension of an animation's frames (in GDI+'s import library as data, which a
// library loaded at run time does not give).
constexpr GUID FrameDimensionTime = {0x6AEDBD6D, 0x3FB5, 0x418A, {0x83, 0xA6, 0x7F, 0x45, 0x22, 0x9D, 0xC8, 0x72}};
// The percentages a picture's larger renderings may be stored at, smallest first; the build
// stores some of them.
constexpr int LargerPercents[] = {125, 150, 175, 200, 250, 300, 400};

// Lets a unique_ptr hold a COM reference, given back with Release instead of delete.
struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};

// The GDI+ flat functions the component uses, found in the library at run time.
struct GdiPlusFunctions {
    decltype(&Gdiplus::GdiplusStartup) Startup = nullptr;
    decltype(&Gdiplus::GdiplusShutdown) Shutdown = nullptr;
    decltype(&Gdiplus::DllExports::GdipCreateBitmapFromStream) CreateBitmapFromStream = nullptr;
    decltype(&Gdiplus::DllExports::GdipDisposeImage) DisposeImage = nullptr;
    decltype(&Gdiplus::DllExports::GdipGetImageWidth) GetImageWidth = nullptr;
    decltype(&Gdiplus::DllExports::GdipGetImageHeight) GetImageHeight = nullptr;
    decltype(&Gdiplus::DllExports::GdipImageGetFrameCount) GetFrameCount = nullptr;
    decltype(&Gdiplus::DllExports::GdipImageSelectActiveFrame) SelectActiveFrame = nullptr;
    decltype(&Gdiplus::DllExports::GdipGetPropertyItemSize) GetPropertyItemSize = nullptr;
    decltype(&Gdiplus::DllExports::GdipGetPropertyItem) GetPropertyItem = nullptr;
    decltype(&Gdiplus::DllExports::GdipCreateFromHDC) CreateFromHdc = nullptr;
    decltype(&Gdiplus::DllExports::GdipDrawImageRectI) DrawImageRect = nullptr;
    decltype(&Gdiplus::DllExports::GdipDeleteGraphics) DeleteGraphics = nullptr;
    decltype(&Gdiplus::DllExports::GdipSetInterpolationMode) SetInterpolationMode = nullptr;
};
// Set while a session has GDI+ running; all null otherwise.
GdiPlusFunctions gdiPlus;

template <typename Function>
bool Resolve(HMODULE library, platform::win32::RunTimeImport which, Function& function) {
    function = platform::win32::RunTimeFunction<Function>(library, which);
    return function != nullptr;
}

// Stops at the first function not found and returns false with f partly filled, which is why the
// session resolves into a local table first.
bool ResolveAll(HMODULE library, GdiPlusFunctions& f) {
    using platform::win32::RunTimeImport;
    return Resolve(library, RunTimeImport::GdiplusStartup, f.Startup) &&
           Resolve(library, RunTimeImport::GdiplusShutdown, f.Shutdown) &&
           Resolve(library, RunTimeImport::GdipCreateBitmapFromStream, f.CreateBitmapFromStream) &&
           Resolve(library, RunTimeImport::GdipDisposeImage, f.DisposeImage) &&
           Resolve(library, RunTimeImport::GdipGetImageWidth, f.GetImageWidth) &&
           Resolve(library, RunTimeImport::GdipGetImageHeight, f.GetImageHeight) &&
           Resolve(library, RunTimeImport::GdipImageGetFrameCount, f.GetFrameCount) &&
           Resolve(library, RunTimeImport::GdipImageSelectActiveFrame, f.SelectActiveFrame) &&
           Resolve(library, RunTimeImport::GdipGetPropertyItemSize, f.GetPropertyItemSize) &&
           Resolve(library, RunTimeImport::GdipGetPropertyItem, f.GetPropertyItem) &&
           Resolve(library, RunTimeImport::GdipCreateFromHDC, f.CreateFromHdc) &&
           Resolve(library, RunTimeImport::GdipDrawImageRectI, f.DrawImageRect) &&
           Resolve(library, RunTimeImport::GdipDeleteGraphics, f.DeleteGraphics) &&
           Resolve(library, RunTimeImport::GdipSetInterpolationMode, f.SetInterpolationMode);
}

struct Picture {
    const void* bytes = nullptr;
    DWORD size = 0;
};

// An absent or empty resource gives null bytes, by which Load skips a percentage that is not
// stored. The bytes belong to the loaded module and are not freed.
Picture FindPicture(HMODULE module, const std::string& name) {
    const HRSRC resource = FindResourceA(module, name.c_str(), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (resource == nullptr) return {};
    const HGLOBAL loaded = LoadResource(module, resource);
    const DWORD size = SizeofResource(module, resource);
    if (loaded == nullptr || size == 0) return {};
    return {LockResource(loaded), size};
}

struct ImageDisposer {
    void operator()(Gdiplus::GpImage* image) const { gdiPlus.DisposeImage(image); }
};
struct GraphicsDeleter {
    void operator()(Gdiplus::GpGraphics* graphics) const { gdiPlus.DeleteGraphics(graphics); }
};

}  // namespace

GdiPlusSession::GdiPlusSession() {
    library_ = platform::LoadSystemLibrary("gdiplus.dll");
    GdiPlusFunctions functions;
    if (library_ == nullptr || !ResolveAll(library_, functions)) return;
    Gdiplus::GdiplusStartupInput input;
    if (functions.Startup(&token_, &input, nullptr) != Gdiplus::Ok) return;
    // Published last, once GDI+ has started, so that a non-null Startup tells Decode that the
    // whole table can be used.
    gdiPlus = functions;
}

GdiPlusSession::~GdiPlusSession() {
    // Shutdown is code inside the library, so it runs before FreeLibrary. The table is then
    // cleared so that no entry points into an unloaded module. Frames already decoded are plain
    // GDI bitmaps and do not need the session.
    if (token_ != 0) gdiPlus.Shutdown(token_);
    gdiPlus = {};
    if (library_ != nullptr) FreeLibrary(library_);
}

Image::Image(const ComponentSpec& spec, HWND parent, COLORREF background, UINT dpi)
    : Component(spec), background_(background) {
    // Load comes first because the window is created with the width_ and height_ it sets; the
    // painter starts last because it draws into hwnd_.
    Load(dpi);
    const RECT bounds = ScaledBounds(spec, dpi);
    hwnd_ = CreateWindowExW(0, ImageClass, L"", WS_CHILD | WS_VISIBLE, bounds.left, bounds.top, width_, height_, parent,
                            nullptr, GetModuleHandleW(nullptr), this);
    StartPainter();
}

Image::~Image() {
    // The painter uses hwnd_ and the frames, so it is joined before the window goes. A std::thread
    // still joinable when destroyed would end the program.
    StopPainter();
    DestroyOwnedWindow(hwnd_);
}

void Image::SetDpi(UINT dpi) {
    // The painter draws the frames from its own thread: it stops while they are replaced, and
    // goes on from the frame it had reached.
    StopPainter();
    Load(dpi);
    const RECT bounds = ScaledBounds(spec_, dpi);
    SetWindowPos(hwnd_, nullptr, bounds.left, bounds.top, width_, height_, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, FALSE);
    StartPainter();
}

void Image::Load(UINT dpi) {
    // The described size stands when there is no picture or it cannot be opened; otherwise Decode
    // replaces it with the picture's own.
    width_ = ScaleToDpi(spec_.width, dpi);
    height_ = ScaleToDpi(spec_.height, dpi);
    frames_.clear();
    if (spec_.resource == nullptr) return;
    const HMODULE module = GetModuleHandleA(nullptr);
    // The smallest rendering at least as large as shown, or the largest there is.
    const std::string name = spec_.resource;
    Picture chosen = FindPicture(module, name);
    int chosenPercent = 100;
    for (const int percent : LargerPercents) {
        // With a DesignDpi of 96 and a dpi of 144, the plain picture gives 9600 against 14400, so
        // larger ones are tried. A rendering at 125 (12000) is taken but the search goes on; one
        // at 150 (14400) ends it. If 150 is not stored, 175 (16800) is taken and ends it.
        if (chosenPercent * static_cast<int>(DesignDpi) >= static_cast<int>(dpi) * 100) break;
        const Picture larger = FindPicture(module, name + std::to_string(percent));
        if (larger.bytes == nullptr) continue;
        chosen = larger;
        chosenPercent = percent;
    }
    if (chosen.bytes != nullptr) Decode(chosen.bytes, chosen.size, chosenPercent, dpi);
}

void Image::StartPainter() {
    // A single frame needs no thread, as WM_PAINT alone shows it.
    if (frames_.size() < 2) return;
    // Cleared without the lock because no painter runs here: the callers are the constructor, and
    // SetDpi after StopPainter.
    stop_ = false;
    painter_ = std::thread([this] { Animate(); });
}

void Image::StopPainter() {
    {
        // Setting stop_ under the mutex keeps the signal from falling between the painter's test
        // of stop_ and its sleep, where it would be missed and the join would last the rest of the
        // frame's delay.
        std::lock_guard<std::mutex> lock(stopping_);
        stop_ = true;
    }
    stopSignal_.notify_all();
    if (painter_.joinable()) painter_.join();
}

void Image::Register(HINSTANCE instance) { RegisterWindowClass(instance, Proc, ImageClass, IDC_ARROW); }

void Image::Decode(const void* bytes, DWORD size, int percent, UINT dpi) {
    if (gdiPlus.Startup == nullptr) return;
    std::unique_ptr<IStream, ComRelease> stream(SHCreateMemStream(static_cast<const BYTE*>(bytes), size));
    if (!stream) return;
    Gdiplus::GpBitmap* bitmap = nullptr;
    if (gdiPlus.CreateBitmapFromStream(stream.get(), &bitmap) != Gdiplus::Ok || bitmap == nullptr) return;
    // Declared after the stream so that it is destroyed first: GDI+ may read from the stream for
    // as long as the image lives.
    const std::unique_ptr<Gdiplus::GpImage, ImageDisposer> picture(bitmap);
    // Sizes itself to its picture: the picture's size at 96 DPI (a rendering at percent is that
    // size times percent / 100, rounded), shown at dpi.
    UINT width = 0;
    UINT height = 0;
    gdiPlus.GetImageWidth(picture.get(), &width);
    gdiPlus.GetImageHeight(picture.get(), &height);
    // A rendering 300 pixels wide at 150 percent counts as 200. At 144 DPI it is shown at 300, its
    // stored width, and needs no resampling; at 120 DPI it is shown at 250 and does.
    width_ = ScaleToDpi(MulDiv(static_cast<int>(width), 100, percent), dpi);
    height_ = ScaleToDpi(MulDiv(static_cast<int>(height), 100, percent), dpi);
    const bool resampled = width_ != static_cast<int>(width) || height_ != static_cast<int>(height);

    const GUID timeDimension = FrameDimensionTime;
    UINT frameCount = 0;
    gdiPlus.GetFrameCount(picture.get(), &timeDimension, &frameCount);
    // A count of 0 is taken as one frame, so the picture is still drawn once.
    if (frameCount == 0) frameCount = 1;

    // PropertyTagFrameDelay: one 32-bit value per frame, in hundredths of a second.
    std::vector<UINT> delays(frameCount, DefaultDelay);
    UINT delaySize = 0;
    gdiPlus.GetPropertyItemSize(picture.get(), PropertyTagFrameDelay, &delaySize);
    // The size covers the PropertyItem header and the values behind it, to which item->value
    // points inside buffer. A size no larger than the header leaves the default delays.
    if (delaySize > sizeof(Gdiplus::PropertyItem)) {
        std::vector<unsigned char> buffer(delaySize);
        auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
        if (gdiPlus.GetPropertyItem(picture.get(), PropertyTagFrameDelay, delaySize, item) == Gdiplus::Ok) {
            const auto* values = static_cast<const UINT*>(item->value);
            // The length is in bytes, 4 per delay; frames beyond the stored values keep the
            // default. A stored 1 means 10 ms and becomes 100, a stored 2 means 20 ms and stays.
            const UINT count = std::min<UINT>(frameCount, item->length / 4);
            for (UINT i = 0; i < count; ++i) delays[i] = values[i] * 10 < MinimumDelay ? DefaultDelay : values[i] * 10;
        }
    }

    const HDC screen = GetDC(nullptr);
    MemoryDc target;
    for (UINT i = 0; i < frameCount; ++i) {
        gdiPlus.SelectActiveFrame(picture.get(), &timeDimension, i);
        Bitmap frame(CreateCompatibleBitmap(screen, width_, height_));
        {
            // The inner block ends this selection before the frame is stored: a bitmap can be
            // selected into only one DC at a time, and Draw selects it into another.
            Selection select(target.get(), frame.get());
            Brush fill(CreateSolidBrush(background_));
            RECT all{0, 0, width_, height_};
            FillRect(target.get(), &all, fill.get());
            Gdiplus::GpGraphics* graphics = nullptr;
            // When no graphics can be made, the frame stays plain background but is still added,
            // which keeps frame and delay indexes in step.
            if (gdiPlus.CreateFromHdc(target.get(), &graphics) == Gdiplus::Ok && graphics != nullptr) {
                const std::unique_ptr<Gdiplus::GpGraphics, GraphicsDeleter> owned(graphics);
                if (resampled) gdiPlus.SetInterpolationMode(graphics, Gdiplus::InterpolationModeHighQualityBicubic);
                gdiPlus.DrawImageRect(graphics, picture.get(), 0, 0, width_, height_);
            }
        }
        frames_.push_back(std::move(frame));
    }
    ReleaseDC(nullptr, screen);
    delays_ = std::move(delays);
}

LRESULT CALLBACK Image::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The creation parameter is the Image itself. Messages that arrive before this one find a null
    // pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* image = reinterpret_cast<Image*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Each frame is opaque and as large as the window, so erasing first would only cause flicker.
    if (image != nullptr && message == WM_ERASEBKGND) return 1;
    if (image != nullptr && message == WM_PAINT) {
        PAINTSTRUCT paint;
        const HDC dc = BeginPaint(hwnd, &paint);
        image->Draw(dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Image::Draw(HDC dc) {
    if (frames_.empty()) return;
    std::lock_guard<std::mutex> lock(drawing_);
    MemoryDc source;
    // The remainder keeps the index valid after a reload that gave fewer frames. Locals are
    // destroyed in reverse order, so the bitmap is deselected before the lock opens and the other
    // thread can select the same frame.
    Selection select(source.get(), frames_[current_.load() % frames_.size()].get());
    BitBlt(dc, 0, 0, width_, height_, source.get(), 0, 0, SRCCOPY);
}

// The painter thread: draws each frame through its own DC of the window, then sleeps the
// frame's delay or until the component is destroyed.
void Image::Animate() {
    // Held except while wait_for sleeps, so StopPainter cannot set stop_ in the middle of a draw.
    std::unique_lock<std::mutex> lock(stopping_);
    for (;;) {
        const std::size_t shown = current_.load();
        const UINT delay = delays_[shown % delays_.size()];
        // True only when stop_ is set, which is also tested before sleeping; a spurious wake-up
        // goes back to waiting. A timeout gives false and moves on to the next frame.
        if (stopSignal_.wait_for(lock, std::chrono::milliseconds(delay), [this] { return stop_; })) return;
        current_.store((shown + 1) % frames_.size());
        if (const HDC dc = GetDC(hwnd_)) {
            Draw(dc);
            ReleaseDC(hwnd_, dc);
        }
    }
}

}  // namespace ui
