// vardex-points: prints the digital alarm points of vardex306m_3, as a list,
// as CSV, or as an "ALARM" section to fill in for a signal file.
#include <iostream>
#include <string>
#include <vector>

#include "tools/points/points_format.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return vardex::points::RunPoints(args, std::cout, std::cerr);
}
