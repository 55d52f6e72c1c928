// endless_value LOCAL REMOTE PROGRESS: associates from LOCAL with REMOTE (psel/ssel/tsel/nsap, as the sample programs
// take them), says "associated", then sends one P-DATA value that never ends, in pieces of 4 KB to 64 KB each given
// with AP_MORE. After each piece it writes the octets given so far, as a decimal number, over the start of the file
// PROGRESS, so that a watcher can tell whether it is still making headway. It ends only when a put fails.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "sample.h"
}

namespace {

/// The head of a PDV-list whose one value claims 4 GB less a little, more than any run sends: a definite length, so
/// that a decoder that reads it as it comes finds nothing wrong.
std::vector<unsigned char> value_head(long context) {
    std::vector<unsigned char> head{0x61, 0x84, 0xFF, 0xFF, 0xFF,
                                    0xF0, 0x30, 0x84, 0xFF, 0xFF,
                                    0xFF, 0xE0, 0x02, 0x01, static_cast<unsigned char>(context),
                                    0x81, 0x84, 0xFF, 0xFF, 0xFF,
                                    0xD0};
    return head;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: endless_value LOCAL REMOTE PROGRESS\n");
        return 2;
    }
    const int progress = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fd = sample_open(argv[1], AP_INITIATOR);
    sample_address address;
    if (progress < 0 || fd < 0 || sample_parse_address(argv[2], 1, &address) != 0 || sample_set_contexts(fd, 1) != 0 ||
        ap_set_env(fd, AP_REM_PADDR, reinterpret_cast<unsigned long>(&address.paddr)) != 0) {
        std::fprintf(stderr, "preparing the endpoint failed\n");
        return 1;
    }
    ap_cdata_t cdata{};
    if (sample_send(fd, A_ASSOC_REQ, &cdata, nullptr, 0) != 0) return 1;
    sample_data arrival{nullptr, 0, 0};
    unsigned long sptype = 0;
    std::memset(&cdata, 0, sizeof cdata);
    if (sample_receive(fd, &sptype, &cdata, &arrival) != 0 || sptype != A_ASSOC_CNF || cdata.assoc_cnf.res != 0) {
        std::fprintf(stderr, "the association was not accepted\n");
        return 1;
    }
    std::printf("associated\n");
    std::fflush(stdout);

    const long context = sample_data_context(fd);
    if (context < 0 || context > 127) return 1;
    std::vector<unsigned char> piece(64 << 10, 0x5A);
    const std::vector<unsigned char> head = value_head(context);
    std::memcpy(piece.data(), head.data(), head.size());
    unsigned long long given = 0;
    for (std::size_t round = 0;; ++round) {
        // 4 KB, 8 KB, ... 64 KB, and again.
        const std::size_t size = (round % 16 + 1) * 4096;
        ap_ubuf_t ubuf;
        ubuf.maxlen = static_cast<unsigned>(size);
        ubuf.len = static_cast<unsigned>(size);
        ubuf.buf = piece.data();
        if (ap_snd(fd, P_DATA_REQ, nullptr, &ubuf, AP_MORE) != 0) {
            std::fprintf(stderr, "a piece after %llu octets was refused: %s\n", given, ap_error());
            return 1;
        }
        if (round == 0) std::memset(piece.data(), 0x5A, head.size());
        given += size;
        const std::string shown = std::to_string(given) + "\n";
        if (pwrite(progress, shown.data(), shown.size(), 0) < 0) return 1;
    }
}
