// Compiled by a test that expects this to fail: the diagnostic must show the actual size (12) beside
// the expected one (16).
#include "platform/base/packed.h"

struct TwelveBytes {
    uint32_t first;
    uint32_t second;
    uint32_t third;
};
CORVANE_ASSERT_SIZE(TwelveBytes, 16);
