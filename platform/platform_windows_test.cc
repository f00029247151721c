// The Windows platform layer's own rules: error numbers and path parts.
// A plain program, since no test framework is built for Windows here: it
// prints each failed check and ends with 1 when any failed.
#include <cstdio>
#include <windows.h>

#include "platform/platform.h"

namespace {

int failures = 0;

void expect(bool holds, const char* what) {
    if (!holds) {
        std::printf("FAILED: %s\n", what);
        ++failures;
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
        {ERROR_INVALID_NAME, 3},      {ERROR_ALREADY_EXISTS, 1},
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
    std::printf("%d passed, %d failed\n",
                static_cast<int>(sizeof errors / sizeof errors[0] + sizeof paths / sizeof paths[0]) -
                    failures,
                failures);
    return failures == 0 ? 0 : 1;
}
