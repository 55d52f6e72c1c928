/* A program in C99 that uses the installed library's coding routines and globals, built with the flags of
 * pkg-config kesta-assoc: it codes a context list, reads it back, maps a primitive to its event and reads the
 * exception flag. Its status is 0 when every result is the one expected, else it says what differed. */
#include <kesta/assoc_internals.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void expect(int holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "coding_program: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Context 1 is 1.0.9506.2.1 in the basic encoding rules; the library adds ISO 8650's as context 3. */
    static const unsigned char expected[] = {0x0E, 0x00, 0x00, 0x01, 0x80, 0x05, 0x28, 0xCA, 0x22, 0x02,
                                             0x01, 0x00, 0x02, 0x51, 0x01, 0x0D, 0x00, 0x00, 0x03, 0x80,
                                             0x04, 0x52, 0x01, 0x00, 0x01, 0x00, 0x02, 0x51, 0x01};
    static const unsigned char abstract_encoding[] = {0x06, 0x05, 0x28, 0xCA, 0x22, 0x02, 0x01};
    static const unsigned char basic_encoding[] = {0x06, 0x02, 0x51, 0x01};
    objid_t abstract, transfer;
    objid_t* transfers[1];
    ap_cdl_item_t item;
    ap_cdl_t list, read;
    long length = 64;
    unsigned char* coded = malloc((size_t)length);
    void* elements;

    abstract.length = sizeof abstract_encoding;
    memcpy(abstract.b.short_buf, abstract_encoding, sizeof abstract_encoding);
    transfer.length = sizeof basic_encoding;
    memcpy(transfer.b.short_buf, basic_encoding, sizeof basic_encoding);
    transfers[0] = &transfer;
    item.pci = 1;
    item.a_sytx = &abstract;
    item.size_t_sytx = 1;
    item.m_t_sytx = transfers;
    list.size_ap_cdl = 1;
    list.m_ap_cdl = &item;

    expect(coded != NULL, "no memory");
    if (!coded) return 1;
    expect(appcdl(&list, &length, &coded) == AP_CODED, "appcdl refused the list");
    expect(coded && length == (long)sizeof expected && memcmp(coded, expected, sizeof expected) == 0,
           "appcdl wrote other octets");
    expect(coded && apgcdl(coded, length, &read) == AP_CODED, "apgcdl refused what appcdl wrote");
    expect(read.size_ap_cdl == 2 && read.m_ap_cdl[0].pci == 1 && read.m_ap_cdl[1].pci == 3,
           "apgcdl read other contexts");
    elements = read.m_ap_cdl;
    expect(apfmem(AP_MEM_CDL_ITEMS, read.size_ap_cdl, &elements) == 0 && elements == NULL, "apfmem failed");
    free(coded);

    expect(ai_event_ato(A_ASSOC_RSP, 2) == 0x2804, "a refusing A-ASSOCIATE response is not event 0x2804");
    expect(ag_exception == 0, "ag_exception is set before any abort");
    expect(SapTable[0] == 217 && SapTable[3] == -1, "SapTable holds other numbers");
    if (failures == 0) printf("coded a context list of %ld octets; ag_exception = %d\n", length, ag_exception);
    return failures == 0 ? 0 : 1;
}
