// kalvars's exit statuses, for the program and for the page that runs
// it and tells a player what each means. A refused input ends with a DOS
// number as every failure does: 13 is "invalid data" (too large, or
// larger than its size says), 80 "file exists" (the output would be the
// input file).
#ifndef CONVERTER_KALVARS_H
#define CONVERTER_KALVARS_H

#include "platform/platform.h"

namespace kalvars {

constexpr int status_ok = 0;
constexpr int status_unfit_input = 13;
constexpr int status_input_is_output = platform::dos_file_exists;
constexpr int status_interrupted = 255;

} // namespace kalvars

#endif
