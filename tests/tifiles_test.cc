// Our files against libtifiles, the file library of the field's standard
// open-source link program and an implementation of the format written
// without our code. It reads what kalvars writes, writes TI-85 files equal
// to ours byte for byte, and writes files that dekorbo must read.
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

// ticonv.h, included by tifiles.h, uses C's restrict.
#define restrict __restrict
#include <glib.h>
#include <tifiles.h>
#undef restrict

#include "tests/harness.h"

namespace {

const std::string kalvars_program = harness::program("kalvars", KALVARS_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

struct generated_case {
    unsigned model;
    std::string name;
    std::string payload;
    std::vector<std::string> words;
    std::string description;
};

// Cases from a fixed seed: names of 1 to 8 letters and digits starting
// with a letter, payloads from 0 to 65,515 bytes with the edges, and 0 to
// 6 description words.
std::vector<generated_case> generate_cases(unsigned seed, int count) {
    std::mt19937 generator(seed);
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::string digits = "0123456789";
    const std::size_t edges[] = {0, 1, 2, 3, 255, 256, 65514, 65515};
    std::vector<generated_case> cases;
    for (int i = 0; i < count; ++i) {
        generated_case c;
        c.model = i % 2 ? 86 : 85;
        c.name = letters[generator() % letters.size()];
        for (unsigned n = generator() % 8; n > 0; --n) {
            std::string pool = letters + digits;
            c.name += pool[generator() % pool.size()];
        }
        std::size_t size = i < 16 ? edges[i / 2] : generator() % 65516;
        c.payload = harness::random_bytes(generator(), size);
        for (unsigned w = generator() % 7; w > 0; --w) {
            std::string word(1 + generator() % 9, 'x');
            for (char& ch : word)
                ch = letters[generator() % letters.size()];
            c.words.push_back(word);
            c.description += word + " ";
        }
        cases.push_back(c);
    }
    return cases;
}

std::string string_data(const std::string& payload) {
    std::string data;
    data += static_cast<char>(payload.size() & 0xFF);
    data += static_cast<char>(payload.size() >> 8);
    return data + payload;
}

// The file that libtifiles writes for one string variable.
std::string tifiles_write(const std::string& path, unsigned model, const std::string& name,
                          const std::string& payload, const std::string& comment) {
    FileContent* content = tifiles_content_create_regular(model == 86 ? CALC_TI86 : CALC_TI85);
    // The comment is written as its 42 bytes stand, so what follows the
    // text must be zero, not the default comment of a new content.
    std::memset(content->comment, 0, sizeof content->comment);
    std::strncpy(content->comment, comment.c_str(), 42);
    content->num_entries = 1;
    content->entries = tifiles_ve_create_array(1);
    std::string data = string_data(payload);
    VarEntry* entry = tifiles_ve_create_alloc_data(static_cast<uint32_t>(data.size()));
    entry->size = static_cast<uint32_t>(data.size());
    std::strncpy(entry->name, name.c_str(), sizeof entry->name - 1);
    entry->type = 0x0C;
    std::memcpy(entry->data, data.data(), data.size());
    content->entries[0] = entry;
    char* written = nullptr;
    int error = tifiles_file_write_regular(path.c_str(), content, &written);
    EXPECT_EQ(error, 0);
    g_free(written);
    tifiles_content_delete_regular(content);
    return harness::read_file(path);
}

class Tifiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tifiles_library_init(); }
    static void TearDownTestSuite() { tifiles_library_exit(); }
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }

    // kalvars writes the file of a case; its path.
    std::string convert(const generated_case& c) {
        std::string input = dir + "/" + c.name + ".bin";
        harness::write_file(input, c.payload);
        std::vector<std::string> args = {input, c.model == 86 ? "86" : "85"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        harness::options quiet;
        quiet.terminal = false;
        EXPECT_EQ(harness::run(kalvars_program, args, quiet).status, 0);
        return dir + "/" + c.name + (c.model == 86 ? ".86s" : ".85s");
    }

    std::string dir;
};

TEST_F(Tifiles, ReadsEveryFileThatKalvarsWrites) {
    for (const generated_case& c : generate_cases(1, 300)) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.name << " " << c.payload.size()
                                        << " '" << c.description << "'");
        std::string path = convert(c);
        FileContent* content = tifiles_content_create_regular(CALC_NONE);
        ASSERT_EQ(tifiles_file_read_regular(path.c_str(), content), 0);
        EXPECT_EQ(content->model, c.model == 86 ? CALC_TI86 : CALC_TI85);
        EXPECT_EQ(std::string(content->comment), c.description.substr(0, 42));
        ASSERT_EQ(content->num_entries, 1u);
        VarEntry* entry = content->entries[0];
        EXPECT_EQ(std::string(entry->name), c.name);
        EXPECT_EQ(entry->type, 0x0C);
        std::string data(reinterpret_cast<const char*>(entry->data), entry->size);
        EXPECT_TRUE(data == string_data(c.payload));
        EXPECT_EQ(content->checksum, content->stored_checksum);
        tifiles_content_delete_regular(content);
        harness::remove_tree(path);
    }
}

// A name of more than 8 bytes, which kalvars warns of, is one libtifiles
// refuses to read; one of 8 it reads. (An empty name it reads, though no
// calculator takes one: kalvars warns of that too.)
TEST_F(Tifiles, RefusesTheLongNamesKalvarsWarnsOf) {
    struct {
        std::string name;
        bool read;
    } const cases[] = {{"abcdefgh", true}, {"abcdefghi", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::write_file(dir + "/" + c.name + ".bin", "\x02\x01w");
        harness::options quiet;
        quiet.terminal = false;
        harness::result r = harness::run(kalvars_program, {dir + "/" + c.name + ".bin"}, quiet);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console.find("Warning:") == std::string::npos, c.read) << r.console;
        FileContent* content = tifiles_content_create_regular(CALC_NONE);
        int error = tifiles_file_read_regular((dir + "/" + c.name + ".85s").c_str(), content);
        EXPECT_EQ(error == 0, c.read) << "libtifiles error " << error;
        // A failed read has given the content's parts back already, and
        // deleting it again would free them twice.
        if (error == 0)
            tifiles_content_delete_regular(content);
    }
}

TEST_F(Tifiles, WritesTheSameTi85FilesAsKalvars) {
    for (const generated_case& c : generate_cases(2, 150)) {
        if (c.model != 85)
            continue;
        SCOPED_TRACE(testing::Message() << c.name << " " << c.payload.size() << " '"
                                        << c.description << "'");
        std::string ours = harness::read_file(convert(c));
        std::string theirs =
            tifiles_write(dir + "/theirs.85s", 85, c.name, c.payload, c.description);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}

TEST_F(Tifiles, DekorboExtractsWhatLibtifilesWrites) {
    std::vector<generated_case> cases = generate_cases(3, 60);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        generated_case& c = cases[i];
        if (c.payload.size() < 2)
            continue;
        c.payload[0] = 2;
        c.payload[1] = static_cast<char>(i % 3);
        SCOPED_TRACE(testing::Message() << c.model << " " << c.name << " " << c.payload.size());
        std::string path = dir + "/theirs.8xs";
        tifiles_write(path, c.model, c.name, c.payload, c.description);
        harness::options quiet;
        quiet.directory = dir;
        harness::result r = harness::run(dekorbo_program, {path, "out.bin"}, quiet);
        EXPECT_EQ(r.status, static_cast<int>(i % 3));
        EXPECT_TRUE(harness::read_file(dir + "/out.bin") == c.payload);
    }
}

} // namespace
