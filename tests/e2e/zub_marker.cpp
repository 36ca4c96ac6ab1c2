// Stands in for the host program "zub.exe" in the end-to-end test: leaves a marker file that
// records the folder it was started in, then ends.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    if (FILE* marker = std::fopen("C:\\zub-started.txt", "w")) {
        std::fprintf(marker, "%s\n", folder);
        std::fclose(marker);
    }
    return 0;
}
