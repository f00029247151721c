#include "platform/platform.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(PlatformPosix, ErrnoBecomesTheDosNumber) {
    struct {
        int code;
        int dos;
    } const cases[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},
        {EPERM, 5},   {EISDIR, 5},  {EBADF, 6},  {ENOSPC, 101}, {EDQUOT, 101},
        {EFBIG, 101}, {EROFS, 150}, {EIO, 162},  {ENOMEM, 203}, {EINVAL, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dos_error_from_system(c.code), c.dos) << "errno " << c.code;
}

TEST(PlatformPosix, DirectoryPartEndsAtTheLastSlash) {
    struct {
        const char* path;
        std::size_t length;
    } const cases[] = {
        {"world.bin", 0},      {"sub/castle.bin", 4}, {"./world.bin", 2},
        {"../world.bin", 3},   {"/a/b/c", 5},         {"C:\\GAMES\\WORLD.BIN", 0},
        {"dir/", 4},           {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::directory_part_length(c.path), c.length) << c.path;
}

} // namespace
