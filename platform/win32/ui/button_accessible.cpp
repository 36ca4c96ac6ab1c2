#include "platform/win32/ui/button_accessible.h"

#include <oleacc.h>

#include <memory>
#include <string>

#include "platform/win32/run_time_imports.h"
#include "platform/win32/system_library.h"

namespace ui {
namespace {

// The default action's name, as a French system names a button's.
constexpr wchar_t PressActionName[] = L"Appuyer";

using LresultFromObjectFunction = LRESULT(WINAPI*)(REFIID, WPARAM, LPUNKNOWN);
using CreateStdAccessibleObjectFunction = HRESULT(WINAPI*)(HWND, LONG, REFIID, void**);

// Either pointer stays null when the DLL or that one export is absent, so each user tests the
// pointer it is about to call.
struct Oleacc {
    LresultFromObjectFunction lresultFromObject = nullptr;
    CreateStdAccessibleObjectFunction createStdAccessibleObject = nullptr;
};

// Looked up at an accessibility tool's first request; oleacc.dll is not a KnownDLL, so it comes
// from the system folder only (the start-up preload has usually mapped it already).
const Oleacc& LoadOleacc() {
    static const Oleacc oleacc = [] {
        Oleacc loaded;
        const HMODULE module = platform::LoadSystemLibrary("oleacc.dll");
        if (module == nullptr) return loaded;
        loaded.lresultFromObject = platform::win32::RunTimeFunction<LresultFromObjectFunction>(
            module, platform::win32::RunTimeImport::LresultFromObject);
        loaded.createStdAccessibleObject = platform::win32::RunTimeFunction<CreateStdAccessibleObjectFunction>(
            module, platform::win32::RunTimeImport::CreateStdAccessibleObject);
        return loaded;
    }();
    return oleacc;
}

// With no child elements, CHILDID_SELF in a VT_I4 is the one identifier accepted. Child 1 or a
// VT_EMPTY variant is refused.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// Treats out as uninitialised memory: VariantInit releases nothing, so a variant that already owns
// a string or object must not be passed.
void SetLong(VARIANT* out, LONG value) {
    VariantInit(out);
    out->vt = VT_I4;
    out->lVal = value;
}

// The object knows its button only by its window: it may outlive the button (a client can keep
// it), and then every question about the button fails as disconnected.
class ButtonAccessible final : public IAccessible {
public:
    explicit ButtonAccessible(HWND button) : button_(button) {}

    // IUnknown. The reference count owns the object: the last Release destroys it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        // All three interfaces lie on one inheritance chain, so the same pointer answers for each
        // of them.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            // This reference belongs to the caller, who must Release it.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, so the count stays right even when references are taken and dropped on
    // different threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const auto left = static_cast<ULONG>(InterlockedDecrement(&references_));
        // The temporary owner deletes the object at the end of this statement. The return below
        // uses a local copy of the count because the members are gone by then.
        if (left == 0) std::unique_ptr<ButtonAccessible> last(this);
        return left;
    }

    // IDispatch: no type information; clients call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        if (!IsWindow(button_)) return RPC_E_DISCONNECTED;
        const Oleacc& oleacc = LoadOleacc();
        if (oleacc.createStdAccessibleObject == nullptr) return S_FALSE;
        // The button's window object, whose client area this object is.
        return oleacc.createStdAccessibleObject(button_, OBJID_WINDOW, IID_IDispatch, reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT, IDispatch** child) override {
        if (child == nullptr) return E_POINTER;
        *child = nullptr;
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (name == nullptr) return E_POINTER;
        *name = nullptr;
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!IsWindow(button_)) return RPC_E_DISCONNECTED;
        wchar_t caption[256] = {};
        GetWindowTextW(button_, caption, static_cast<int>(std::size(caption)));
        *name = SysAllocString(caption);
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return NoText(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override { return NoText(child, text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (role == nullptr) return E_POINTER;
        VariantInit(role);
        if (!IsSelf(child)) return E_INVALIDARG;
        SetLong(role, ROLE_SYSTEM_PUSHBUTTON);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (state == nullptr) return E_POINTER;
        VariantInit(state);
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!IsWindow(button_)) return RPC_E_DISCONNECTED;
        LONG flags = STATE_SYSTEM_FOCUSABLE;
        if (!IsWindowEnabled(button_)) flags |= STATE_SYSTEM_UNAVAILABLE;
        if (!IsWindowVisible(button_)) flags |= STATE_SYSTEM_INVISIBLE;
        if (GetFocus() == button_) flags |= STATE_SYSTEM_FOCUSED;
        SetLong(state, flags);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return NoText(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) override {
        if (file != nullptr) *file = nullptr;
        if (topic != nullptr) *topic = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override {
        return NoText(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (focus == nullptr) return E_POINTER;
        VariantInit(focus);
        if (GetFocus() != button_) return S_FALSE;
        SetLong(focus, CHILDID_SELF);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection == nullptr) return E_POINTER;
        VariantInit(selection);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (action == nullptr) return E_POINTER;
        *action = nullptr;
        if (!IsSelf(child)) return E_INVALIDARG;
        *action = SysAllocString(PressActionName);
        return *action != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
        if (!IsSelf(child)) return E_INVALIDARG;
        if (flags != SELFLAG_TAKEFOCUS) return DISP_E_MEMBERNOTFOUND;
        if (!IsWindowEnabled(button_)) return E_FAIL;
        SetFocus(button_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
        if (!IsSelf(child)) return E_INVALIDARG;
        RECT rect;
        if (!GetWindowRect(button_, &rect)) return RPC_E_DISCONNECTED;
        *left = rect.left;
        *top = rect.top;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG, VARIANT, VARIANT* end) override {
        if (end == nullptr) return E_POINTER;
        VariantInit(end);
        return S_FALSE;  // no children, and siblings are the window object's to tell
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* hit) override {
        if (hit == nullptr) return E_POINTER;
        VariantInit(hit);
        RECT rect;
        if (!GetWindowRect(button_, &rect)) return RPC_E_DISCONNECTED;
        const POINT at{x, y};
        if (!PtInRect(&rect, at)) return S_FALSE;
        SetLong(hit, CHILDID_SELF);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (!IsSelf(child)) return E_INVALIDARG;
        if (!IsWindow(button_)) return RPC_E_DISCONNECTED;
        if (!IsWindowEnabled(button_)) return E_FAIL;
        // Posted: the press may end the program, which must not happen inside a client's call.
        return PostMessageW(button_, WM_PRESS_BUTTON, 0, 0) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    // Shared answer of the text properties a button lacks: a null string with S_FALSE for the
    // button itself, an error for any other child.
    static HRESULT NoText(const VARIANT& child, BSTR* text) {
        if (text == nullptr) return E_POINTER;
        *text = nullptr;
        return IsSelf(child) ? S_FALSE : E_INVALIDARG;
    }

    // Starts at 1 for the creator, which AccessibleButtonResult gives back after marshalling.
    LONG references_ = 1;
    HWND button_;
};

}  // namespace

// flags is the wParam of WM_GETOBJECT and must reach LresultFromObject unchanged, as the
// marshalling depends on it.
LRESULT AccessibleButtonResult(HWND button, WPARAM flags) {
    const Oleacc& oleacc = LoadOleacc();
    if (oleacc.lresultFromObject == nullptr) return 0;
    // From here COM's reference counting owns the object; the marshalled result holds its own.
    IAccessible* object = std::make_unique<ButtonAccessible>(button).release();
    const LRESULT result = oleacc.lresultFromObject(__uuidof(IAccessible), flags, object);
    // Drops the creator's reference. If marshalling failed and took none of its own, this destroys
    // the object.
    object->Release();
    // A negative result is a failure HRESULT. It becomes 0 so that the window procedure, which
    // tests for nonzero, goes on to the default handling.
    return result < 0 ? 0 : result;
}

}  // namespace ui
