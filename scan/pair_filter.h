// The filter kernels: test the finder's three bytes at many starts at once.
// SSE2 is always there on x86-64; AVX2 is taken when the processor has it.
// The scalar form serves other targets and the tests.
#pragma once

#include <cstddef>

#include "scan/finder.h"

std::size_t PairFilterScalar(const Finder& f, const unsigned char* hay, std::size_t from,
                             std::size_t end);
std::size_t PairFilterSse2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
std::size_t PairFilterAvx2(const Finder& f, const unsigned char* hay, std::size_t from,
                           std::size_t end);
bool HaveAvx2();

// The best kernel this processor runs.
PairFilter BestPairFilter();
