// The field view on link files whole, damaged and cut short: every line
// as the page shows it, and no read outside the file (the suite also runs
// under AddressSanitizer).
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tests/harness.h"

int fields_main(int argc, char** argv);

namespace {

std::string fields_of(const std::string& bytes) {
    const std::string path = harness::process_scratch_directory() + "/view";
    harness::write_file(path, bytes);
    char name[] = "fields";
    std::string argument = path;
    char* argv[] = {name, argument.data(), nullptr};
    testing::internal::CaptureStdout();
    int status = fields_main(2, argv);
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    return lines;
}

std::string line_of(const std::string& lines, const std::string& field) {
    std::size_t at = lines.find(field + "\t");
    return at == std::string::npos ? "" : lines.substr(at, lines.find('\n', at) - at);
}

TEST(Fields, EveryFieldOfAFileThatKalvarsWrites) {
    std::string lines = fields_of(harness::string_file(85, "world", "\x01\x02\x03", "My level"));
    EXPECT_EQ(line_of(lines, "signature"), "signature\t0\t8\t2A 2A 54 49 38 35 2A 2A\tTI-85 (.85s)\tok");
    EXPECT_EQ(line_of(lines, "name"), "name\t61\t5\t77 6F 72 6C 64\t\"world\", 5 bytes\tok");
    EXPECT_EQ(line_of(lines, "checksum"),
              "checksum\t73\t2\t55 02\tstored 597 (0x0255), computed 597 (0x0255): they agree\tok");
    EXPECT_EQ(lines.find("warning"), std::string::npos);
    EXPECT_EQ(lines.find("error"), std::string::npos);
}

TEST(Fields, DamageIsShownWhereItLies) {
    std::string file = harness::string_file(86, "castle_of_the_north", "\x02\x01", "");
    file.back() ^= 0x40;
    file[57] = 9;  // data_length
    std::string lines = fields_of(file);
    EXPECT_NE(line_of(lines, "checksum").find("they differ\terror"), std::string::npos);
    EXPECT_NE(line_of(lines, "name").find("will refuse this file\twarning"), std::string::npos);
    EXPECT_NE(line_of(lines, "data_length").find("implies 4 (0x0004)\twarning"), std::string::npos);
}

// Files no converter wrote: empty, cut inside the header, and one whose
// header_length wraps the string to offset 10, before the data section.
TEST(Fields, FilesCutShortOrWrappedStayInsideTheirBytes) {
    std::string wrapped(80, '\0');
    wrapped[55] = static_cast<char>(65487 & 0xFF);
    wrapped[56] = static_cast<char>(65487 >> 8);
    wrapped[10] = 3;
    const std::string files[] = {"", std::string(56, 'x'), wrapped,
                                 harness::string_file(85, "w", "abc", "").substr(0, 64)};
    for (const std::string& file : files) {
        SCOPED_TRACE(file.size());
        std::string lines = fields_of(file);
        EXPECT_NE(line_of(lines, "checksum").find("\terror"), std::string::npos) << lines;
    }
}

} // namespace
