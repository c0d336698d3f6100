// cellcfg: configures the cellular module (SIM hot-swap detection).
// Usage: cellcfg <config file>

#include <cstddef>

#include "cell_config.h"

int main(int argc, char** argv) { return cellcfg::Run({argv, static_cast<std::size_t>(argc)}); }
