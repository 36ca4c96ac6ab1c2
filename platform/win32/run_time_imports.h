// The system functions the program finds at run time instead of importing them, in one table:
// each is missing from some Windows the program supports (an import of it would keep the program
// from starting there), or lives in a DLL that is not a KnownDLL and so is loaded from the system
// folder only (platform/win32/system_library.h), never through the import table's search.
#pragma once

#include <windows.h>

#include <cstddef>
#include <iterator>

namespace platform::win32 {

enum class RunTimeImport {
    SetDefaultDllDirectories,
    GetDpiForWindow,
    InitCommonControlsEx,
    LresultFromObject,
    CreateStdAccessibleObject,
    GdiplusStartup,
    GdiplusShutdown,
    GdipCreateBitmapFromStream,
    GdipDisposeImage,
    GdipGetImageWidth,
    GdipGetImageHeight,
    GdipImageGetFrameCount,
    GdipImageSelectActiveFrame,
    GdipGetPropertyItemSize,
    GdipGetPropertyItem,
    GdipCreateFromHDC,
    GdipDrawImageRectI,
    GdipDeleteGraphics,
    GdipSetInterpolationMode,
    CreateBoundaryDescriptorW,
    AddSIDToBoundaryDescriptor,
    DeleteBoundaryDescriptor,
    CreatePrivateNamespaceW,
    OpenPrivateNamespaceW,
    ClosePrivateNamespace,
};

struct RunTimeImportEntry {
    RunTimeImport function;
    const char* dll;   // the DLL that exports it
    const char* name;  // its exported name
};

// In RunTimeImport's order.
inline constexpr RunTimeImportEntry RunTimeImports[] = {
    // Windows 8, and Vista and 7 with KB2533623; the start-up goes without it elsewhere.
    {RunTimeImport::SetDefaultDllDirectories, "kernel32.dll", "SetDefaultDllDirectories"},
    // Windows 10 1607.
    {RunTimeImport::GetDpiForWindow, "user32.dll", "GetDpiForWindow"},
    // The common controls' version 6, which the manifest's side-by-side assembly gives.
    {RunTimeImport::InitCommonControlsEx, "comctl32.dll", "InitCommonControlsEx"},
    // Active Accessibility, for the buttons' accessible objects.
    {RunTimeImport::LresultFromObject, "oleacc.dll", "LresultFromObject"},
    {RunTimeImport::CreateStdAccessibleObject, "oleacc.dll", "CreateStdAccessibleObject"},
    // GDI+'s flat functions, for the logo.
    {RunTimeImport::GdiplusStartup, "gdiplus.dll", "GdiplusStartup"},
    {RunTimeImport::GdiplusShutdown, "gdiplus.dll", "GdiplusShutdown"},
    {RunTimeImport::GdipCreateBitmapFromStream, "gdiplus.dll", "GdipCreateBitmapFromStream"},
    {RunTimeImport::GdipDisposeImage, "gdiplus.dll", "GdipDisposeImage"},
    {RunTimeImport::GdipGetImageWidth, "gdiplus.dll", "GdipGetImageWidth"},
    {RunTimeImport::GdipGetImageHeight, "gdiplus.dll", "GdipGetImageHeight"},
    {RunTimeImport::GdipImageGetFrameCount, "gdiplus.dll", "GdipImageGetFrameCount"},
    {RunTimeImport::GdipImageSelectActiveFrame, "gdiplus.dll", "GdipImageSelectActiveFrame"},
    {RunTimeImport::GdipGetPropertyItemSize, "gdiplus.dll", "GdipGetPropertyItemSize"},
    {RunTimeImport::GdipGetPropertyItem, "gdiplus.dll", "GdipGetPropertyItem"},
    {RunTimeImport::GdipCreateFromHDC, "gdiplus.dll", "GdipCreateFromHDC"},
    {RunTimeImport::GdipDrawImageRectI, "gdiplus.dll", "GdipDrawImageRectI"},
    {RunTimeImport::GdipDeleteGraphics, "gdiplus.dll", "GdipDeleteGraphics"},
    {RunTimeImport::GdipSetInterpolationMode, "gdiplus.dll", "GdipSetInterpolationMode"},
    // Private namespaces (Windows Vista), for the run lock. Wine 8 has them as unimplemented
    // stubs, which GetProcAddress does not return (a call would end the process): the lock then
    // takes its fallback.
    {RunTimeImport::CreateBoundaryDescriptorW, "kernel32.dll", "CreateBoundaryDescriptorW"},
    {RunTimeImport::AddSIDToBoundaryDescriptor, "kernel32.dll", "AddSIDToBoundaryDescriptor"},
    {RunTimeImport::DeleteBoundaryDescriptor, "kernel32.dll", "DeleteBoundaryDescriptor"},
    {RunTimeImport::CreatePrivateNamespaceW, "kernel32.dll", "CreatePrivateNamespaceW"},
    {RunTimeImport::OpenPrivateNamespaceW, "kernel32.dll", "OpenPrivateNamespaceW"},
    {RunTimeImport::ClosePrivateNamespace, "kernel32.dll", "ClosePrivateNamespace"},
};

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < std::size(RunTimeImports); ++i) {
        if (static_cast<std::size_t>(RunTimeImports[i].function) != i) return false;
    }
    return true;
}
static_assert(InEnumOrder());

// The function in `module`, the table's DLL as the caller loaded it (through LoadSystemLibrary,
// which it may free later); null where that Windows lacks it.
template <typename Function>
Function RunTimeFunction(HMODULE module, RunTimeImport function) {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(module, RunTimeImports[static_cast<std::size_t>(function)].name)));
}

// The same for a function of a DLL the program imports (kernel32, user32), loaded already.
template <typename Function>
Function RunTimeFunction(RunTimeImport function) {
    return RunTimeFunction<Function>(GetModuleHandleA(RunTimeImports[static_cast<std::size_t>(function)].dll),
                                     function);
}

}  // namespace platform::win32
