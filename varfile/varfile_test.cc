// The file format as data: the worked example laid out from the
// library's pieces, the models, the length formulas and the checksum, the
// field walk, the whole-file check with every fault it names, and the
// types with their extensions.
#include "varfile/varfile.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string word_of(std::uint16_t value) {
    std::uint8_t bytes[varfile::word_size];
    varfile::set_word(bytes, value);
    return std::string(reinterpret_cast<const char*>(bytes), varfile::word_size);
}

const std::uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The worked example, laid out from the library's formulas and tables.
TEST(Varfile, WorkedExampleFromTheLibrarysPieces) {
    const varfile::model_traits* m = varfile::find_model(85);
    ASSERT_NE(m, nullptr);
    std::string file(reinterpret_cast<const char*>(m->header), varfile::model_header_size);
    file += std::string(varfile::comment_size, '\0');
    file += word_of(varfile::data_section_length(3, 5)) + word_of(varfile::header_length(5)) +
            word_of(varfile::data_length(3)) + static_cast<char>(varfile::string_type_id) +
            "\x05world" + word_of(varfile::data_length(3)) + word_of(varfile::string_length(3)) +
            "\x01\x02\x03";
    ASSERT_EQ(file.size(), 73u);
    std::uint16_t sum = varfile::checksum(bytes_of(file) + varfile::data_section_offset,
                                          file.size() - varfile::data_section_offset);
    EXPECT_EQ(sum, 0x0255);
    const std::string tail("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00\x01\x02\x03", 20);
    EXPECT_EQ(file.substr(0, 11), std::string("**TI85**\x1A\x0C\x00", 11));
    EXPECT_EQ(file.substr(53), tail);
}

TEST(Varfile, ModelTableDiffersOnlyInDigitAndTail) {
    const varfile::model_traits* a = varfile::find_model(85);
    const varfile::model_traits* b = varfile::find_model(86);
    ASSERT_TRUE(a && b);
    // Every model is found again by its number, its signature and the id
    // its calculators speak with.
    for (varfile::model m : varfile::models) {
        const varfile::model_traits& t = varfile::traits_of(m);
        EXPECT_EQ(t.id, m);
        EXPECT_EQ(varfile::find_model(t.number), &t);
        EXPECT_EQ(varfile::model_of_signature(t.header), &t);
        EXPECT_EQ(varfile::model_of_calculator_id(t.calculator_id), &t);
    }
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
    varfile::field fields[varfile::single_variable_fields];
    std::size_t count = varfile::find_fields(bytes_of(file), file.size(), fields,
                                             varfile::single_variable_fields);
    const std::size_t offsets[] = {0, 8, 11, 53, 55, 57, 59, 60, 61, 66, 68, 70, 73};
    const std::size_t sizes[] = {8, 3, 42, 2, 2, 2, 1, 1, 5, 2, 2, 3, 2};
    ASSERT_EQ(count, 13u);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(fields[i].offset, offsets[i]) << fields[i].name;
        EXPECT_EQ(fields[i].size, sizes[i]) << fields[i].name;
        EXPECT_EQ(fields[i].present, sizes[i]) << fields[i].name;
    }
    EXPECT_EQ(varfile::field_word(bytes_of(file), fields[12]), 0x0255);

    count = varfile::find_fields(bytes_of(file), 63, fields, varfile::single_variable_fields);
    EXPECT_EQ(fields[8].present, 2u);
    EXPECT_EQ(fields[10].kind, varfile::field_kind::string_length);
    EXPECT_EQ(fields[10].present, 0u);
    EXPECT_EQ(fields[11].size, 0u);
}

TEST(Varfile, WordsAreLowByteFirst) {
    const std::uint8_t bytes[] = {0x03, 0x01};
    EXPECT_EQ(varfile::get_word(bytes), 0x0103);
    EXPECT_EQ(word_of(0xA12D), std::string("\x2D\xA1", 2));
}

} // namespace

// The link file laid out in memory is the one kalvars writes.
TEST(Varfile, BuildFileLaysOutTheWorkedExample) {
    const std::uint8_t name[] = {'w', 'o', 'r', 'l', 'd'};
    const std::uint8_t data[] = {3, 0, 1, 2, 3};
    std::uint8_t out[80];
    std::size_t size = varfile::build_file(*varfile::find_model(85), varfile::string_type_id,
                                           name, 5, data, 5, out);
    const std::string expected =
        std::string("**TI85**\x1A\x0C\x00", 11) + std::string(42, '\0') +
        std::string("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00\x01\x02\x03\x55\x02",
                    22);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size), expected);
}

// A link file of the variables given, in the layout asked for: names as
// they are (header_length N + 4) or padded to 8 (12), as the field's
// TI-86 files have them.
std::string group_file(unsigned model, const std::vector<std::pair<std::string, std::string>>& vs,
                       const std::vector<unsigned char>& types, bool padded) {
    std::string section;
    for (std::size_t i = 0; i < vs.size(); ++i) {
        std::string name = vs[i].first;
        std::size_t n = name.size();
        if (padded)
            name.resize(8, ' ');
        section += word_of(static_cast<std::uint16_t>(4 + name.size())) +
                   word_of(static_cast<std::uint16_t>(vs[i].second.size())) +
                   static_cast<char>(types[i]) + static_cast<char>(n) + name +
                   word_of(static_cast<std::uint16_t>(vs[i].second.size())) + vs[i].second;
    }
    std::string file(reinterpret_cast<const char*>(varfile::find_model(model)->header), 11);
    file += std::string(42, '\0') + word_of(static_cast<std::uint16_t>(section.size())) + section;
    return file + word_of(varfile::checksum(bytes_of(section), section.size()));
}

std::string string_data(const std::string& payload) {
    return word_of(static_cast<std::uint16_t>(payload.size())) + payload;
}

varfile::finding check(const std::string& file, std::size_t* count,
                       varfile::entry* entries = nullptr) {
    static varfile::entry room[16];
    const varfile::model_traits* m = nullptr;
    return varfile::check_file(bytes_of(file), file.size(), &m, entries ? entries : room, 16, count);
}

// check_file names the first field that is wrong, in file order, with
// what it holds and what the rest of the file implies.
TEST(Varfile, CheckFileNamesTheWrongField) {
    const std::string good = group_file(86, {{"CASTLE", string_data(std::string(300, '\xFF'))}},
                                        {0x0C}, false);
    varfile::entry entries[16];
    std::size_t count = 0;
    ASSERT_EQ(check(good, &count, entries).what, varfile::fault::none);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].name), entries[0].name_length),
              "CASTLE");
    EXPECT_EQ(entries[0].data_length, 302u);
    EXPECT_EQ(entries[0].data, bytes_of(good) + 6 + 63);
    varfile::finding f;
    struct {
        std::size_t offset;
        std::uint8_t value;
        varfile::fault expected;
        std::uint32_t found;
        std::uint32_t implied;
    } const cases[] = {
        {2, 'X', varfile::fault::signature, 0, 0},
        {9, 0x0C, varfile::fault::signature_tail, 0, 0},
        {53, 0x00, varfile::fault::data_section_length, 0x0100, 316},
        {55, 0x0B, varfile::fault::header_length, 11, 10},
        {57, 0x00, varfile::fault::data_length, 0x0100, 302},
        {59, 0x0B, varfile::fault::type_id, 11, 12},
        {59, 0x1D, varfile::fault::type_id, 29, 12},
        {67, 0x00, varfile::fault::data_length_repeat, 0x0100, 302},
        {100, 0x00, varfile::fault::checksum, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string bad = good;
        bad[c.offset] = static_cast<char>(c.value);
        f = check(bad, &count);
        EXPECT_EQ(f.what, c.expected);
        if (c.implied != 0) {
            EXPECT_EQ(f.found, c.found);
            EXPECT_EQ(f.expected, c.implied);
        }
    }
    // A name of 9 bytes and an empty one, with every length word right.
    for (const std::string name : {"ABCDEFGHI", ""}) {
        std::string file = group_file(85, {{name, string_data("abc")}}, {0x0C}, false);
        EXPECT_EQ(check(file, &count).what, varfile::fault::name_length);
    }
    // Bytes behind a whole file's checksum (the padding of old downloads)
    // are said, not taken for a fault; behind a section whose word or sum
    // disagrees they are.
    for (std::size_t extra : {1u, 81u}) {
        f = check(good + std::string(extra, '\x1A'), &count);
        EXPECT_EQ(f.what, varfile::fault::none);
        EXPECT_EQ(f.trailing, extra);
        EXPECT_EQ(count, 1u);
    }
    std::string longer = good + '\0';
    longer[longer.size() - 3] ^= 1;
    EXPECT_EQ(check(longer, &count).what, varfile::fault::string_length);
    std::string cut = good.substr(0, good.size() - 10);
    f = check(cut, &count);
    EXPECT_EQ(f.what, varfile::fault::string_length);
    EXPECT_EQ(f.expected, good.size());
    std::string small_file(70, '\0');
    small_file.replace(0, 11, good.substr(0, 11));
    small_file[varfile::type_id_offset] = varfile::string_type_id;
    small_file[varfile::name_length_offset] = static_cast<char>(200);
    EXPECT_EQ(check(small_file, &count).what, varfile::fault::string_length);
    EXPECT_EQ(check(good.substr(0, 66), &count).what, varfile::fault::size);
    std::string bad_sum = good;
    bad_sum.back() = static_cast<char>(bad_sum.back() ^ 1);
    f = check(bad_sum, &count);
    EXPECT_EQ(f.what, varfile::fault::checksum);
    EXPECT_EQ(f.found ^ f.expected, 0x0100u);
}

// The field's own layouts: the TI-86's names padded to 8 bytes, a group
// of several variables of any type, and a string longer than one data
// packet carries.
TEST(Varfile, CheckFileTakesEveryLayoutOfTheField) {
    std::size_t count = 0;
    varfile::entry entries[16];
    std::string padded = group_file(86, {{"castle", string_data("world")}}, {0x0C}, true);
    ASSERT_EQ(check(padded, &count, entries).what, varfile::fault::none);
    EXPECT_EQ(entries[0].header_length, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entries[0].name), entries[0].name_length),
              "castle");
    // Padding belongs to the TI-86 alone.
    std::string padded85 = group_file(85, {{"castle", string_data("world")}}, {0x0C}, true);
    EXPECT_EQ(check(padded85, &count).what, varfile::fault::header_length);

    for (bool pad : {false, true}) {
        std::string group = group_file(86, {{"KORBO", string_data(std::string(900, 'p'))},
                                            {"x", std::string(10, '\x01')},
                                            {"castle", string_data("abc")}},
                                       {0x12, 0x00, 0x0C}, pad);
        ASSERT_EQ(check(group, &count, entries).what, varfile::fault::none) << pad;
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(entries[0].type, 0x12);
        EXPECT_EQ(entries[1].data_length, 10u);
        EXPECT_EQ(entries[2].name_length, 6u);
        // The second variable's data_length_repeat damaged: it is named.
        std::string bad = group;
        bad[entries[1].data - bytes_of(group) - 2] = 9;
        varfile::finding f = check(bad, &count);
        EXPECT_EQ(f.what, varfile::fault::data_length_repeat);
        EXPECT_EQ(f.entry, 1u);
    }
    // 65,534 bytes need a data packet of 65,536: more than one carries.
    std::string huge = group_file(86, {{"BIG", string_data(std::string(65534, 'h'))}}, {0x0C},
                                  false);
    varfile::finding f = check(huge, &count);
    EXPECT_EQ(f.what, varfile::fault::string_length);
    EXPECT_EQ(f.found, 65534u);
    EXPECT_EQ(f.expected, 65533u);
    // More than the data section's word can say: a 65,533-byte string
    // named with 8 bytes, a 65,535-byte program. The word keeps the size
    // modulo 65,536; a wrong one is still refused.
    const std::vector<std::pair<std::string, std::string>> large[] = {
        {{"CASTLE12", string_data(std::string(65533, 'c'))}},
        {{"PROGRAM8", std::string(65535, 'p')}},
    };
    const std::vector<unsigned char> types[] = {{0x0C}, {0x12}};
    for (std::size_t i = 0; i < 2; ++i) {
        std::string file = group_file(86, large[i], types[i], false);
        ASSERT_GT(file.size() - 57, 65535u);
        EXPECT_EQ(varfile::get_word(bytes_of(file) + 53),
                  static_cast<std::uint16_t>(file.size() - 57));
        f = check(file, &count);
        EXPECT_EQ(f.what, varfile::fault::none) << i;
        EXPECT_EQ(count, large[i].size());
        file[53] = static_cast<char>(file[53] + 1);
        EXPECT_EQ(check(file, &count).what, varfile::fault::data_section_length) << i;
    }
}

TEST(Varfile, TypesAndTheirExtensions) {
    char extension[8];
    const struct {
        unsigned model;
        std::uint8_t type;
        const char* extension;
    } cases[] = {
        {86, 0x0C, ".86s"}, {86, 0x12, ".86p"}, {85, 0x00, ".85n"}, {85, 0x09, ".85c"},
        {86, 0x09, ".86k"}, {86, 0x18, ".86w"}, {85, 0x18, ".85g"}, {86, 0x0B, ".86g"},
        {86, 0x1D, ".86g"},
    };
    for (const auto& c : cases) {
        varfile::extension_of(varfile::find_model(c.model)->id, c.type, extension);
        EXPECT_STREQ(extension, c.extension) << int(c.type);
    }
    EXPECT_EQ(varfile::find_type(varfile::model::ti85, 0x18), nullptr);
    EXPECT_STREQ(varfile::find_type(varfile::model::ti86, 0x12)->words, "program");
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
