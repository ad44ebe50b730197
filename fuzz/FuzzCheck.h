// FuzzCheck: the harnesses' invariant check. A broken invariant is a finding: it is named on
// standard error and the process aborts, so libFuzzer keeps the input. Any harness, any thread.
#pragma once

#include <cstdio>
#include <cstdlib>

#define QV_FUZZ_CHECK(condition, what)                                                       \
    do {                                                                                     \
        if (!(condition)) {                                                                  \
            std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", __FILE__, __LINE__, \
                         what);                                                              \
            std::abort();                                                                    \
        }                                                                                    \
    } while (false)
