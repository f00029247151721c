// Runs the programs as a user runs them (under a pseudo-terminal or
// with plain pipes, with files, signals and an interposer as a test asks)
// and makes the files the tests give them (see harness.h).
#include "tests/harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace harness {

namespace {

constexpr uid_t nobody = 65534;

void die(const char* what) {
    std::fprintf(stderr, "harness: %s: %s\n", what, std::strerror(errno));
    std::_Exit(127);
}

// Runs in the child between fork and exec.
void become_program(const std::string& program, const std::vector<std::string>& args,
                    const options& how, int slave, int out, int err) {
    if (setsid() < 0)
        die("setsid");
    if (how.terminal && ioctl(slave, TIOCSCTTY, 0) < 0)
        die("TIOCSCTTY");
    // Under a terminal, standard input is the terminal, as in a shell;
    // it also keeps the terminal open while the program runs.
    int in = how.terminal ? slave : open("/dev/null", O_RDONLY);
    if (how.terminal && how.errors_on_terminal)
        err = slave;
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        die("dup2");
    if (chdir(how.directory.c_str()) < 0)
        die("chdir");
    umask(static_cast<mode_t>(how.umask));
    if (how.max_files > 0) {
        struct rlimit limit = {static_cast<rlim_t>(how.max_files),
                               static_cast<rlim_t>(how.max_files)};
        if (setrlimit(RLIMIT_NOFILE, &limit) < 0)
            die("setrlimit");
    }
    if (how.file_size_limit > 0) {
        struct rlimit limit = {static_cast<rlim_t>(how.file_size_limit),
                               static_cast<rlim_t>(how.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) < 0)
            die("setrlimit");
    }
    for (const std::string& pair : how.environment)
        putenv(const_cast<char*>(pair.c_str()));
    if (how.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) < 0 || setgid(nobody) < 0 || setuid(nobody) < 0)
            die("dropping root");
    }
    if (!how.output_file.empty()) {
        int file = open(how.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || dup2(file, 1) < 0)
            die("open the output file");
    }
    for (int fd : {how.output_reader_gone ? 1 : -1, how.error_reader_gone ? 2 : -1}) {
        int gone[2];
        if (fd >= 0 && (pipe(gone) < 0 || dup2(gone[1], fd) < 0))
            die("pipe");
    }
    // The program starts with the standard streams alone, whatever the
    // test runner left open, and with the signals at their defaults,
    // whatever the runner ignores.
    close_range(3, ~0U, 0);
    for (int fd : how.closed)
        close(fd);
    for (int sig : {SIGINT, SIGPIPE, SIGXFSZ})
        signal(sig, SIG_DFL);
    if (how.interrupt_ignored)
        signal(SIGINT, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    die("execv");
}

// Reads what is there; false once the stream has ended.
bool drain(int fd, std::string* into) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    into->append(buffer, static_cast<std::size_t>(n));
    return true;
}

// Opens the FIFO for reading, so that the program waiting in its open
// for writing goes on; the caller closes it once the program has ended.
int release(const std::string& fifo) {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        die("open the FIFO");
    return fd;
}

double time_since(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Collects the three streams until they end, or until the program has
// ended and nothing more is waiting: a process that the program left
// behind (Wine's services) may hold the pipes open much longer.
void collect(pid_t child, int master, int out, int err, const options& how, result* r,
             int* status) {
    struct pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {master, POLLIN, 0}};
    std::string* into[3] = {&r->out, &r->err, &r->terminal};
    int open_streams = master >= 0 ? 3 : 2;
    if (master < 0)
        fds[2].fd = -1;
    bool interrupted = false;
    bool signalled = false;
    bool answered = how.typed.empty() || master < 0;
    int reader = -1;
    struct timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    time_t deadline = time(nullptr) + how.seconds_allowed;
    bool ended = false;
    while (open_streams > 0) {
        if (time(nullptr) > deadline) {
            kill(child, SIGKILL);
            r->out_of_time = true;
            break;
        }
        if (!ended && waitpid(child, status, WNOHANG) == child)
            ended = true;
        int ready = poll(fds, 3, ended ? 50
                                 : how.interrupt_after_ms > 0 || how.signal_after_ms > 0 ? 20
                                                                                         : 1000);
        if (ready < 0 && errno != EINTR)
            die("poll");
        if (ready == 0 && ended)
            break;
        for (int i = 0; i < 3; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
                !drain(fds[i].fd, into[i])) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
        if (how.signal_after_ms > 0 && !signalled && !ended &&
            time_since(started) * 1000 >= how.signal_after_ms)
            signalled = kill(child, how.signal) == 0;
        if (!answered && (r->err.find(how.type_after) != std::string::npos ||
                          r->terminal.find(how.type_after) != std::string::npos))
            answered = write(master, how.typed.data(), how.typed.size()) ==
                       static_cast<ssize_t>(how.typed.size());
        bool due = how.interrupt_after_ms > 0 &&
                   time_since(started) * 1000 >= how.interrupt_after_ms;
        if ((due || !how.interrupt_after.empty()) && !interrupted &&
            (due || r->terminal.find(how.interrupt_after) != std::string::npos)) {
            interrupted = write(master, "\x03", 1) == 1;
            // Long enough for the terminal to act on the Ctrl-C first.
            usleep(100000);
            if (interrupted && !how.release_fifo.empty())
                reader = release(how.release_fifo);
        }
    }
    if (reader >= 0)
        close(reader);
}

// A copy of the program that nobody can run, wherever the build lies.
std::string runnable_by_nobody(const std::string& program) {
    std::string copy = process_scratch_directory() + program.substr(program.rfind('/'));
    if (!exists(copy)) {
        write_file(copy, read_file(program));
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

// Every line end of a Windows program is "\r\n"; the tests read "\n".
std::string windows_lines(const std::string& text, const char* stream) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ADD_FAILURE() << "a bare line feed on " << stream << ": " << text;
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        plain += text[i];
    }
    return plain;
}

} // namespace

namespace {

// The programs of another build, started through its emulator: named by
// KORBO_FOREIGN_BUILD, the folder of that build, which describes itself
// in foreign-programs.txt (lines name=, emulator=, suffix=).
struct foreign_build {
    std::string folder;
    std::string name;
    std::string emulator;
    std::string suffix;
};

const foreign_build& foreign() {
    static const foreign_build build = [] {
        foreign_build b;
        const char* folder = std::getenv("KORBO_FOREIGN_BUILD");
        if (folder == nullptr || *folder == '\0')
            return b;
        b.folder = folder;
        std::ifstream in(b.folder + "/foreign-programs.txt");
        for (std::string line; std::getline(in, line);) {
            std::string value = line.substr(line.find('=') + 1);
            if (line.rfind("name=", 0) == 0)
                b.name = value;
            else if (line.rfind("emulator=", 0) == 0)
                b.emulator = value;
            else if (line.rfind("suffix=", 0) == 0)
                b.suffix = value;
        }
        if (b.name.empty() || b.emulator.empty())
            throw std::runtime_error("no usable foreign-programs.txt in " + b.folder);
        return b;
    }();
    return build;
}

} // namespace

bool foreign_programs() { return !foreign().name.empty(); }

bool windows() { return foreign().name == "windows"; }

std::string windows_prefix() { return foreign().folder + "/wine-prefix"; }

std::string program(const char* name, const char* built) {
    return foreign_programs() ? foreign().folder + "/" + name + foreign().suffix : built;
}

namespace {

// Wine's server, started by the first Windows program of a run, would keep
// that program's standard error and write into it as it exits (a dump of
// its objects), long after: the test that started it would fail on lines
// that are not the program's. So the server is started here first, once a
// process, with its output to /dev/null, and stays a minute after its last
// program (scripts/test starts one for the whole suite in the same way; a
// second start while one runs is refused, which is fine).
void start_wine_server() {
    pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        setenv("WINEPREFIX", windows_prefix().c_str(), 1);
        execlp("wineserver", "wineserver", "-p60", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

void start_wine_server_apart() {
    static std::once_flag once;
    std::call_once(once, start_wine_server);
}

result run_once(const std::string& program, const std::vector<std::string>& args,
                const options& asked) {
    options how = asked;
    std::vector<std::string> arguments = args;
    std::string runner = program;
    bool as_nobody = how.unprivileged && geteuid() == 0;
    if (foreign_programs()) {
        runner = foreign().emulator;
        arguments.insert(arguments.begin(), as_nobody ? runnable_by_nobody(program) : program);
        as_nobody = false;
    }
    if (windows()) {
        how.terminal = false;
        how.unprivileged = false;
        how.environment.push_back("WINEPREFIX=" + windows_prefix());
        how.environment.push_back("WINEDEBUG=-all");
        start_wine_server_apart();
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0)
        die("pipe");
    int master = -1, slave = -1;
    if (how.terminal) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0)
            die("openpty");
        struct termios mode;
        tcgetattr(slave, &mode);
        mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        tcsetattr(slave, TCSANOW, &mode);
        fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    std::string path = as_nobody ? runnable_by_nobody(runner) : runner;
    pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0)
        become_program(path, arguments, how, slave, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    if (slave >= 0)
        close(slave);
    result r;
    int status = -1;
    collect(child, master, out[0], err[0], how, &r, &status);
    if (status == -1)
        waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    close(out[0]);
    close(err[0]);
    if (master >= 0)
        close(master);
    if (windows()) {
        r.out = windows_lines(r.out, "standard output");
        r.err = windows_lines(r.err, "standard error");
    }
    r.console = how.terminal ? r.terminal : r.err;
    return r;
}

// The last run, shown when a check of a test fails, so that an
// unexpected status comes with what the program said. A program is often
// run on a thread of its own (beside the scripted calculator) while the
// checks are made on the test's.
std::mutex last_run_lock;
std::string last_run;

std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 2000)) {
        char hex[8];
        if (c == '\n' || (c >= 0x20 && c < 0x7F))
            out += static_cast<char>(c);
        else
            std::snprintf(hex, sizeof hex, "\\x%02X", c), out += hex;
    }
    return text.size() > 2000 ? out + "..." : out;
}

void remember(const std::string& program, const std::vector<std::string>& args,
              const result& r) {
    std::string line = program;
    for (const std::string& a : args)
        line += " " + a;
    std::lock_guard<std::mutex> hold(last_run_lock);
    last_run = "the last program run: " + shown(line) + "\nstatus " + std::to_string(r.status) +
               (r.out_of_time ? " (killed: it ran past the time a run is given)" : "") +
               "\nstandard output:\n" + shown(r.out) + "\nstandard error:\n" + shown(r.err) +
               "\nterminal:\n" + shown(r.terminal) + "\n";
}

struct failure_printer : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& part) override {
        std::lock_guard<std::mutex> hold(last_run_lock);
        if (part.failed() && !last_run.empty())
            std::fprintf(stderr, "%s", last_run.c_str());
    }
};

// Registered before the tests run, in every test program with a harness.
const bool printer_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new failure_printer);
    return true;
}();

} // namespace

result run(const std::string& program, const std::vector<std::string>& args,
           const options& how) {
    result r = run_once(program, args, how);
    // Every run of the programs prints a line. Under load, Wine now and
    // then fails to start a program at all: it ends with 1 and nothing
    // shown, which is no verdict of the program's, so it is run again.
    if (windows() && r.status != 0 && r.out.empty() && r.err.empty() && r.terminal.empty())
        r = run_once(program, args, how);
    remember(program, args, r);
    return r;
}

std::string scratch_directory() {
    char name[] = "/tmp/korbo-test-XXXXXX";
    if (mkdtemp(name) == nullptr)
        die("mkdtemp");
    // The unprivileged runs must reach the files of the test.
    chmod(name, 0755);
    return name;
}

void remove_tree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void remove_at_exit(const std::string& path) {
    static std::vector<std::string> paths;
    if (paths.empty())
        std::atexit([] {
            for (const std::string& p : paths)
                remove_tree(p);
        });
    paths.push_back(path);
}

const std::string& process_scratch_directory() {
    static const std::string made = [] {
        std::string path = scratch_directory();
        remove_at_exit(path);
        return path;
    }();
    return made;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> interposed(const char* library, const std::string& setting) {
    // The sanitizers' runtime would otherwise insist on coming first.
    return {std::string("LD_PRELOAD=") + library, setting,
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

namespace {

void append_word(std::string* bytes, unsigned value) {
    bytes->push_back(static_cast<char>(value & 0xFF));
    bytes->push_back(static_cast<char>((value >> 8) & 0xFF));
}

} // namespace

std::string string_file(unsigned model, const std::string& name, const std::string& payload,
                        const std::string& comment) {
    std::string bytes = model == 86 ? "**TI86**" : "**TI85**";
    bytes += std::string("\x1A", 1) + (model == 86 ? '\x0A' : '\x0C') + '\0';
    std::string padded = comment.substr(0, 42);
    padded.resize(42, '\0');
    bytes += padded;
    append_word(&bytes, static_cast<unsigned>(payload.size() + name.size() + 10));
    std::string section;
    append_word(&section, static_cast<unsigned>(name.size() + 4));
    append_word(&section, static_cast<unsigned>(payload.size() + 2));
    section += '\x0C';
    section += static_cast<char>(name.size());
    section += name;
    append_word(&section, static_cast<unsigned>(payload.size() + 2));
    append_word(&section, static_cast<unsigned>(payload.size()));
    section += payload;
    unsigned sum = 0;
    for (unsigned char c : section)
        sum += c;
    append_word(&section, sum);
    return bytes + section;
}

std::string link_file(unsigned model, const std::vector<file_variable>& variables, bool padded,
                      const std::string& comment) {
    std::string bytes = model == 86 ? "**TI86**" : "**TI85**";
    bytes += std::string("\x1A", 1) + (model == 86 ? '\x0A' : '\x0C') + '\0';
    std::string text = comment.substr(0, 42);
    text.resize(42, '\0');
    bytes += text;
    std::string section;
    for (const file_variable& v : variables) {
        std::string name = v.name;
        if (padded)
            name.resize(8, ' ');
        append_word(&section, static_cast<unsigned>(name.size() + 4));
        append_word(&section, static_cast<unsigned>(v.data.size()));
        section += static_cast<char>(v.type);
        section += static_cast<char>(v.name.size());
        section += name;
        append_word(&section, static_cast<unsigned>(v.data.size()));
        section += v.data;
    }
    append_word(&bytes, static_cast<unsigned>(section.size()));
    unsigned sum = 0;
    for (unsigned char c : section)
        sum += c;
    append_word(&section, sum);
    return bytes + section;
}

std::string string_data(const std::string& payload) {
    std::string data;
    append_word(&data, static_cast<unsigned>(payload.size()));
    return data + payload;
}

std::string random_bytes(unsigned seed, std::size_t count) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

const std::vector<backup_sizes>& backups_under_64k() {
    static const std::vector<backup_sizes> cases = {
        {85, {0x8B1, 0x19B3, 0xDA}},
        {85, {0x8B1, 0x400, 0}},
        {86, {0x368C, 0x2001, 0x115, 0x141}},
        {86, {0x368C, 0x1000, 0, 0x3A2}},
    };
    return cases;
}

} // namespace harness
