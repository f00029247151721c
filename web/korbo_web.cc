// The one entry of the web page's module: the first argument names the
// program to run, kalvars, dekorbo or fields, and the rest are its own.
// The programs are compiled unchanged, their main renamed.
#include <cstring>

int kalvars_main(int argc, char** argv);
int dekorbo_main(int argc, char** argv);
int fields_main(int argc, char** argv);

namespace {

constexpr int status_no_such_program = 127;

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return status_no_such_program;
    if (std::strcmp(argv[1], "kalvars") == 0)
        return kalvars_main(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "dekorbo") == 0)
        return dekorbo_main(argc - 1, argv + 1);
    if (std::strcmp(argv[1], "fields") == 0)
        return fields_main(argc - 1, argv + 1);
    return status_no_such_program;
}
