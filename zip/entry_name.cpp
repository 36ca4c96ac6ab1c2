#include "zip/entry_name.h"

#include "platform/files.h"

namespace zip {

bool IsUnsafeEntryName(const std::string& name) {
    if (!name.empty() && name.front() == '\\') return true;
    if (name.find(':') != std::string::npos) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('\\', start);
        const std::string_view component(name.data() + start, (end == std::string::npos ? name.size() : end) - start);
        if (component == ".." || platform::IsDeviceName(component)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

}  // namespace zip
