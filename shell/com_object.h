// COM interfaces held by small owners: every interface obtained here is released by its owner on
// every path, including the one an exception takes.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

#include "shell/com_errors.h"

namespace shell {

template <typename Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // For the out-parameter of CoCreateInstance and QueryInterface; releases what was held.
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }

    void Reset() {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }

private:
    Interface* pointer_ = nullptr;
};

// Creates an object without aggregation and returns its IUnknown; raises OleError on failure.
inline ComPtr<IUnknown> CreateComObject(REFCLSID classId, DWORD context) {
    ComPtr<IUnknown> object;
    const HRESULT result = CoCreateInstance(classId, nullptr, context, IID_IUnknown, object.PutVoid());
    if (FAILED(result)) throw OleError(result);
    return object;
}

// Asks `object` for the interface `interfaceId`; raises InterfaceCastError when it lacks it.
template <typename Interface>
ComPtr<Interface> QueryInterfaceOrRaise(IUnknown* object, REFIID interfaceId) {
    ComPtr<Interface> result;
    if (FAILED(object->QueryInterface(interfaceId, result.PutVoid()))) throw InterfaceCastError();
    return result;
}

}  // namespace shell
