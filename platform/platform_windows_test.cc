// The Windows platform layer's own rules: error numbers, path parts, and
// writers of one file taking turns.
// A plain program, since no test framework is built for Windows here: it
// prints each failed check and ends with 1 when any failed.
#include <cstdio>
#include <initializer_list>
#include <windows.h>

#include "platform/platform.h"

namespace {

int checks = 0;
int failures = 0;

struct second_writer {
    const char* path;
    volatile LONG opened;
};

void expect(bool holds, const char* what) {
    ++checks;
    if (!holds) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// The second writer of one file, on a thread of its own.
DWORD WINAPI open_second_writer(void* argument) {
    auto* state = static_cast<second_writer*>(argument);
    platform::file f;
    if (platform::open_read_write(state->path, &f) == platform::dos_ok) {
        InterlockedExchange(&state->opened, 1);
        platform::close(f);
    }
    return 0;
}

// Two writers of one file take turns: the second open waits until the
// first writer, which made the file or emptied it, has closed it.
void writers_take_turns(const char* path) {
    for (const char* how : {"made", "emptied"}) {
        platform::file first;
        expect(platform::create(path, nullptr, &first) == platform::dos_ok, how);
        second_writer state = {path, 0};
        HANDLE thread = CreateThread(nullptr, 0, open_second_writer, &state, 0, nullptr);
        Sleep(300);
        expect(InterlockedCompareExchange(&state.opened, 0, 0) == 0,
               "a second writer waits while the first holds the file");
        platform::close(first);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        expect(state.opened == 1, "and opens it once the first has closed it");
    }
}

} // namespace

int main() {
    struct {
        int code;
        int dos;
    } const errors[] = {
        {ERROR_FILE_NOT_FOUND, 2},    {ERROR_PATH_NOT_FOUND, 3},  {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},     {ERROR_INVALID_HANDLE, 6},  {ERROR_SHARING_VIOLATION, 32},
        {ERROR_WRITE_PROTECT, 150},   {ERROR_NOT_READY, 152},     {ERROR_GEN_FAILURE, 162},
        {ERROR_HANDLE_DISK_FULL, 101}, {ERROR_DISK_FULL, 101},    {ERROR_NOT_ENOUGH_MEMORY, 203},
        {ERROR_INVALID_NAME, 3},      {ERROR_ALREADY_EXISTS, 1},   {ERROR_DIRECTORY, 3},
        {ERROR_FILENAME_EXCED_RANGE, 3}, {ERROR_OUTOFMEMORY, 203},
    };
    for (const auto& e : errors) {
        char what[64];
        std::snprintf(what, sizeof what, "Win32 error %d is DOS %d", e.code, e.dos);
        expect(platform::dos_error_from_system(e.code) == e.dos, what);
    }
    struct {
        const char* path;
        std::size_t length;
    } const paths[] = {
        {"C:\\GAMES\\WORLD.BIN", 9}, {"C:WORLD.BIN", 2}, {"sub/castle.bin", 4},
        {"sub\\castle.bin", 4},      {"world.bin", 0},   {"\\\\server\\share\\w.bin", 15},
        {"", 0},
    };
    for (const auto& p : paths)
        expect(platform::directory_part_length(p.path) == p.length, p.path);
    // ends_by looks one byte past the offset, without moving the position.
    char path[MAX_PATH];
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "kor", 0, path);
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, "0123456789", 10, &written, nullptr);
    CloseHandle(h);
    platform::file f;
    bool ends_at_9 = true, ends_at_10 = false;
    char first = 0;
    std::size_t got = 0;
    expect(platform::open_read(path, &f) == platform::dos_ok, "open the 10-byte file");
    expect(platform::ends_by(f, 9, &ends_at_9) == platform::dos_ok && !ends_at_9,
           "a 10-byte file does not end by offset 9");
    expect(platform::ends_by(f, 10, &ends_at_10) == platform::dos_ok && ends_at_10,
           "a 10-byte file ends by offset 10");
    expect(platform::read_block(f, &first, 1, &got) == platform::dos_ok && first == '0',
           "ends_by leaves the position where it was");
    platform::close(f);
    writers_take_turns(path);
    DeleteFileA(path);
    expect(!platform::same_file({1, 7}, {2, 7}), "same_file compares the volume too");
    std::printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
