#pragma once
// The check of the fuzz targets.
#include <cstdio>
#include <cstdlib>

// Stops the fuzzer on a broken property, so that it lands as a crash.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
