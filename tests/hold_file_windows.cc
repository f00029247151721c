// A Windows program that holds a file the way a backup, sync or indexing
// tool may: open, sharing it for writing only, so that nobody can open it
// for reading meanwhile. hold_file PATH MARK MILLISECONDS opens PATH,
// creates the file MARK to say so, holds PATH that long, and closes it.
#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("hold_file: cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    HANDLE mark = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
    Sleep(static_cast<DWORD>(std::atoi(argv[3])));
    CloseHandle(held);
    std::printf("hold_file: released %s\n", argv[1]);
    return 0;
}
