/*
 * Runs the probe program with the system's calendar time, in whole seconds, as its clock.
 */
#include <ctime>

#include "programs/echoprobe/echoprobe.h"

int main(int argc, char** argv) {
    return kesta::echoprobe::echoprobe_main(argc, argv, [] { return std::time(nullptr); });
}
