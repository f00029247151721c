// dekorbo's exit statuses, for the program and for the page that runs
// it: every error it reports ends with 16; a run that reaches its verdict
// ends with the world's compression flag (any byte, 16 among them).
#ifndef EXTRACTOR_DEKORBO_H
#define EXTRACTOR_DEKORBO_H

namespace dekorbo {

constexpr int status_ok = 0;
constexpr int status_error = 16;

} // namespace dekorbo

#endif
