// The program entry's power action for a run status given as argument.

#include <cstdlib>

#include "controller/process_entry.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        return 2;
    }
    rxentry::RunPowerAction(std::atoi(argv[1]));
    return 0;
}
