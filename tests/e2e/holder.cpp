// Holds a file open the way a running program holds its own files: reading, sharing reading
// only (no writing, no deletion, so no move over it either), until a release file appears.
//
//   holder FILE RELEASE     prints "held" once FILE is open, lets go when RELEASE exists
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot open: %lu\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    CloseHandle(file);
    std::printf("released\n");
    return 0;
}
