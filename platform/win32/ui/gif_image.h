// An image component holding an animated GIF. GDI+ decodes every frame once, onto the
// panel's colour (the GIF's transparent pixels show it); a painter thread of the component's
// own then steps through the frames with their delays and draws them straight into the window,
// so the picture keeps moving while the GUI thread is busy.
//
// Above 96 DPI the picture is shown larger by DPI / 96, drawn from the smallest of its larger
// renderings that is at least that large (RCDATA resources named after the picture's, followed by
// the percentage: LOGO150 for LOGO at 150 %), or from the largest there is.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/ui/controls.h"

namespace ui {

class Image : public Component {
public:
    // Sizes itself to its picture; the picture is the RCDATA resource its description names.
    Image(const ComponentSpec& spec, HWND parent, COLORREF background, UINT dpi);
    ~Image() override;
    void SetDpi(UINT dpi) override;
    static void Register(HINSTANCE instance);

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The frames for dpi, from the rendering that suits it; no frames when there is no picture.
    void Load(UINT dpi);
    void Decode(const void* bytes, DWORD size, int percent, UINT dpi);
    void Draw(HDC dc);
    void StartPainter();
    void StopPainter();
    void Animate();

    HWND hwnd_ = nullptr;
    COLORREF background_;
    int width_ = 0;
    int height_ = 0;
    std::vector<Bitmap> frames_;
    std::vector<UINT> delays_;  // milliseconds
    std::atomic<std::size_t> current_{0};
    std::mutex drawing_;  // one GDI selection of a frame bitmap at a time
    std::mutex stopping_;
    std::condition_variable stopSignal_;
    bool stop_ = false;
    std::thread painter_;
};

// GDI+ for the life of the application, loaded at run time from the system folder (a static
// import would be looked for in the program's folder first); without it the image stays empty.
class GdiPlusSession {
public:
    GdiPlusSession();
    GdiPlusSession(const GdiPlusSession&) = delete;
    GdiPlusSession& operator=(const GdiPlusSession&) = delete;
    ~GdiPlusSession();

private:
    HMODULE library_ = nullptr;
    ULONG_PTR token_ = 0;
};

}  // namespace ui
