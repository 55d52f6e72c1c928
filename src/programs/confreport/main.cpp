// confreport [-v] [-f filename]: checks a stack configuration file and prints a report of the stack it describes.
#include <clocale>
#include <iostream>

#include "programs/confreport/confreport.h"

int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");
    return kesta::confreport::run(argc, argv, std::cout, std::cerr);
}
