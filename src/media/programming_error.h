#pragma once
// A broken precondition between the media engine's own modules (an object destroyed while
// still referenced, a configuration no caller may give) stops the program with the
// condition as its message. Failures of input, devices and libraries never come here.

#include <cstdio>
#include <cstdlib>

#define MEDIA_REQUIRE(cond)                                     \
    do {                                                        \
        if (!(cond)) {                                          \
            std::fprintf(stderr, "%s\n", #cond);                \
            std::abort();                                       \
        }                                                       \
    } while (0)
