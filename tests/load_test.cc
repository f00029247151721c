// Many runs in a row: every output right, and nothing left behind. Each
// run reports, at its exit, the descriptors it still holds beyond the
// standard streams: there must be none.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

const std::string kalvars_program = harness::program("kalvars", KALVARS_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

#ifdef KORBO_SANITIZE
constexpr int native_rounds = 1000;
#else
constexpr int native_rounds = 10000;
#endif
// Each start of a program of another build starts its emulator too.
constexpr int foreign_rounds = 300;

int open_descriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

TEST(Load, ConversionsAndExtractionsInARow) {
    std::string dir = harness::scratch_directory();
    int descriptors = open_descriptors();
    const int rounds = harness::foreign_programs() ? foreign_rounds : native_rounds;
    harness::options how;
    how.directory = dir;
    how.terminal = false;
    // An emulator holds descriptors of its own, and the interposer that
    // reports the program's is preloaded into native programs only.
    std::string report = dir + ".open-files";
    if (!harness::foreign_programs()) {
        how.max_files = 5;  // standard streams and the two files
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, "KORBO_OPEN_FILES_REPORT=" + report);
    }
    for (int i = 0; i < rounds; ++i) {
        std::string payload = harness::random_bytes(i, 2 + i % 3000);
        payload[0] = 2;
        payload[1] = static_cast<char>(i % 2);
        harness::write_file(dir + "/world.bin", payload);
        std::string model = i % 2 ? "86" : "85";
        ASSERT_EQ(harness::run(kalvars_program, {"world.bin", model, "load"}, how).status, 0) << i;
        ASSERT_TRUE(harness::read_file(dir + "/world." + model + "s") ==
                    harness::string_file(i % 2 ? 86 : 85, "world", payload, "load "))
            << i;
        ASSERT_EQ(harness::run(dekorbo_program, {"world." + model + "s", "back.bin"}, how).status,
                  i % 2)
            << i;
        ASSERT_TRUE(harness::read_file(dir + "/back.bin") == payload) << i;
    }
    EXPECT_EQ(harness::list_directory(dir),
              (std::vector<std::string>{"back.bin", "world.85s", "world.86s", "world.bin"}));
    std::string none_left;
    for (int i = 0; i < 2 * rounds; ++i)
        none_left += "none\n";
    if (!harness::foreign_programs()) {
        EXPECT_TRUE(harness::read_file(report) == none_left);
    }
    harness::remove_tree(report);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left, not even a zombie
    harness::remove_tree(dir);
}

} // namespace
