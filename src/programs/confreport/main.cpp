// confreport [-v] [-f filename]: checks a stack configuration file and prints a report of the stack it describes.
#include <clocale>
#include <exception>
#include <iostream>

#include "programs/confreport/confreport.h"

int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");
    try {
        return kesta::confreport::run(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& failure) {
        // A translated message whose format does not fit its values, or no memory left.
        std::cerr << "confreport: " << failure.what() << "\n";
        return 1;
    }
}
