#include "app/run_lock.h"

#include <sddl.h>

#include "platform/product.h"
#include "platform/win32/run_time_imports.h"

namespace app {
namespace {

using platform::win32::RunTimeFunction;
using platform::win32::RunTimeImport;

constexpr wchar_t BoundaryName[] = L"" BRUNELAQUE_PRODUCT_NAME;
constexpr wchar_t NamespaceAlias[] = L"" BRUNELAQUE_PRODUCT_NAME;
constexpr wchar_t MutexInNamespace[] = L"" BRUNELAQUE_PRODUCT_NAME "\\InstallOrRemoval";
constexpr wchar_t MachineWideMutex[] = L"Global\\" BRUNELAQUE_PRODUCT_NAME ".InstallOrRemoval";
// Who may open the namespace or make objects in it: Administrators and SYSTEM, nothing inherited.
constexpr wchar_t NamespaceAccess[] = L"D:P(A;;GA;;;BA)(A;;GA;;;SY)";
// A namespace closed by the run that made it, between this run's failed creation and its open,
// is made again; a few rounds, since each needs another run to come and go meanwhile.
constexpr int NamespaceAttempts = 4;

// The private namespace functions (kernel32, Windows Vista and later), looked up at run time.
struct NamespaceFunctions {
    decltype(&CreateBoundaryDescriptorW) createBoundary =
        RunTimeFunction<decltype(&CreateBoundaryDescriptorW)>(RunTimeImport::CreateBoundaryDescriptorW);
    decltype(&AddSIDToBoundaryDescriptor) addSid =
        RunTimeFunction<decltype(&AddSIDToBoundaryDescriptor)>(RunTimeImport::AddSIDToBoundaryDescriptor);
    decltype(&DeleteBoundaryDescriptor) deleteBoundary =
        RunTimeFunction<decltype(&DeleteBoundaryDescriptor)>(RunTimeImport::DeleteBoundaryDescriptor);
    decltype(&CreatePrivateNamespaceW) create =
        RunTimeFunction<decltype(&CreatePrivateNamespaceW)>(RunTimeImport::CreatePrivateNamespaceW);
    decltype(&OpenPrivateNamespaceW) open =
        RunTimeFunction<decltype(&OpenPrivateNamespaceW)>(RunTimeImport::OpenPrivateNamespaceW);
    decltype(&ClosePrivateNamespace) close =
        RunTimeFunction<decltype(&ClosePrivateNamespace)>(RunTimeImport::ClosePrivateNamespace);

    bool Offered() const { return createBoundary && addSid && deleteBoundary && create && open && close; }
};

const NamespaceFunctions& Functions() {
    static const NamespaceFunctions functions;
    return functions;
}

// The boundary descriptor naming the Administrators group; null when it cannot be made.
HANDLE AdministratorsBoundary() {
    const NamespaceFunctions& f = Functions();
    if (!f.Offered()) return nullptr;
    HANDLE boundary = f.createBoundary(BoundaryName, 0);
    if (boundary == nullptr) return nullptr;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(administrators);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) ||
        !f.addSid(&boundary, administrators)) {
        f.deleteBoundary(boundary);
        return nullptr;
    }
    return boundary;
}

// The namespace, made by this run or opened where another run made it; null when neither works.
HANDLE OpenRunNamespace(HANDLE boundary) {
    const NamespaceFunctions& f = Functions();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(NamespaceAccess, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
    HANDLE opened = nullptr;
    for (int attempt = 0; attempt < NamespaceAttempts && opened == nullptr; ++attempt) {
        opened = f.create(&attributes, boundary, NamespaceAlias);
        if (opened != nullptr || GetLastError() != ERROR_ALREADY_EXISTS) break;
        opened = f.open(boundary, NamespaceAlias);
    }
    LocalFree(descriptor);
    return opened;
}

}  // namespace

RunLock::RunLock() {
    boundary_ = AdministratorsBoundary();
    if (boundary_ != nullptr) namespace_ = OpenRunNamespace(boundary_);
    mutex_ = CreateMutexW(nullptr, FALSE, namespace_ != nullptr ? MutexInNamespace : MachineWideMutex);
    if (mutex_ == nullptr) return;
    const DWORD waited = WaitForSingleObject(mutex_, 0);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

RunLock::~RunLock() {
    if (mutex_ != nullptr) {
        if (held_) ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    // Closed, not destroyed: another run may still have the namespace open; it goes with the last handle.
    if (namespace_ != nullptr) Functions().close(namespace_, 0);
    if (boundary_ != nullptr) Functions().deleteBoundary(boundary_);
}

}  // namespace app
