// Holds a file open the way a running program or a scanner holds a file: reading, sharing reading
// only (no writing, no deletion, so no move over it either), until a release file appears.
//
//   holder FILE RELEASE            prints "held" once FILE is open, lets go when RELEASE exists
//   holder --appear FILE RELEASE   the same for a file the installer has yet to write: prints
//                                  "waiting", waits for FILE to appear and opens it as soon as
//                                  its writer lets it
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

HANDLE Open(const char* path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const bool appear = argc == 4 && std::strcmp(argv[1], "--appear") == 0;
    if (argc != 3 && !appear) return 64;
    const char* path = argv[appear ? 2 : 1];
    const char* release = argv[appear ? 3 : 2];
    HANDLE file = Open(path);
    if (appear) {
        std::printf("waiting\n");
        std::fflush(stdout);
    }
    // While the file is missing or its writer holds it without read sharing, tried again at once:
    // the installer renames a file a few milliseconds after it is written.
    while (appear && file == INVALID_HANDLE_VALUE && GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES) {
        Sleep(0);
        file = Open(path);
    }
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open: %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    CloseHandle(file);
    std::printf("released\n");
    return 0;
}
