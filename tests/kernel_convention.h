// kernel_convention.h - a check, in each suite that runs against both
// builds of the kernel stand-in, that the build it runs with is the one
// the test run asked for (FAX_EXPECT_CDECL_KERNEL=1: the cdecl services).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kernel/kernel_test.h"

TEST(KernelConvention, TheKernelAskedForIsLoaded) {
    const char* want = std::getenv("FAX_EXPECT_CDECL_KERNEL");
    EXPECT_EQ(KrnTestServicesAreCdecl(), want && std::strcmp(want, "1") == 0 ? 1 : 0);
}
