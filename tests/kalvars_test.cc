// The converter as a user runs it: under a terminal, with the files it
// makes checked byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tests/harness.h"

namespace {

const std::string kalvars_program = harness::program("kalvars", KALVARS_PATH);
const std::string dekorbo_program = harness::program("dekorbo", DEKORBO_PATH);

const std::string banner = "\nKALVAR    - by Tavrin\n\n";
const std::string done = banner + "Converting done\n";

// The calculator takes names of 1 to 8 bytes; any other is written as it
// is, with a warning before the last line.
std::string done_for(const std::string& name) {
    if (!name.empty() && name.size() <= 8)
        return done;
    return banner + "Warning: the variable name '" + name + "' has " +
           std::to_string(name.size()) +
           " bytes, but the calculator takes 1 to 8: its link software will refuse this "
           "file\n"
           "Converting done\n";
}

class Kalvars : public ::testing::Test {
  protected:
    void SetUp() override { dir = harness::scratch_directory(); }
    void TearDown() override { harness::remove_tree(dir); }

    harness::result kalvars(const std::vector<std::string>& args,
                            harness::options how = harness::options()) {
        how.directory = dir;
        return harness::run(kalvars_program, args, how);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

TEST_F(Kalvars, NoArgumentsShowsUsage) {
    harness::result r = kalvars({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, banner + "Usage: KALVARS <infile> [type] [<file description>]\n\n"
                                   " type   85 [Default] or 86\n");
    EXPECT_EQ(r.out, "");
    if (!harness::windows()) {  // there, the console is standard error
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(harness::list_directory(dir).size(), 0u);
}

TEST_F(Kalvars, WorkedExample) {
    harness::write_file(at("world.bin"), "\x01\x02\x03");
    harness::result r = kalvars({"world.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, done);
    EXPECT_EQ(r.out, "");
    const std::string expected =
        std::string("**TI85**\x1A\x0C\x00", 11) + std::string(42, '\0') +
        std::string("\x12\x00\x09\x00\x05\x00\x0C\x05world\x05\x00\x03\x00\x01\x02\x03\x55\x02",
                    22);
    EXPECT_EQ(harness::read_file(at("world.85s")), expected);
    EXPECT_EQ(harness::read_file(at("world.bin")), "\x01\x02\x03");
}

struct conversion_case {
    const char* what;
    std::string input;
    std::string payload;
    std::vector<std::string> extra;  // the arguments behind the input
    std::string output;
    unsigned model;
    std::string comment;
};

TEST_F(Kalvars, ModelsDescriptionsAndSizes) {
    const std::string quote = "\"";
    const std::string long_text(50, 'x');
    const conversion_case cases[] = {
        {"model 86 with a description", "world.bin", "\x02\x01\x07", {"86", "My", "first", "level"},
         "world.86s", 86, "My first level "},
        {"the second argument is lost", "world.bin", "abc", {"My", "first", "level"},
         "world.85s", 85, "first level "},
        {"086", "world.bin", "abc", {"086"}, "world.85s", 85, ""},
        {"86s", "world.bin", "abc", {"86s"}, "world.85s", 85, ""},
        {"T86", "world.bin", "abc", {"T86"}, "world.85s", 85, ""},
        {"85", "world.bin", "abc", {"85", "x"}, "world.85s", 85, "x "},
        {"quotes are characters", "world.bin", "abc", {"86", quote + "My", "level" + quote},
         "world.86s", 86, "\"My level\" "},
        {"one argument with a blank", "world.bin", "abc", {"86", "two words"}, "world.86s", 86,
         "two words "},
        {"42 characters fill the comment", "world.bin", "abc", {"85", std::string(41, 'y')},
         "world.85s", 85, std::string(41, 'y') + " "},
        {"a longer description is cut", "world.bin", "abc", {"86", long_text, long_text},
         "world.86s", 86, long_text.substr(0, 42)},
        {"empty input", "empty.dat", "", {}, "empty.85s", 85, ""},
        {"the checksum wraps", "world.bin", std::string(300, '\xFF'), {}, "world.85s", 85, ""},
        {"a name of 250 bytes", std::string(250, 'n') + ".x", "abc", {"86"},
         std::string(250, 'n') + ".86s", 86, ""},
        {"the largest input", "world.bin", harness::random_bytes(1, 65520), {"86"}, "world.86s",
         86, ""},
    };
    for (const conversion_case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_file(at(c.input), c.payload);
        std::vector<std::string> args = {c.input};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        harness::result r = kalvars(args);
        std::string name = c.input.substr(0, c.input.find('.'));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, done_for(name));
        EXPECT_EQ(r.out, "");
        std::string written = harness::read_file(at(c.output));
        EXPECT_EQ(written.size(), 67 + name.size() + c.payload.size());
        EXPECT_TRUE(written == harness::string_file(c.model, name, c.payload, c.comment));
        EXPECT_EQ(harness::read_file(at(c.input)), c.payload);
        harness::remove_tree(at(c.output));
        harness::remove_tree(at(c.input));
    }
}

// Names of 8 and 9 bytes and the empty name: all written as they are.
TEST_F(Kalvars, NamesTheCalculatorRefusesAreWrittenWithAWarning) {
    for (const std::string name : {"abcdefgh", "abcdefghi", ""}) {
        SCOPED_TRACE(name);
        harness::write_file(at(name + ".bin"), "\x02\x01w");
        harness::result r = kalvars({name + ".bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, done_for(name));
        EXPECT_EQ(harness::read_file(at(name + ".85s")),
                  harness::string_file(85, name, "\x02\x01w", ""));
    }
    EXPECT_NE(done_for(""), done);
    EXPECT_NE(done_for("abcdefghi"), done);
}

// --help and --version, alone, go to standard output; a file of that
// name converts when named with its directory.
TEST_F(Kalvars, HelpAndVersion) {
    harness::result r = kalvars({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kalvars (korbo-tools) ") + KORBO_VERSION + "\n");
    EXPECT_EQ(r.terminal, "");
    r = kalvars({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              banner + "Usage: KALVARS <infile> [type] [<file description>]\n\n"
                       " type   85 [Default] or 86\n"
                       "\n"
                       "  <infile>              the file to pack; its bytes become the string, "
                       "unchanged\n"
                       "  [type]                exactly 86 for the TI-86; anything else, or none, "
                       "the TI-85\n"
                       "  [<file description>]  words stored as the file's comment (its first 42 "
                       "characters)\n"
                       "\n"
                       "The variable is named after <infile> up to its first dot, and the output\n"
                       "lies beside it with the extension .85s or .86s. To convert a file named\n"
                       "--help or --version, name it ./--help or ./--version.\n"
                       "\n"
                       "Exit status: 0 converted, or the usage; 13 the input does not fit or is\n"
                       "larger than its size; 33 another program changed the output meanwhile;\n"
                       "80 the output would be the input; 255 interrupted; otherwise the DOS "
                       "error\n"
                       "number of the failed open or create, or of the \"Runtime error NNN at\n"
                       "SSSS:DDDD.\" report on standard output.\n");
    EXPECT_EQ(r.terminal, "");
    // Only a lone option, spelt exactly, counts: otherwise it is a file name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "86"}, std::vector<std::string>{"--help", "x"},
          std::vector<std::string>{"--helpx"}}) {
        SCOPED_TRACE(args[0]);
        r = kalvars(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.console, banner + "Can't open '" + args[0] + "'!\n");
        EXPECT_EQ(r.out, "");
    }
    if (!harness::windows()) {  // a full disk as standard output
        for (const char* option : {"--help", "--version"}) {
            harness::options full;
            full.output_file = "/dev/full";
            r = kalvars({option}, full);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "kalvars: standard output could not be written: error 101\n");
        }
    }
    harness::write_file(at("--help"), "abc");
    r = kalvars({"./--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(at("--help.85s")), harness::string_file(85, "--help", "abc", ""));
}

TEST_F(Kalvars, ModelsDifferOnlyAtOffsetsFiveAndNine) {
    harness::write_file(at("castle.bin"), harness::random_bytes(2, 1000));
    ASSERT_EQ(kalvars({"castle.bin", "85", "a", "b"}).status, 0);
    ASSERT_EQ(kalvars({"castle.bin", "86", "a", "b"}).status, 0);
    std::string a = harness::read_file(at("castle.85s"));
    std::string b = harness::read_file(at("castle.86s"));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i != 5 && i != 9) {
            ASSERT_EQ(a[i], b[i]) << "offset " << i;
        }
    }
    EXPECT_EQ(a[5], '5');
    EXPECT_EQ(b[5], '6');
    EXPECT_EQ(a[9], '\x0C');
    EXPECT_EQ(b[9], '\x0A');
}

TEST_F(Kalvars, NamesComeFromTheFileNamePart) {
    struct {
        std::string input;
        std::string run_in;
        std::string variable;
        std::string output;
    } const cases[] = {
        {"sub/castle.bin", "", "castle", "sub/castle.85s"},
        {"./world.bin", "", "world", "world.85s"},
        {"../world.bin", "sub", "world", "world.85s"},
        {"old.dir/world", "", "world", "old.dir/world.85s"},
        {"world.bin", "", "world", "world.85s"},
        {"two.dots.bin", "", "two", "two.85s"},
        {"WORLD", "", "WORLD", "WORLD.85s"},
        {"C:\\GAMES\\WORLD.BIN", "", "C:\\GAMES\\WORLD", "C:\\GAMES\\WORLD.85s"},
    };
    mkdir(at("sub").c_str(), 0755);
    mkdir(at("old.dir").c_str(), 0755);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // On Windows a backslash separates directories (WindowsNames).
        if (harness::windows() && c.input.find('\\') != std::string::npos)
            continue;
        std::string run_in = c.run_in.empty() ? dir : at(c.run_in);
        harness::write_file(run_in + "/" + c.input, std::string("\x02\x00", 2));
        harness::options how;
        how.directory = run_in;
        harness::result r = harness::run(kalvars_program, {c.input}, how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, done_for(c.variable));
        EXPECT_EQ(harness::read_file(at(c.output)),
                  harness::string_file(85, c.variable, std::string("\x02\x00", 2), ""));
        harness::remove_tree(at(c.output));
    }
}

TEST_F(Kalvars, InputsTooLargeAreRefused) {
    struct {
        std::size_t size;
        std::string line;
    } const cases[] = {
        {65521, "Can't convert 'world.bin': more than 65520 bytes!\n"},
        {65536, "Can't convert 'world.bin': more than 65520 bytes!\n"},
        {70000, "Can't convert 'world.bin': more than 65520 bytes!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        harness::write_file(at("world.bin"), std::string(c.size, 'x'));
        harness::write_file(at("world.85s"), "old");
        harness::result r = kalvars({"world.bin"});
        EXPECT_EQ(r.status, 13);
        EXPECT_EQ(r.console, banner + c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(harness::read_file(at("world.85s")), "old");
    }
    // A sparse file of 4 GiB + 3 bytes: refused by its size on every
    // build, 32-bit ones included, never taken as its low 16 bits.
    harness::write_file(at("big.bin"), "");
    ASSERT_EQ(truncate(at("big.bin").c_str(), (1LL << 32) + 3), 0);
    harness::result big = kalvars({"big.bin"});
    EXPECT_EQ(big.status, 13);
    EXPECT_EQ(big.console, banner + "Can't convert 'big.bin': more than 65522 bytes!\n");
    EXPECT_FALSE(harness::exists(at("big.85s")));

    harness::write_file(at(std::string(200, 'n')), std::string(65326, 'x'));
    harness::result r = kalvars({std::string(200, 'n')});
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.console, banner + "Can't convert '" + std::string(200, 'n') +
                              "': more than 65325 bytes!\n");
    EXPECT_FALSE(harness::exists(at(std::string(200, 'n') + ".85s")));
}

TEST_F(Kalvars, InputThatCannotBeOpened) {
    mkdir(at("dir.bin").c_str(), 0755);
    harness::write_file(at("file"), "x");
    mkfifo(at("pipe").c_str(), 0644);
    struct {
        std::string input;
        int status;
        bool terminal = true;
    } const cases[] = {{"nope.bin", 2},
                       // "path not found", as DOS says, on every platform.
                       {"missing/world.bin", 3},
                       {"file/world.bin", 3},
                       {"dir.bin", 5},
                       // A FIFO with no writer is refused at once, not waited on.
                       {"pipe", 5},
                       // Without a terminal, /dev/tty is a device like any other.
                       {"/dev/tty", 5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        if (harness::windows() && c.input[0] == '/')
            continue;
        harness::options how;
        how.terminal = c.terminal;
        harness::result r = kalvars({c.input}, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.console, banner + "Can't open '" + c.input + "'!\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(harness::list_directory(dir),
              (std::vector<std::string>{"dir.bin", "file", "pipe"}));
}

// Only a file on disk is an input: a pipe or a device reports no size,
// and its bytes would be lost.
TEST_F(Kalvars, InputThatIsNoFileIsRefused) {
    SKIP_FOR_WINDOWS("FIFOs, sockets and /dev are POSIX's");
    ASSERT_EQ(mkfifo(at("fifo.bin").c_str(), 0644), 0);
    // The test holds the FIFO open for writing, so the program's open
    // returns at once, with bytes waiting.
    int writer = open(at("fifo.bin").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "hello", 5), 5);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("sock.bin").c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string input : {"fifo.bin", "sock.bin", "/dev/zero", "/dev/null", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        harness::result r = kalvars({input});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.console, banner + "Can't open '" + input + "'!\n");
        EXPECT_EQ(r.out, "");
    }
    // A FIFO put under the input's name after it was looked at, just
    // before the open, is refused as well.
    if (!harness::foreign_programs()) {
        harness::write_file(at("world.bin"), "abc");
        harness::options how;
        how.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=open:1:swap");
        how.environment.push_back("KORBO_SWAP=world.bin>fifo.bin");
        harness::result r = kalvars({"world.bin"}, how);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.console, banner + "Can't open 'world.bin'!\n");
        EXPECT_FALSE(harness::exists(at("world.85s")));
        harness::remove_tree(at("world.bin"));
    }
    close(writer);
    close(sock);
    EXPECT_EQ(harness::list_directory(dir), (std::vector<std::string>{"fifo.bin", "sock.bin"}));
    EXPECT_FALSE(harness::exists("/dev/zero.85s"));
}

// A file under /proc reports the size 0 and holds more.
TEST_F(Kalvars, InputLargerThanItsSizeIsRefused) {
    SKIP_FOR_WINDOWS("/proc is Linux's");
    ASSERT_EQ(symlink("/proc/version", at("version").c_str()), 0);
    harness::write_file(at("version.85s"), "old");
    harness::result r = kalvars({"version"});
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.console, banner + "Can't convert 'version': it holds more than its size of 0 bytes!\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::read_file(at("version.85s")), "old");
}

TEST_F(Kalvars, OutputThatCannotBeCreated) {
    harness::write_file(at("world.bin"), "abc");
    mkdir(at("world.85s").c_str(), 0755);
    harness::result r = kalvars({"world.bin"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.console, banner + "Can't create 'world.85s'!\n");
    EXPECT_EQ(r.out, "");

    // A file with no write permission bit is kept, by a user and by
    // root alike, though root could write it.
    harness::write_file(at("world.86s"), "kept");
    chmod(at("world.86s").c_str(), 0444);
    for (bool unprivileged : {true, false}) {
        SCOPED_TRACE(unprivileged ? "as nobody" : "as the test's own user");
        harness::options how;
        how.unprivileged = unprivileged;
        r = kalvars({"world.bin", "86"}, how);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.console, banner + "Can't create 'world.86s'!\n");
        EXPECT_EQ(harness::read_file(at("world.86s")), "kept");
        EXPECT_EQ(harness::read_file(at("world.bin")), "abc");
    }
}

// A refused input is closed before the program ends; the terminal is
// opened once for all the lines; a closed standard error is filled, so
// that no file of the run takes descriptor 2.
TEST_F(Kalvars, DescriptorsOfRefusalsTheConsoleAndAClosedStandardError) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    const std::string report = at("report");
    harness::write_file(at("world.85s"), harness::string_file(85, "world", "abc", ""));
    harness::write_file(at("big.bin"), std::string(70000, 'b'));
    mkdir(at("dir.bin").c_str(), 0755);
    struct {
        std::string input;
        int status;
    } const refused[] = {{"world.85s", 80}, {"big.bin", 13}, {"dir.bin", 5}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.input);
        harness::remove_tree(report);
        harness::options how;
        how.terminal = false;
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, "KORBO_OPEN_FILES_REPORT=" + report);
        EXPECT_EQ(kalvars({c.input}, how).status, c.status);
        EXPECT_EQ(harness::read_file(report), "none\n");
    }
    harness::write_file(at("castle_of_the_north.bin"), "abc");
    harness::options terminal;
    terminal.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_TTY_OPENS_REPORT=" + report);
    harness::remove_tree(report);
    harness::result r = kalvars({"castle_of_the_north.bin"}, terminal);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(report), "1\n") << "the terminal opened once for six lines";

    harness::options closed;
    closed.terminal = false;
    closed.closed = {2};
    closed.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_OPEN_FILES_REPORT=" + report);
    harness::remove_tree(report);
    EXPECT_EQ(kalvars({"castle_of_the_north.bin"}, closed).status, 0);
    EXPECT_EQ(harness::read_file(report), "2 \n") << "descriptor 2 is the null device, no file";
}

TEST_F(Kalvars, ExistingOutputIsReplacedAndReadOnlyInputConverted) {
    harness::write_file(at("world.bin"), "abc");
    chmod(at("world.bin").c_str(), 0444);
    harness::write_file(at("world.85s"), std::string(500, 'o'));
    harness::options how;
    how.unprivileged = true;
    chown(at("world.85s").c_str(), 65534, 65534);
    harness::result r = kalvars({"world.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(at("world.85s")), harness::string_file(85, "world", "abc", ""));
    // Only its group's or others' write bits: no read-only file.
    if (!harness::windows()) {
        harness::write_file(at("world.86s"), "old");
        chmod(at("world.86s").c_str(), 0464);
        EXPECT_EQ(kalvars({"world.bin", "86"}).status, 0);
        EXPECT_EQ(harness::read_file(at("world.86s")), harness::string_file(86, "world", "abc", ""));
    }
}

TEST_F(Kalvars, FullDiskEndsWithTheErrorReport) {
    harness::write_file(at("world.bin"), "abc");
    ASSERT_EQ(symlink("/dev/full", at("world.85s").c_str()), 0);
    harness::result r = kalvars({"world.bin"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "Runtime error 101 at 0012:0100.\n");
    EXPECT_EQ(r.console, banner);
}

TEST_F(Kalvars, OutputThatIsTheInputIsRefused) {
    const std::string original = harness::string_file(85, "world", "abc", "");
    harness::write_file(at("world.85s"), original);
    harness::write_file(at("castle.bin"), "xyz");
    ASSERT_EQ(link(at("castle.bin").c_str(), at("castle.86s").c_str()), 0);
    mkdir(at("sub").c_str(), 0755);
    ASSERT_EQ(symlink("../world.85s", at("sub/world.85s").c_str()), 0);
    struct {
        std::vector<std::string> args;
        std::string output;
    } const cases[] = {
        {{"world.85s"}, "world.85s"},
        {{"castle.bin", "86"}, "castle.86s"},
        {{"sub/world.85s"}, "sub/world.85s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        harness::result r = kalvars(c.args);
        EXPECT_EQ(r.status, 80);
        EXPECT_EQ(r.console, banner + "Can't create '" + c.output + "': it is the input file!\n");
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(harness::read_file(at("world.85s")), original);
    EXPECT_EQ(harness::read_file(at("castle.bin")), "xyz");
}

TEST_F(Kalvars, InterruptionEndsWithStatus255) {
    SKIP_FOR_WINDOWS("needs a pseudo-terminal and a FIFO");
    // The output is a FIFO with no reader, so the run waits in its create.
    harness::write_file(at("world.bin"), "abc");
    ASSERT_EQ(mkfifo(at("world.85s").c_str(), 0644), 0);
    harness::options how;
    how.interrupt_after = banner;  // once the whole banner is shown
    harness::result r = kalvars({"world.bin"}, how);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.console, banner + "^C");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::read_file(at("world.bin")), "abc");
}

// Started with Ctrl-C ignored (trap '' INT, a background job of a
// script), the program keeps ignoring it: once a reader comes, it goes
// on, and its checksum pass finds that the FIFO did not keep the bytes.
TEST_F(Kalvars, AnIgnoredInterruptionStaysIgnored) {
    SKIP_FOR_WINDOWS("needs a pseudo-terminal and a FIFO");
    harness::write_file(at("world.bin"), "abc");
    ASSERT_EQ(mkfifo(at("world.85s").c_str(), 0644), 0);
    harness::options how;
    how.interrupt_after = banner;  // once the whole banner is shown
    how.interrupt_ignored = true;
    how.release_fifo = at("world.85s");
    harness::result r = kalvars({"world.bin"}, how);
    EXPECT_EQ(r.status, 33);
    EXPECT_EQ(r.console, banner + "^C");
    EXPECT_EQ(r.out, "Runtime error 033 at 0014:0200.\n");
}

// What a careful tool meets beyond a terminal and regular files: a size
// limit on files, a console whose reader has gone, closed standard
// descriptors. The status and the files are what they would be anyway.
TEST_F(Kalvars, SignalsAndClosedDescriptors) {
    SKIP_FOR_WINDOWS("signals, limits and descriptors are POSIX's");
    const std::string payload = harness::random_bytes(5, 4000);
    const std::string file = harness::string_file(85, "world", payload, "");
    harness::write_file(at("world.bin"), payload);
    harness::options limited;
    limited.file_size_limit = 1024;
    harness::result r = kalvars({"world.bin"}, limited);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.out, "Runtime error 101 at 0012:1000.\n");
    EXPECT_EQ(harness::read_file(at("world.85s")), file.substr(0, 1024));

    harness::options gone;
    gone.terminal = false;
    gone.error_reader_gone = true;
    r = kalvars({"world.bin"}, gone);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(harness::read_file(at("world.85s")) == file);

    harness::options closed;
    closed.terminal = false;
    closed.closed = {0, 1, 2};
    r = kalvars({"world.bin"}, closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(harness::read_file(at("world.85s")) == file);
}

// With standard output closed, a file opened later must not take its
// number and receive the report of a failure, whether or not there is a
// null device to fill the number with.
TEST_F(Kalvars, AClosedStandardOutputTakesNoFile) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    const std::string payload = harness::random_bytes(5, 4000);
    const std::string file = harness::string_file(85, "world", payload, "");
    harness::write_file(at("world.bin"), payload);
    for (bool null_device : {true, false}) {
        SCOPED_TRACE(null_device ? "with /dev/null" : "without /dev/null");
        harness::options closed;
        closed.terminal = false;
        closed.closed = {1, 2};
        closed.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=fstat:6:5");
        if (!null_device)
            closed.environment.push_back("KORBO_NO_DEV_NULL=1");
        harness::result r = kalvars({"world.bin"}, closed);
        EXPECT_EQ(r.status, 162);
        EXPECT_TRUE(harness::read_file(at("world.85s")) == file.substr(0, file.size() - 2));
    }
}

TEST_F(Kalvars, WithoutATerminalTheLinesGoToStandardError) {
    harness::write_file(at("world.bin"), "abc");
    harness::options how;
    how.terminal = false;
    harness::result r = kalvars({"world.bin"}, how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, done);
    r = kalvars({"nope"}, how);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + "Can't open 'nope'!\n");
}

TEST_F(Kalvars, WindowsNames) {
    ONLY_FOR_WINDOWS();
    // Wine's drive Z: is the root of the POSIX file system.
    std::string windows_dir = "Z:" + dir;
    for (char& c : windows_dir)
        if (c == '/')
            c = '\\';
    mkdir(at("GAMES").c_str(), 0755);
    mkdir(at("sub").c_str(), 0755);
    struct {
        std::string input;
        std::string variable;
        std::string output;
    } const cases[] = {
        {windows_dir + "\\GAMES\\WORLD.BIN", "WORLD", "GAMES/WORLD.85s"},
        {"sub\\castle.bin", "castle", "sub/castle.85s"},
        {"caf\xC3\xA9.bin", "caf\xC3\xA9", "caf\xC3\xA9.85s"},
    };
    harness::write_file(at("GAMES/WORLD.BIN"), "\x02\x01w");
    harness::write_file(at("sub/castle.bin"), "\x02\x01w");
    harness::write_file(at("caf\xC3\xA9.bin"), "\x02\x01w");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        harness::result r = kalvars({c.input, "85", "two words", "and \"quotes\""});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, done_for(c.variable));
        EXPECT_EQ(harness::read_file(at(c.output)),
                  harness::string_file(85, c.variable, "\x02\x01w", "two words and \"quotes\" "));
    }
}

TEST_F(Kalvars, WindowsLineEndsAndReadOnlyAttribute) {
    ONLY_FOR_WINDOWS();
    // run() has checked that every line end is "\r\n"; here the read-only
    // attribute (a file without write permission, as Wine shows it) is
    // honoured even for root.
    harness::write_file(at("world.bin"), "abc");
    harness::write_file(at("world.85s"), "kept");
    chmod(at("world.85s").c_str(), 0444);
    harness::result r = kalvars({"world.bin"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.console, banner + "Can't create 'world.85s'!\n");
    EXPECT_EQ(harness::read_file(at("world.85s")), "kept");
}

// A device is no input, a hidden or system output is replaced and keeps
// those attributes, and a path longer than MAX_PATH opens.
TEST_F(Kalvars, WindowsDevicesHiddenFilesAndLongPaths) {
    ONLY_FOR_WINDOWS();
    mkdir(at("sub").c_str(), 0755);
    // A device name in a path of 260 characters or more is a device too.
    std::string windows_dir = "Z:" + dir;
    for (char& c : windows_dir)
        if (c == '/')
            c = '\\';
    const std::string far = windows_dir + "\\" + std::string(250, 'f') + "\\nul.bin";
    mkdir(at(std::string(250, 'f')).c_str(), 0755);
    for (const std::string device : {"NUL", "nul.bin", "sub\\nul.bin", "CON", "CONIN$",
                                     "conout$", far.c_str()}) {
        SCOPED_TRACE(device);
        harness::result r = kalvars({device});
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.console, banner + "Can't open '" + device + "'!\n");
    }
    harness::write_file(at("in.85s"), harness::string_file(85, "w", "\x02\x01", ""));
    harness::options here;
    here.directory = dir;
    EXPECT_EQ(harness::run(dekorbo_program, {"in.85s", "NUL"}, here).status, 1);

    // Wine keeps the attributes for the Linux file system; attrib shows them.
    harness::write_file(at("world.bin"), "abc");
    harness::write_file(at("world.85s"), "old");
    // Wine's attrib takes one attribute a call.
    for (const char* attribute : {"+h", "+s"})
        ASSERT_EQ(harness::run("cmd", {"/c", "attrib", attribute, "world.85s"}, here).status, 0);
    harness::result r = kalvars({"world.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(at("world.85s")), harness::string_file(85, "world", "abc", ""));
    std::string shown = harness::run("cmd", {"/c", "attrib", "world.85s"}, here).out;
    std::string flags = shown.substr(0, shown.find("Z:"));
    EXPECT_NE(flags.find('H'), std::string::npos) << shown;
    EXPECT_NE(flags.find('S'), std::string::npos) << shown;

    // 300 characters and more, relative and absolute.
    const std::string part(120, 'd');
    ASSERT_EQ(mkdir(at(part).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at(part + "/" + part).c_str(), 0755), 0);
    harness::write_file(at(part + "/" + part + "/" + part + ".bin"), std::string("\x02\x00", 2));
    const std::string relative = part + "\\" + part + "\\" + part + ".bin";
    // Relative, absolute, and already in the \\?\ form, which is not
    // prefixed a second time.
    for (const std::string& input : {relative, windows_dir + "\\" + relative,
                                      "\\\\?\\" + windows_dir + "\\" + relative}) {
        SCOPED_TRACE(input.size());
        r = kalvars({input, "86"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(harness::read_file(at(part + "/" + part + "/" + part + ".86s")),
                  harness::string_file(86, part, std::string("\x02\x00", 2), ""));
        harness::remove_tree(at(part + "/" + part + "/" + part + ".86s"));
    }
}

// Another program (a backup or sync tool) holds the output for a moment
// so that it cannot be opened for reading: the checksum pass waits for it.
TEST_F(Kalvars, WindowsAnOutputHeldForAMomentIsWaitedFor) {
    ONLY_FOR_WINDOWS();
    harness::write_file(at("world.bin"), "abc");
    harness::write_file(at("world.85s"), "old");
    harness::options here;
    here.directory = dir;
    std::thread holder([&] {
        harness::run(harness::program("hold_file", ""), {"world.85s", "held", "700"}, here);
    });
    for (int i = 0; i < 500 && !harness::exists(at("held")); ++i)
        usleep(10000);
    harness::result r = kalvars({"world.bin"});
    holder.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(harness::read_file(at("world.85s")), harness::string_file(85, "world", "abc", ""));
}

// Every file step and allocation made to fail once, and the interrupted
// calls that must be retried.
TEST_F(Kalvars, EachFailingStepEndsWithItsReport) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    const std::string too_large = "Can't convert 'world.bin': more than 65520 bytes!\n";
    struct {
        const char* fault;
        int status;
        std::string out;          // the report, when the run gets that far
        std::string console;      // the console line after the banner
        std::size_t size = 4000;  // of the input
    } const cases[] = {
        {"open:1:24", 4, "", "Can't open 'world.bin'!\n"},
        {"fstat:1:5", 162, "", "Can't open 'world.bin'!\n"},
        {"fstat:2:5", 162, "Runtime error 162 at 0007:0000.\n", ""},
        {"pread:1:5", 162, "Runtime error 162 at 0007:0001.\n", ""},
        {"fstat:3:5", 162, "Runtime error 162 at 0010:0001.\n", ""},
        {"close:1:5", 162, "Runtime error 162 at 0010:0002.\n", too_large, 70000},
        {"open:2:30", 150, "", "Can't create 'world.85s'!\n"},
        {"fstat:4:5", 162, "Runtime error 162 at 0010:0003.\n", ""},
#ifndef KORBO_SANITIZE  // the sanitizers' allocator cannot be interposed
        {"malloc:1", 203, "Runtime error 203 at 0011:0001.\n", ""},
        {"malloc:1", 203, "Runtime error 203 at 0011:0001.\n", "", 0},
        {"malloc:1", 203, "Runtime error 203 at 0011:0001.\n", "", 1},
#endif
        {"read:1:5", 162, "Runtime error 162 at 0011:0002.\n", ""},
        {"read:1:short", 100, "Runtime error 100 at 0011:0002.\n", ""},
        {"read:1:less", 100, "Runtime error 100 at 0011:0002.\n", ""},
        {"read:1:4", 0, "", "Converting done\n"},
        {"close:1:5", 162, "Runtime error 162 at 0011:0003.\n", ""},
        {"write:1:28", 101, "Runtime error 101 at 0012:0100.\n", ""},
        {"write:2:122", 101, "Runtime error 101 at 0012:0200.\n", ""},
        {"write:3:27", 101, "Runtime error 101 at 0012:0300.\n", ""},
        {"write:4:5", 162, "Runtime error 162 at 0012:0400.\n", ""},
        {"write:5:9", 6, "Runtime error 006 at 0012:0500.\n", ""},
        {"write:6:30", 150, "Runtime error 150 at 0012:0600.\n", ""},
        {"write:7:1", 5, "Runtime error 005 at 0012:0700.\n", ""},
        {"write:8:28", 101, "Runtime error 101 at 0012:0800.\n", ""},
        {"write:9:28", 101, "Runtime error 101 at 0012:0900.\n", ""},
        {"write:10:short", 101, "Runtime error 101 at 0012:1000.\n", ""},
        // A write that takes no byte, and says no error, has failed too.
        {"write:10:zero", 101, "Runtime error 101 at 0012:1000.\n", ""},
        {"write:10:4", 0, "", "Converting done\n"},
        {"close:2:5", 162, "Runtime error 162 at 0014:0101.\n", ""},
        {"open:4:13", 5, "Runtime error 005 at 0014:0102.\n", ""},
        {"fstat:5:5", 162, "Runtime error 162 at 0014:0103.\n", ""},
        {"fstat:6:5", 162, "Runtime error 162 at 0014:0200.\n", ""},
        {"lseek:1:22", 1, "Runtime error 001 at 0014:0300.\n", ""},
#ifndef KORBO_SANITIZE  // the sanitizers' allocator cannot be interposed
        {"malloc:2", 203, "Runtime error 203 at 0014:0401.\n", ""},
#endif
        {"read:2:5", 162, "Runtime error 162 at 0014:0402.\n", ""},
        {"read:2:short", 100, "Runtime error 100 at 0014:0402.\n", ""},
        {"read:2:4", 0, "", "Converting done\n"},
        {"write:11:28", 101, "Runtime error 101 at 0014:0700.\n", ""},
        {"close:3:5", 162, "Runtime error 162 at 0014:0800.\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fault << ", " << c.size << " bytes");
        const std::string payload = harness::random_bytes(3, c.size);
        harness::remove_tree(at("world.85s"));
        harness::write_file(at("world.bin"), payload);
        harness::options how;
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, std::string("KORBO_FAULT=") + c.fault);
        harness::result r = kalvars({"world.bin"}, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.console, banner + c.console);
        EXPECT_EQ(harness::read_file(at("world.bin")), payload);
        std::vector<std::string> names = harness::list_directory(dir);
        EXPECT_TRUE(names == std::vector<std::string>{"world.bin"} ||
                    names == (std::vector<std::string>{"world.85s", "world.bin"}));
        if (c.status == 0) {
            EXPECT_TRUE(harness::read_file(at("world.85s")) ==
                        harness::string_file(85, "world", payload, ""));
        }
    }
}

// A link to the input is put under the output's name just before the
// output is opened, after every look at the name: the file opened is
// judged, so the input is never emptied.
TEST_F(Kalvars, ALinkToTheInputSwappedInBeforeTheCreateIsRefused) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    for (const char* swap : {"world.85s>world.bin", "world.85s=world.bin"}) {
        SCOPED_TRACE(swap);
        harness::remove_tree(at("world.85s"));
        harness::write_file(at("world.bin"), "abc");
        harness::options how;
        how.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=open:2:swap");
        how.environment.push_back(std::string("KORBO_SWAP=") + swap);
        harness::result r = kalvars({"world.bin"}, how);
        EXPECT_EQ(r.status, 80);
        EXPECT_EQ(r.console, banner + "Can't create 'world.85s': it is the input file!\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(harness::read_file(at("world.bin")), "abc");
    }
}

// A failed read of the input costs no existing output: the payload is
// read before the output is created or emptied.
TEST_F(Kalvars, AFailedReadLeavesAnExistingOutputAsItIs) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    harness::write_file(at("world.bin"), harness::random_bytes(8, 4096));
    for (const char* fault : {"read:1:5", "read:1:less"}) {
        SCOPED_TRACE(fault);
        harness::write_file(at("world.85s"), "old");
        harness::options how;
        how.environment =
            harness::interposed(FAULT_INJECT_PATH, std::string("KORBO_FAULT=") + fault);
        harness::result r = kalvars({"world.bin"}, how);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out.substr(r.out.size() - 11), "0011:0002.\n");
        EXPECT_EQ(harness::read_file(at("world.85s")), "old");
    }
}

// Two runs on one output take turns. A run whose file was changed by
// another between its write and its checksum pass writes no checksum and
// claims no success (33); the file ends with one checksum, that of the
// run that got there first.
TEST_F(Kalvars, OneChecksumPerFile) {
    const std::string payload = harness::random_bytes(9, 60000);
    const std::string file = harness::string_file(85, "cc", payload, "");
    harness::write_file(at("cc.bin"), payload);
    for (int i = 0; i < 10; ++i) {
        int statuses[2] = {-1, -1};
        std::thread runs[2];
        for (int k = 0; k < 2; ++k)
            runs[k] = std::thread([&, k] { statuses[k] = kalvars({"cc.bin"}).status; });
        for (std::thread& t : runs)
            t.join();
        ASSERT_TRUE(harness::read_file(at("cc.85s")) == file) << i;
        EXPECT_TRUE(statuses[0] == 0 || statuses[1] == 0) << i;
        for (int status : statuses)
            EXPECT_TRUE(status == 0 || status == 33) << i << ": " << status;
    }
    if (harness::foreign_programs())
        return;
    harness::options how;
    how.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=close:2:grow");
    harness::result r = kalvars({"cc.bin"}, how);
    EXPECT_EQ(r.status, 33);
    EXPECT_EQ(r.out, "Runtime error 033 at 0014:0200.\n");
    EXPECT_EQ(r.console, banner);
    EXPECT_TRUE(harness::read_file(at("cc.85s")) == file.substr(0, file.size() - 2) + "!");
}

// The name is replaced by a link to another file between the write and
// the checksum pass: that file gets nothing.
TEST_F(Kalvars, TheChecksumGoesOnlyToTheFileWritten) {
    SKIP_FOR_FOREIGN_PROGRAMS("the fault interposer is preloaded into native programs");
    harness::write_file(at("world.bin"), "abc");
    harness::write_file(at("victim"), "kept");
    harness::options how;
    how.environment = harness::interposed(FAULT_INJECT_PATH, "KORBO_FAULT=close:2:swap");
    how.environment.push_back("KORBO_SWAP=world.85s>victim");
    harness::result r = kalvars({"world.bin"}, how);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Runtime error 002 at 0014:0102.\n");
    EXPECT_EQ(r.console, banner);
    EXPECT_EQ(harness::read_file(at("victim")), "kept");
}

} // namespace
