// Stands in for libFuzzer in ordinary builds: gives a fuzz target each file of a corpus, once.
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/octets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : std::filesystem::directory_iterator{argv[i]}) {
            std::fprintf(stderr, "%s\n", file.path().c_str());
            auto input = kesta::to_octets(kesta::as_octets(kesta::read_file(file.path()).value()));
            LLVMFuzzerTestOneInput(input.data(), input.size());
            ++replayed;
        }
    }
    return replayed > 0 ? 0 : 1;
}
