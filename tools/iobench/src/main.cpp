// iobench: measures the storage under /oem with timed writes and reads,
// controlled from standard input.

#include <cstdio>
#include <iostream>

#include "console.h"

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return iobench::RunConsole(std::cin);
}
