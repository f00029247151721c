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

std::string fields_of(const std::string& bytes, int expected_status = 0) {
    const std::string path = harness::process_scratch_directory() + "/view";
    harness::write_file(path, bytes);
    char name[] = "fields";
    std::string argument = path;
    char* argv[] = {name, argument.data(), nullptr};
    testing::internal::CaptureStdout();
    int status = fields_main(2, argv);
    std::string lines = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, expected_status);
    return lines;
}

// The first line of that field, without its seventh part, the variable's
// number.
std::string line_of(const std::string& lines, const std::string& field) {
    std::size_t at = lines.find(field + "\t");
    if (at == std::string::npos)
        return "";
    std::string line = lines.substr(at, lines.find('\n', at) - at);
    return line.substr(0, line.rfind('\t'));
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

// A header_length that wraps puts the fields behind the header where a
// reader finds them, modulo 65,536.
TEST(Fields, AWrappedHeaderLengthShowsTheFieldsWhereAReaderFindsThem) {
    std::string wrapped(80, '\0');
    wrapped[55] = static_cast<char>(65487 & 0xFF);
    wrapped[56] = static_cast<char>(65487 >> 8);
    wrapped.replace(10, 5, "\x03\x00\x02\x00\x07", 5);
    std::string lines = fields_of(wrapped);
    EXPECT_EQ(line_of(lines, "data_length_repeat").substr(0, 23), "data_length_repeat\t8\t2\t");
    EXPECT_EQ(line_of(lines, "string_length"),
              "string_length\t10\t2\t03 00\tL = 3, the string's length\tok");
    EXPECT_EQ(line_of(lines, "payload"), "payload\t12\t3\t02 00 07\t3 bytes of the string\tok");
}

// The hex column shows 16 bytes at the most, then an ellipsis; text
// shows a byte that does not print (0x7F) as a dot.
TEST(Fields, HexColumnAndText) {
    std::string lines = fields_of(harness::string_file(85, "ABCDEFGHIJKLMNOP", "\x02\x01",
                                                       "Castle of the north, far away"));
    std::string comment = line_of(lines, "comment");
    EXPECT_EQ(comment.substr(0, comment.find('\t', 16)),
              "comment\t11\t42\t43 61 73 74 6C 65 20 6F 66 20 74 68 65 20 6E 6F \xE2\x80\xA6");
    EXPECT_EQ(line_of(lines, "name"),
              "name\t61\t16\t41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50\t\"ABCDEFGHIJKLMNOP\", "
              "16 bytes: the calculator takes names of 1 to 8 bytes, so its link software will "
              "refuse this file\twarning");
    std::string odd = fields_of(harness::string_file(85, "a\x7F" "b", "\x02\x01", ""));
    EXPECT_EQ(line_of(odd, "name"), "name\t61\t3\t61 7F 62\t\"a.b\", 3 bytes\tok");
    // Non-ASCII bytes: the UTF-8 text they encode, or \xNN.
    std::string utf8 = fields_of(harness::string_file(85, "caf\xC3\xA9\xFF", "\x02\x01", ""));
    EXPECT_EQ(line_of(utf8, "name"),
              "name\t61\t6\t63 61 66 C3 A9 FF\t\"caf\xC3\xA9\\xFF\", 6 bytes\tok");
}

// The checksum word at offset 55 sums nothing; a file of 56 bytes has no
// data section.
TEST(Fields, TheSmallestDataSections) {
    std::string at_55(57, '\0');
    at_55[55] = static_cast<char>(65530 & 0xFF);  // string_length at 53, L = 0
    at_55[56] = static_cast<char>(65530 >> 8);
    EXPECT_EQ(line_of(fields_of(at_55), "checksum"),
              "checksum\t55\t2\tFA FF\tstored 65530 (0xFFFA), computed 0 (0x0000): they "
              "differ\terror");
    std::string small(56, '\0');
    small[53] = 9;
    EXPECT_EQ(line_of(fields_of(small), "data_section_length"),
              "data_section_length\t53\t2\t09 00\tbytes from offset 55 to the checksum: 9 "
              "(0x0009), but the file implies 0 (0x0000)\twarning");
}

// The field's TI-86 layout shows its padded name and header_length 12 as
// right; a group shows every variable's fields, numbered.
TEST(Fields, TheTi86LayoutAndGroups) {
    std::string padded = fields_of(harness::link_file(
        86, {{"castle", 0x0C, harness::string_data("abc")}}, true));
    EXPECT_EQ(line_of(padded, "header_length"),
              "header_length\t55\t2\t0C 00\tbytes of the variable header, the name padded to 8: "
              "12 (0x000C)\tok");
    EXPECT_EQ(line_of(padded, "name_padding"),
              "name_padding\t67\t2\t20 20\tblanks that pad the name to 8 bytes, as the TI-86's "
              "own files have it\tok");
    EXPECT_EQ(padded.find("warning"), std::string::npos) << padded;
    EXPECT_EQ(padded.find("error"), std::string::npos) << padded;

    std::string group = fields_of(harness::link_file(
        85, {{"KORBO", 0x12, harness::string_data(std::string(40, 'p'))},
             {"x", 0x00, std::string(10, '\x01')},
             {"castle", 0x0C, harness::string_data("abc")}},
        false));
    EXPECT_EQ(group.find("warning"), std::string::npos) << group;
    EXPECT_EQ(group.find("error"), std::string::npos) << group;
    EXPECT_NE(group.find("type_id\t59\t1\t12\ta program\tok\t1\n"), std::string::npos) << group;
    EXPECT_NE(group.find("\ta real number\tok\t2\n"), std::string::npos) << group;
    EXPECT_NE(group.find("data\t"), std::string::npos);
    EXPECT_NE(group.find("\"castle\", 6 bytes\tok\t3\n"), std::string::npos) << group;
    EXPECT_NE(group.find("they agree\tok\t\n"), std::string::npos) << group;
}

// A data section larger than its word can say (the word kept modulo
// 65,536) is warned of, not called wrong; the checksum lies behind the
// variable all the same.
TEST(Fields, ADataSectionLargerThanItsWord) {
    std::string lines = fields_of(harness::string_file(86, "CASTLE12", std::string(65533, 'c'), ""));
    EXPECT_NE(line_of(lines, "data_section_length").find("65551 (0x1000F) modulo 65,536"),
              std::string::npos);
    EXPECT_NE(line_of(lines, "data_section_length").find("\twarning"), std::string::npos);
    EXPECT_NE(line_of(lines, "checksum").find("they agree\tok"), std::string::npos);
    EXPECT_EQ(lines.find("error"), std::string::npos);
}

// The largest file that could be a link file is viewed; one byte more is
// no link file.
TEST(Fields, TheLargestLinkFile) {
    std::string largest = harness::string_file(86, std::string(255, 'n'), std::string(65525 - 255, 'w'), "");
    largest.resize(65857, 'z');
    EXPECT_NE(fields_of(largest).find("signature\t0\t8\t"), std::string::npos);
    largest += 'z';
    EXPECT_EQ(fields_of(largest, 1), "");
}

} // namespace
