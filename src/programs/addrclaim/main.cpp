#include "programs/addrclaim/address_claim.h"

int main(int argc, char** argv) {
    return kesta::addrclaim::claim_address(argc, argv);
}
