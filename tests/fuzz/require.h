#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property stops the fuzzer, which keeps the input that broke it.
inline void Require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}
