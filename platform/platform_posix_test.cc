// The POSIX platform layer's own rules: errno as DOS numbers, a file's
// end and identity, and the parts of a path.
#include "platform/platform.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <unistd.h>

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

// ends_by looks one byte past the offset, without moving the position.
TEST(PlatformPosix, EndsByAndSameFile) {
    char path[] = "/tmp/platform-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    ::close(fd);
    platform::file f;
    ASSERT_EQ(platform::open_read(path, &f), platform::dos_ok);
    bool ends = true;
    EXPECT_EQ(platform::ends_by(f, 9, &ends), platform::dos_ok);
    EXPECT_FALSE(ends);
    EXPECT_EQ(platform::ends_by(f, 10, &ends), platform::dos_ok);
    EXPECT_TRUE(ends);
    char first;
    std::size_t got = 0;
    EXPECT_EQ(platform::read_block(f, &first, 1, &got), platform::dos_ok);
    EXPECT_EQ(first, '0');
    EXPECT_EQ(platform::close(f), platform::dos_ok);
    std::remove(path);
    // The device counts as well as the index.
    EXPECT_TRUE(platform::same_file({1, 7}, {1, 7}));
    EXPECT_FALSE(platform::same_file({1, 7}, {2, 7}));
    EXPECT_FALSE(platform::same_file({1, 7}, {1, 8}));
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
