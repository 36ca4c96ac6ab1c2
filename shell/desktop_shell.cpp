#include "shell/desktop_shell.h"

#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <climits>

#include "shell/com_object.h"

namespace shell {

namespace {

// Asks for an interface without raising: each step of the way may find nothing.
template <typename Interface>
ComPtr<Interface> QueryInterfaceOrNone(IUnknown* object, REFIID interfaceId) {
    ComPtr<Interface> result;
    if (object == nullptr || FAILED(object->QueryInterface(interfaceId, result.PutVoid()))) result.Reset();
    return result;
}

// A BSTR freed by its owner. Null for a text the system ANSI code page cannot convert.
class OwnedBstr {
public:
    explicit OwnedBstr(const std::string& text) {
        if (text.size() > static_cast<std::size_t>(INT_MAX / 2)) return;
        const int textLength = static_cast<int>(text.size());
        const int wideLength =
            textLength == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), textLength, nullptr, 0);
        if (textLength != 0 && wideLength <= 0) return;
        text_ = SysAllocStringLen(nullptr, static_cast<UINT>(wideLength));
        if (text_ != nullptr && wideLength > 0 &&
            MultiByteToWideChar(CP_ACP, 0, text.data(), textLength, text_, wideLength) != wideLength) {
            SysFreeString(text_);
            text_ = nullptr;
        }
    }
    ~OwnedBstr() { SysFreeString(text_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;

    BSTR get() const { return text_; }
    // A VARIANT that borrows the string: this owner frees it, never VariantClear.
    VARIANT AsVariant() const {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = text_;
        return value;
    }

private:
    BSTR text_ = nullptr;
};

// The desktop shell's dispatch object, from the shell window's view; none when a step fails.
ComPtr<IShellDispatch2> DesktopShellDispatch() {
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.PutVoid())))
        return {};

    // The desktop has no location: both locations stay VT_EMPTY.
    VARIANT location;
    VariantInit(&location);
    VARIANT root;
    VariantInit(&root);
    long window = 0;
    ComPtr<IDispatch> desktop;
    // S_FALSE (no desktop window) counts as nothing found, as any failure does.
    if (windows->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                              reinterpret_cast<IDispatch**>(desktop.PutVoid())) != S_OK ||
        !desktop)
        return {};

    const auto services = QueryInterfaceOrNone<IServiceProvider>(desktop.get(), IID_IServiceProvider);
    if (!services) return {};
    ComPtr<IShellBrowser> browser;
    if (FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.PutVoid())) || !browser)
        return {};
    ComPtr<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(reinterpret_cast<IShellView**>(view.PutVoid()))) || !view) return {};
    ComPtr<IDispatch> background;
    if (FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.PutVoid())) || !background) return {};
    const auto folderView = QueryInterfaceOrNone<IShellFolderViewDual>(background.get(), IID_IShellFolderViewDual);
    if (!folderView) return {};
    ComPtr<IDispatch> application;
    if (FAILED(folderView->get_Application(reinterpret_cast<IDispatch**>(application.PutVoid()))) || !application)
        return {};
    return QueryInterfaceOrNone<IShellDispatch2>(application.get(), IID_IShellDispatch2);
}

}  // namespace

bool StartThroughDesktopShell(const std::string& verb, const std::string& file, const std::string& folder) {
    const OwnedBstr fileText(file);
    const OwnedBstr noArguments("");
    const OwnedBstr folderText(folder);
    const OwnedBstr verbText(verb);
    if (fileText.get() == nullptr || noArguments.get() == nullptr || folderText.get() == nullptr ||
        verbText.get() == nullptr)
        return false;

    const ComPtr<IShellDispatch2> shell = DesktopShellDispatch();
    if (!shell) return false;
    VARIANT show;
    VariantInit(&show);
    show.vt = VT_I4;
    show.lVal = SW_SHOWNORMAL;
    // The shell's answer says only that it took the request, not whether the file started; the
    // request is the shell's from here, as ShellExecute's result would be ignored too.
    return SUCCEEDED(shell->ShellExecute(fileText.get(), noArguments.AsVariant(), folderText.AsVariant(),
                                         verbText.AsVariant(), show));
}

StartedBy OpenAsDesktopUser(HWND owner, const std::string& verb, const std::string& file, const std::string& folder,
                            DesktopShellStart start) {
    if (start(verb, file, folder)) return StartedBy::DesktopShell;
    // The result is not examined: whatever the shell answers, the installer ends.
    (void)ShellExecuteA(owner, verb.c_str(), file.c_str(), "", folder.c_str(), SW_SHOWNORMAL);
    return StartedBy::ThisProcess;
}

}  // namespace shell
