#include "varfile/varfile.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Writes through put_byte and put_word into a scratch file and gives back
// what landed in it.
struct scratch {
    char path[32] = "/tmp/varfile-test-XXXXXX";
    platform::file f{};
};

void open_scratch(scratch* s) {
    int fd = mkstemp(s->path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(platform::create(s->path, nullptr, &s->f), platform::dos_ok);
}

std::string finish_scratch(scratch* s) {
    EXPECT_EQ(platform::close(s->f), platform::dos_ok);
    std::string bytes;
    FILE* in = std::fopen(s->path, "rb");
    for (int c; in != nullptr && (c = std::fgetc(in)) != EOF;)
        bytes.push_back(static_cast<char>(c));
    if (in != nullptr)
        std::fclose(in);
    std::remove(s->path);
    return bytes;
}

TEST(Varfile, WorkedExampleFromTheLibrarysPieces) {
    scratch s;
    open_scratch(&s);
    const varfile::model* m = varfile::find_model(85);
    ASSERT_NE(m, nullptr);
    const std::uint8_t comment[varfile::comment_size] = {};
    const std::uint8_t name[] = {5, 'w', 'o', 'r', 'l', 'd'};
    const std::uint8_t payload[] = {1, 2, 3};
    ASSERT_EQ(platform::write_block(s.f, m->header, varfile::model_header_size), 0);
    ASSERT_EQ(platform::write_block(s.f, comment, sizeof comment), 0);
    ASSERT_EQ(varfile::put_word(s.f, varfile::data_section_length(3, 5)), 0);
    ASSERT_EQ(varfile::put_word(s.f, varfile::header_length(5)), 0);
    ASSERT_EQ(varfile::put_word(s.f, varfile::data_length(3)), 0);
    ASSERT_EQ(varfile::put_byte(s.f, varfile::string_type_id), 0);
    ASSERT_EQ(platform::write_block(s.f, name, sizeof name), 0);
    ASSERT_EQ(varfile::put_word(s.f, varfile::data_length(3)), 0);
    ASSERT_EQ(varfile::put_word(s.f, varfile::string_length(3)), 0);
    ASSERT_EQ(platform::write_block(s.f, payload, sizeof payload), 0);
    std::string so_far = finish_scratch(&s);
    ASSERT_EQ(so_far.size(), 73u);
    std::uint16_t sum = varfile::checksum(
        reinterpret_cast<const std::uint8_t*>(so_far.data()) + varfile::data_section_offset,
        so_far.size() - varfile::data_section_offset);
    EXPECT_EQ(sum, 0x0255);
    const std::string tail("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00\x01\x02\x03", 20);
    EXPECT_EQ(so_far.substr(0, 11), std::string("**TI85**\x1A\x0C\x00", 11));
    EXPECT_EQ(so_far.substr(11, 42), std::string(42, '\0'));
    EXPECT_EQ(so_far.substr(53), tail);
}

TEST(Varfile, ModelTableDiffersOnlyInDigitAndTail) {
    const varfile::model* a = varfile::find_model(85);
    const varfile::model* b = varfile::find_model(86);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::string(b->extension), ".86s");
    EXPECT_EQ(std::string(a->extension), ".85s");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->header), 11),
              std::string("**TI86**\x1A\x0A\x00", 11));
    EXPECT_EQ(varfile::find_model(84), nullptr);
    EXPECT_EQ(varfile::find_model(0), nullptr);
}

TEST(Varfile, LengthFormulasAndLimit) {
    EXPECT_EQ(varfile::header_length(255), 0x0103);
    EXPECT_EQ(varfile::header_length(0), 4);
    EXPECT_EQ(varfile::data_section_length(0, 5), 15);
    EXPECT_EQ(varfile::data_section_length(65520, 5), 65535);
    EXPECT_EQ(varfile::data_length(65535), 1);  // 16-bit arithmetic wraps
    EXPECT_TRUE(varfile::fits(65520, 5));
    EXPECT_FALSE(varfile::fits(65521, 5));
    EXPECT_FALSE(varfile::fits(65536, 0));
    EXPECT_TRUE(varfile::fits(65270, 255));
    EXPECT_FALSE(varfile::fits(0, 256));
    EXPECT_EQ(varfile::largest_payload(5), 65520u);
    EXPECT_EQ(varfile::largest_payload(255), 65270u);
    EXPECT_EQ(varfile::string_length_offset(9), 68);
    EXPECT_EQ(varfile::string_length_offset(65477), 0);
    EXPECT_EQ(varfile::string_length_offset(65535), 58);
}

TEST(Varfile, ChecksumDropsCarries) {
    // The data section of the name world with 300 bytes of FF.
    std::string section("\x09\x00\x2E\x01\x0C\x05world\x2E\x01\x2C\x01", 15);
    section += std::string(300, '\xFF');
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(section.data());
    EXPECT_EQ(varfile::checksum(bytes, section.size()), 0x2DA1);
    std::string ones(65535, '\xFF');
    EXPECT_EQ(varfile::checksum(reinterpret_cast<const std::uint8_t*>(ones.data()), 65535),
              static_cast<std::uint16_t>(65535u * 255u));
    EXPECT_EQ(varfile::checksum(nullptr, 0), 0);
}

// The block sum against a plain byte loop: every length from 0 to 300,
// at every alignment the blocks can meet, from a fixed seed.
TEST(Varfile, ChecksumEqualsThePlainSum) {
    std::mt19937 generator(85);
    std::vector<std::uint8_t> bytes(300 + 16);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    for (std::size_t start = 0; start < 16; start += 5) {
        for (std::size_t count = 0; count <= 300; ++count) {
            std::uint16_t plain = 0;
            for (std::size_t i = 0; i < count; ++i)
                plain = static_cast<std::uint16_t>(plain + bytes[start + i]);
            ASSERT_EQ(varfile::checksum(bytes.data() + start, count), plain)
                << count << " bytes from " << start;
        }
    }
}

// The worked example, whole and cut inside its name.
TEST(Varfile, FieldsAreFoundAsAReaderFindsThem) {
    std::string file = std::string("**TI85**\x1A\x0C\x00", 11) + std::string(42, '\0') +
                       std::string("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00"
                                   "\x01\x02\x03\x55\x02", 22);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    varfile::field fields[varfile::field_count];
    varfile::find_fields(bytes, file.size(), fields);
    const std::size_t offsets[] = {0, 8, 11, 53, 55, 57, 59, 60, 61, 66, 68, 70, 73};
    const std::size_t sizes[] = {8, 3, 42, 2, 2, 2, 1, 1, 5, 2, 2, 3, 2};
    for (std::size_t i = 0; i < varfile::field_count; ++i) {
        EXPECT_EQ(fields[i].offset, offsets[i]) << fields[i].name;
        EXPECT_EQ(fields[i].size, sizes[i]) << fields[i].name;
        EXPECT_EQ(fields[i].present, sizes[i]) << fields[i].name;
    }
    EXPECT_EQ(varfile::field_word(bytes, fields[varfile::checksum_field]), 0x0255);

    varfile::find_fields(bytes, 63, fields);
    EXPECT_EQ(fields[varfile::name_field].present, 2u);
    EXPECT_EQ(fields[varfile::string_length_field].present, 0u);
    EXPECT_EQ(fields[varfile::payload_field].size, 0u);
}

TEST(Varfile, WordsAreLowByteFirst) {
    const std::uint8_t bytes[] = {0x03, 0x01};
    EXPECT_EQ(varfile::get_word(bytes), 0x0103);
    scratch s;
    open_scratch(&s);
    ASSERT_EQ(varfile::put_word(s.f, 0xA12D), 0);
    ASSERT_EQ(varfile::put_byte(s.f, 0x0C), 0);
    EXPECT_EQ(finish_scratch(&s), std::string("\x2D\xA1\x0C", 3));
}

} // namespace

// The link file laid out in memory is the one kalvars writes.
TEST(Varfile, BuildFileLaysOutTheWorkedExample) {
    const std::uint8_t name[] = {'w', 'o', 'r', 'l', 'd'};
    const std::uint8_t payload[] = {1, 2, 3};
    std::uint8_t out[80];
    std::size_t size = varfile::build_file(*varfile::find_model(85), name, 5, payload, 3, out);
    const std::string expected =
        std::string("**TI85**\x1A\x0C\x00", 11) + std::string(42, '\0') +
        std::string("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00\x01\x02\x03\x55\x02",
                    22);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size), expected);
}

// check_file names the first field that is wrong, in file order.
TEST(Varfile, CheckFileNamesTheWrongField) {
    const std::uint8_t name[] = {'C', 'A', 'S', 'T', 'L', 'E'};
    std::vector<std::uint8_t> payload(300, 0xFF);
    std::vector<std::uint8_t> good(varfile::fixed_size + 6 + 300);
    varfile::build_file(*varfile::find_model(86), name, 6, payload.data(), 300, good.data());
    varfile::variable found;
    ASSERT_EQ(varfile::check_file(good.data(), good.size(), &found), varfile::fault::none);
    EXPECT_EQ(found.model->number, 86u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.name), found.name_length),
              "CASTLE");
    EXPECT_EQ(found.string_length, 300u);
    EXPECT_EQ(found.string, good.data() + 6 + 65);
    struct {
        std::size_t offset;
        std::uint8_t value;
        varfile::fault expected;
    } const cases[] = {
        {2, 'X', varfile::fault::signature},
        {9, 0x0C, varfile::fault::signature_tail},
        {53, 0x00, varfile::fault::data_section_length},
        {55, 0x0B, varfile::fault::header_length},
        {57, 0x00, varfile::fault::data_length},
        {59, 0x0B, varfile::fault::type_id},
        {67, 0x00, varfile::fault::data_length_repeat},
        {100, 0x00, varfile::fault::checksum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> bad = good;
        bad[c.offset] = c.value;
        EXPECT_EQ(varfile::check_file(bad.data(), bad.size(), &found), c.expected);
    }
    // A name of 9 bytes and an empty one, with every length word right.
    for (std::uint8_t n : {9, 0}) {
        std::vector<std::uint8_t> file(varfile::fixed_size + n + 3);
        const std::uint8_t long_name[] = "ABCDEFGHI";
        varfile::build_file(*varfile::find_model(85), long_name, n, payload.data(), 3,
                            file.data());
        EXPECT_EQ(varfile::check_file(file.data(), file.size(), &found),
                  varfile::fault::name_length);
    }
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(varfile::check_file(longer.data(), longer.size(), &found),
              varfile::fault::string_length);
    EXPECT_EQ(varfile::check_file(good.data(), 66, &found), varfile::fault::size);
    std::vector<std::uint8_t> bad_sum = good;
    bad_sum.back() ^= 1;
    EXPECT_EQ(varfile::check_file(bad_sum.data(), bad_sum.size(), &found),
              varfile::fault::checksum);
    EXPECT_EQ(found.stored_checksum ^ found.computed_checksum, 0x0100);
}

// A name over 255 bytes is cut at a character's boundary.
TEST(Varfile, LongNamesAreCutBetweenCharacters) {
    const std::string zhe = "\xD0\xB6";  // one character, two bytes in UTF-8
    std::string name;
    for (int i = 0; i < 128; ++i)
        name += zhe;
    EXPECT_EQ(varfile::name_length_within(name.data(), name.size()), 254u);
    std::string ascii(300, 'a');
    EXPECT_EQ(varfile::name_length_within(ascii.data(), ascii.size()), 255u);
    EXPECT_EQ(varfile::name_length_within(ascii.data(), 255), 255u);
    EXPECT_EQ(varfile::name_length_within(name.data(), 10), 10u);
    // A three-byte euro sign over bytes 253 to 255 goes whole.
    std::string euro_at_end = std::string(253, 'x') + "\xE2\x82\xAC" + "yy";
    EXPECT_EQ(varfile::name_length_within(euro_at_end.data(), euro_at_end.size()), 253u);
}
