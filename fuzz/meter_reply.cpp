// Answers of the bench multimeter as the link reads them: a line of up to
// 255 characters, cut at its line end, then split into fetched values.
#include "devices/fluke.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the block size the fetch was asked for (1-16).
    const size_t block = data[0] % 16 + 1;
    char answer[256];
    const size_t n = size - 1 < sizeof answer - 1 ? size - 1 : sizeof answer - 1;
    std::memcpy(answer, data + 1, n);
    answer[n] = '\0';
    const size_t textLength = std::strlen(answer);
    const bool ok = korvalin::Fluke::AnswerLine(answer);
    if (std::strpbrk(answer, "\r\n") || std::strlen(answer) > textLength)
        __builtin_trap();
    if (ok && (std::strcmp(answer, "?>") == 0 || std::strcmp(answer, "=>") == 0))
        __builtin_trap();
    double sum = 0;
    const int found = korvalin::Fluke::SumValues(answer, block, sum);
    if (found < 0 || static_cast<size_t>(found) > block)
        __builtin_trap();
    return 0;
}
