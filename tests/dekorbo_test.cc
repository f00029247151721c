// The extractor as a user runs it, and the round trip through both tools.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

const std::string kalvars_program = harness::program("kalvars", KALVARS_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

const std::string banner = "DEKORBO v1.1 by Pellwick\n\n";
const std::string not_a_world = "Error : this isn't a Korbo world\n";

class Dekorbo : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }

    harness::result dekorbo(const std::vector<std::string>& args,
                            harness::options how = harness::options()) {
        how.directory = dir;
        return harness::run(dekorbo_program, args, how);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

TEST_F(Dekorbo, VerdictsByTheFirstTwoBytes) {
    struct {
        std::string start;
        std::string verdict;
        int status;
    } const cases[] = {
        {"\x02\x01", "This Korbo world is compressed\n", 1},
        {std::string("\x02\x00", 2), "This Korbo world isn't compressed\n", 0},
        {"\x02\x02", not_a_world, 2},
        {"\x02\x10", not_a_world, 16},
        {"\x02\x80", not_a_world, 128},
        {"\x02\xFF", not_a_world, 255},
        {"\x05\x01", not_a_world, 1},
    };
    for (unsigned model : {85u, 86u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << model << " " << c.status << " " << c.verdict);
            std::string payload = c.start + harness::random_bytes(c.status, 700);
            harness::write_file(at("in.8xs"), harness::string_file(model, "world", payload, "c"));
            harness::result r = dekorbo({"in.8xs", "out.bin"});
            EXPECT_EQ(r.out, banner + c.verdict + "Done !\n");
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.terminal, "");
            EXPECT_EQ(harness::read_file(at("out.bin")), payload);
        }
    }
}

TEST_F(Dekorbo, WrongArgumentCountShowsTheSyntax) {
    harness::write_file(at("a"), harness::string_file(85, "a", "\x02\x01", ""));
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "b", "c"}}) {
        harness::result r = dekorbo(args);
        EXPECT_EQ(r.out, banner + "Syntax - DEKORBO infile.8?? outfile\n");
        EXPECT_EQ(r.status, 16);
    }
    EXPECT_EQ(harness::list_directory(dir), std::vector<std::string>{"a"});
}

TEST_F(Dekorbo, HelpAndVersion) {
    harness::result r = dekorbo({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("dekorbo (korbo-tools) ") + KORBO_VERSION + "\n");
    r = dekorbo({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "Syntax - DEKORBO infile.8?? outfile\n"
                              "\n"
                              "  infile   a TI-85 or TI-86 string-variable file (.85s, .86s)\n"
                              "  outfile  the file to write: the string alone, unchanged\n"
                              "\n"
                              "Exit status: the world's compression flag (0 not compressed, 1 "
                              "compressed)\n"
                              "after \"Done !\"; for a string that is no Korbo world, its second "
                              "byte;\n"
                              "16 on every error.\n");
    // Only a lone option counts: with another argument it is a file name.
    r = dekorbo({"--version", "out.bin"});
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(r.out, banner + "Error while opening --version\n");
    EXPECT_FALSE(harness::exists(at("out.bin")));
    if (!harness::windows()) {  // a full disk as standard output
        for (const char* option : {"--help", "--version"}) {
            harness::options full;
            full.output_file = "/dev/full";
            r = dekorbo({option}, full);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "dekorbo: standard output could not be written: error 101\n");
        }
    }
}

TEST_F(Dekorbo, InputThatCannotBeOpened) {
    mkdir(at("dir.85s").c_str(), 0755);
    if (!harness::windows())  // a FIFO with no writer: refused at once
        mkfifo(at("fifo.85s").c_str(), 0644);
    for (const std::string input : {"nope.85s", "dir.85s", "missing/x.85s", "fifo.85s"}) {
        harness::result r = dekorbo({input, "out.bin"});
        EXPECT_EQ(r.out, banner + "Error while opening " + input + "\n");
        EXPECT_EQ(r.status, 16);
    }
    EXPECT_FALSE(harness::exists(at("out.bin")));
}

// A pipe or a device is no input; as an output it is written as it is.
TEST_F(Dekorbo, InputThatIsNoFileIsRefused) {
    SKIP_FOR_WINDOWS("FIFOs and /dev are POSIX's");
    const std::string file = harness::string_file(85, "world", "\x02\x01", "");
    ASSERT_EQ(mkfifo(at("fifo.85s").c_str(), 0644), 0);
    int writer = open(at("fifo.85s").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    for (const std::string input : {"fifo.85s", "/dev/zero", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        harness::write_file(at("out.bin"), "kept");
        harness::result r = dekorbo({input, "out.bin"});
        EXPECT_EQ(r.out, banner + "Error while opening " + input + "\n");
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(harness::read_file(at("out.bin")), "kept");
    }
    close(writer);
    harness::write_file(at("in.85s"), file);
    harness::result r = dekorbo({"in.85s", "/dev/null"});
    EXPECT_EQ(r.out, banner + "This Korbo world is compressed\nDone !\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(Dekorbo, OutputThatCannotBeCreated) {
    harness::write_file(at("in.85s"), harness::string_file(85, "w", "\x02\x01", ""));
    harness::result r = dekorbo({"in.85s", "missing/out.bin"});
    EXPECT_EQ(r.out, banner + "Error while creating missing/out.bin\n");
    EXPECT_EQ(r.status, 16);

    // No write permission bit: kept by a user and by root alike.
    harness::write_file(at("out.bin"), "kept");
    chmod(at("out.bin").c_str(), 0444);
    for (bool unprivileged : {true, false}) {
        SCOPED_TRACE(unprivileged ? "as nobody" : "as the test's own user");
        harness::options how;
        how.unprivileged = unprivileged;
        r = dekorbo({"in.85s", "out.bin"}, how);
        EXPECT_EQ(r.out, banner + "Error while creating out.bin\n");
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(harness::read_file(at("out.bin")), "kept");
    }
}

TEST_F(Dekorbo, LengthZeroLeavesAnEmptyOutput) {
    std::string fifty_six(56, '\0');
    fifty_six[55] = 9;
    const std::string inputs[] = {
        harness::string_file(86, "world", "", ""),
        std::string(30, 'x'),
        fifty_six,
        "",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input.size());
        harness::write_file(at("in.86s"), input);
        harness::write_file(at("out.bin"), "old contents");
        harness::result r = dekorbo({"in.86s", "out.bin"});
        EXPECT_EQ(r.out, banner + "Couldn't allocate input buffer\n");
        EXPECT_EQ(r.status, 16);
        EXPECT_TRUE(harness::exists(at("out.bin")));
        EXPECT_EQ(harness::read_file(at("out.bin")), "");
    }
}

TEST_F(Dekorbo, OnlyTheTwoLengthWordsAreRead) {
    // The header_length wraps: 65,487 + 59 puts string_length at offset 10.
    std::string file(80, '\0');
    file[55] = static_cast<char>(65487 & 0xFF);
    file[56] = static_cast<char>(65487 >> 8);
    file[10] = 3;
    file.replace(12, 3, "\x02\x00\x07", 3);
    // A damaged signature, comment and checksum change nothing either.
    std::string damaged = harness::string_file(85, "world", "\x02\x01zz", "comment");
    damaged.replace(0, 8, "GARBAGE!");
    damaged[20] = '\x7F';
    damaged.back() ^= 0x55;
    // L = 65,535 with an empty name: the largest payload moves whole.
    std::string largest = "\x02" + std::string(1, '\0') + harness::random_bytes(4, 65533);
    struct {
        std::string file;
        std::string payload;
        int status;
    } const cases[] = {
        {file, std::string("\x02\x00\x07", 3), 0},
        {damaged, "\x02\x01zz", 1},
        {harness::string_file(86, "", largest, ""), largest, 0},
    };
    for (const auto& c : cases) {
        harness::write_file(at("in.86s"), c.file);
        harness::result r = dekorbo({"in.86s", "out.bin"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(harness::read_file(at("out.bin")) == c.payload);
        EXPECT_EQ(r.out.substr(r.out.size() - 7), "Done !\n");
    }
}

// A refused input is closed before the program ends.
TEST_F(Dekorbo, RefusedInputsAreClosed) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    const std::string report = at("report");
    harness::write_file(at("world.85s"), harness::string_file(85, "world", "\x02\x01", ""));
    mkdir(at("dir.85s").c_str(), 0755);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"world.85s", "world.85s"},
          std::vector<std::string>{"dir.85s", "out.bin"},
          std::vector<std::string>{"world.85s", "missing/out.bin"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        harness::remove_tree(report);
        harness::options how;
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, "KORBO_OPEN_FILES_REPORT=" + report);
        EXPECT_EQ(dekorbo(args, how).status, 16);
        EXPECT_EQ(harness::read_file(report), "none\n");
    }
}

TEST_F(Dekorbo, TheSameFileOnBothSidesIsRefused) {
    const std::string original = harness::string_file(85, "world", "\x02\x01", "");
    harness::write_file(at("world.85s"), original);
    ASSERT_EQ(link(at("world.85s").c_str(), at("hard.85s").c_str()), 0);
    mkdir(at("sub").c_str(), 0755);
    for (const std::string output : {"world.85s", "hard.85s", "sub/../world.85s"}) {
        harness::result r = dekorbo({"world.85s", output});
        EXPECT_EQ(r.out, banner + "Error : the output is the input file world.85s\n");
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(harness::read_file(at("world.85s")), original);
    }
}

TEST_F(Dekorbo, FailuresOfTheCopyAreReported) {
    // The file ends 5 bytes before the payload does: the string is read
    // before the output is created, so an existing output is kept.
    std::string cut = harness::string_file(85, "world", "\x02\x01" + std::string(20, 'p'), "");
    cut.resize(cut.size() - 7);
    harness::write_file(at("cut.85s"), cut);
    harness::write_file(at("out.bin"), "kept");
    harness::result r = dekorbo({"cut.85s", "out.bin"});
    EXPECT_EQ(r.out, banner + "Error while reading cut.85s\n");
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(harness::read_file(at("out.bin")), "kept");

    harness::write_file(at("in.85s"), harness::string_file(85, "w", "\x02\x01", ""));
    ASSERT_EQ(symlink("/dev/full", at("full").c_str()), 0);
    r = dekorbo({"in.85s", "full"});
    EXPECT_EQ(r.out, banner + "Error while writing full\n");
    EXPECT_EQ(r.status, 16);

    // One byte has no compression flag behind it.
    harness::write_file(at("one.85s"), harness::string_file(85, "w", "\x02", ""));
    r = dekorbo({"one.85s", "one.bin"});
    EXPECT_EQ(r.out, banner + not_a_world + "Done !\n");
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(harness::read_file(at("one.bin")), "\x02");
}

// A link to the input put under the output's name just before it is
// opened, after every look at the name, is refused all the same.
TEST_F(Dekorbo, ALinkToTheInputSwappedInBeforeTheCreateIsRefused) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    const std::string input = harness::string_file(85, "w", "\x02\x01", "");
    for (const char* swap : {"out.bin>in.85s", "out.bin=in.85s"}) {
        SCOPED_TRACE(swap);
        harness::remove_tree(at("out.bin"));
        harness::write_file(at("in.85s"), input);
        harness::options how;
        how.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=open:2:swap");
        how.environment.push_back(std::string("KORBO_SWAP=") + swap);
        harness::result r = dekorbo({"in.85s", "out.bin"}, how);
        EXPECT_EQ(r.out, banner + "Error : the output is the input file in.85s\n");
        EXPECT_EQ(r.status, 16);
        EXPECT_EQ(harness::read_file(at("in.85s")), input);
    }
}

// An output that is standard output's own file gets the payload alone:
// the lines go to standard error.
TEST_F(Dekorbo, AnOutputThatIsStandardOutputHoldsThePayloadAlone) {
    SKIP_FOR_WINDOWS("/dev/stdout is POSIX's");
    const std::string payload = "\x02\x01" + harness::random_bytes(10, 700);
    const std::string lines = banner + "This Korbo world is compressed\nDone !\n";
    harness::write_file(at("in.85s"), harness::string_file(85, "w", payload, ""));
    for (const std::string output : {"/dev/stdout", "w.bin"}) {
        SCOPED_TRACE(output);
        harness::options redirected;
        redirected.output_file = at("w.bin");
        harness::result r = dekorbo({"in.85s", output}, redirected);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, lines);
        EXPECT_TRUE(harness::read_file(at("w.bin")) == payload);
    }
    harness::result piped = dekorbo({"in.85s", "/dev/stdout"});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, lines);
    EXPECT_TRUE(piped.out == payload);
}

// Every file step made to fail once. The seeks and reads of the two
// length words report nothing: a word that cannot be read is 0.
TEST_F(Dekorbo, EachFailingFileStepIsReported) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    // header_length 5, string_length 101 at offset 64, 169 bytes in all.
    harness::write_file(at("in.85s"), harness::string_file(85, "w", "\x02\x01" + std::string(99, 'q'), ""));
    const std::string copied = "This Korbo world is compressed\nDone !\n";
    struct {
        const char* fault;
        std::string lines;
        int status;
    } const cases[] = {
        {"open:1:2", "Error while opening in.85s\n", 16},
        {"fstat:1:5", "Error while opening in.85s\n", 16},
        // Without header_length, string_length is read at 59: 268 bytes
        // that the file does not hold.
        {"lseek:1:5", "Error while reading in.85s\n", 16},
        {"read:1:5", "Error while reading in.85s\n", 16},
        // Without the identity the guard cannot compare; the copy goes on.
        {"fstat:2:5", copied, 1},
        {"open:2:13", "Error while creating out.bin\n", 16},
        {"lseek:2:5", "Couldn't allocate input buffer\n", 16},
        {"read:2:5", "Couldn't allocate input buffer\n", 16},
        {"read:3:5", "Error while reading in.85s\n", 16},
        {"read:3:short", "Error while reading in.85s\n", 16},
        // The input has been read whole: its close changes nothing.
        {"close:1:5", copied, 1},
        {"write:1:28", "Error while writing out.bin\n", 16},
        {"write:1:short", "Error while writing out.bin\n", 16},
        {"close:2:5", "Error while writing out.bin\n", 16},
#ifndef KORBO_SANITIZE  // the sanitizers' allocator cannot be interposed
        {"malloc:1", "Couldn't allocate input buffer\n", 16},
#endif
    };
    const std::string input = harness::read_file(at("in.85s"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        harness::options how;
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, std::string("KORBO_FAULT=") + c.fault);
        harness::result r = dekorbo({"in.85s", "out.bin"}, how);
        EXPECT_EQ(r.out, banner + c.lines);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(harness::read_file(at("in.85s")), input);
        harness::remove_tree(at("out.bin"));
    }
}

// A new output of either tool is an ordinary file: 0666 less the umask.
TEST_F(Dekorbo, NewOutputsHaveTheUsualPermissions) {
    SKIP_FOR_WINDOWS("permission bits and the umask are POSIX's");
    harness::write_file(at("in.85s"), harness::string_file(85, "w", "\x02\x01", ""));
    harness::write_file(at("world.bin"), "abc");
    for (int mask : {027, 0}) {
        SCOPED_TRACE(mask);
        harness::remove_tree(at("out.bin"));
        harness::remove_tree(at("world.85s"));
        harness::options how;
        how.umask = mask;
        how.directory = dir;
        ASSERT_EQ(dekorbo({"in.85s", "out.bin"}, how).status, 1);
        ASSERT_EQ(harness::run(kalvars_program, {"world.bin"}, how).status, 0);
        for (const char* made : {"out.bin", "world.85s"}) {
            struct stat status;
            ASSERT_EQ(stat(at(made).c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            EXPECT_EQ(status.st_mode & 0777, 0666u & ~static_cast<unsigned>(mask)) << made;
        }
    }
}

// A size limit on files and an output whose reader has gone are failed
// writes, not the end of the run; closed standard descriptors are no
// files of the run.
TEST_F(Dekorbo, SignalsAndClosedDescriptors) {
    SKIP_FOR_WINDOWS("signals, limits and descriptors are POSIX's");
    const std::string payload = "\x02\x01" + harness::random_bytes(6, 3998);
    harness::write_file(at("in.85s"), harness::string_file(85, "w", payload, ""));
    harness::options limited;
    limited.file_size_limit = 1024;
    harness::result r = dekorbo({"in.85s", "out.bin"}, limited);
    EXPECT_EQ(r.out, banner + "Error while writing out.bin\n");
    EXPECT_EQ(r.status, 16);

    harness::options gone;
    gone.output_reader_gone = true;
    r = dekorbo({"in.85s", "out.bin"}, gone);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(harness::read_file(at("out.bin")) == payload);

    harness::options closed;
    closed.terminal = false;
    closed.closed = {0, 1, 2};
    harness::remove_tree(at("out.bin"));
    r = dekorbo({"in.85s", "out.bin"}, closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(harness::read_file(at("out.bin")) == payload);
}

// kalvars then dekorbo gives back the input, for random payloads, names
// and descriptions, from a fixed seed.
TEST_F(Dekorbo, RoundTripThroughBothTools) {
    std::mt19937 generator(20261222);
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (int i = 0; i < 120; ++i) {
        std::string name(1 + generator() % 12, 'x');
        for (char& c : name)
            c = letters[generator() % (sizeof letters - 1)];
        if (i == 1)
            name.resize(10, 'z');
        // The largest payload that fits beside the name.
        std::size_t largest = 65525 - name.size();
        std::size_t size = i == 0 ? 2 : i == 1 ? 65515 : 2 + generator() % (largest - 1);
        std::string payload = harness::random_bytes(generator(), size);
        payload[0] = 2;
        payload[1] = static_cast<char>(generator() % 3);
        std::string model = i % 2 ? "86" : "85";
        std::vector<std::string> args = {name + ".bin", model};
        for (unsigned w = generator() % 5; w > 0; --w)
            args.push_back(name.substr(0, w));
        SCOPED_TRACE(name + " " + model + " " + std::to_string(size));
        harness::write_file(at(args[0]), payload);
        harness::options quiet;
        quiet.terminal = i % 3 != 0;
        quiet.directory = dir;
        ASSERT_EQ(harness::run(kalvars_program, args, quiet).status, 0);
        harness::result r = dekorbo({name + "." + model + "s", "back.bin"});
        EXPECT_EQ(r.status, payload[1]);
        ASSERT_TRUE(harness::read_file(at("back.bin")) == payload);
        harness::remove_tree(at(args[0]));
        harness::remove_tree(at(name + "." + model + "s"));
    }
}

} // namespace
