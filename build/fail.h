// One-line error paths for the packer's steps: a step that fails returns
// false with its message in the caller's `error` string.
#pragma once
#include <string>

#define RETURN_FAIL_IF(condition, message) \
    do {                                   \
        if (condition) {                   \
            error = (message);             \
            return false;                  \
        }                                  \
    } while (0)

// Returns false at once when a step that sets error itself fails.
#define RETURN_IF_FAILED(step) \
    do {                       \
        if (!(step))           \
            return false;      \
    } while (0)
