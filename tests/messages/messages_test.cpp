/*
 * Pins the octet layout of the message records and some of their constants. Records are written
 * with OctetWriter and compared as hex text, or read from hex and checked field by field, so a
 * changed field order, width or byte order fails here.
 */
#include <gtest/gtest.h>

#include "base/octet_writer.h"
#include "messages/dlpi.h"
#include "messages/message_types.h"
#include "messages/npi.h"
#include "messages/opi.h"
#include "messages/stream_ioctls.h"
#include "messages/tpi.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

TEST(TpiLayouts, ABindRequestForAWildcardAddressIsBigEndianWords) {
    Octets message;
    tpi::InetAddress any{};
    // The offset 16 is the size of the four-word request, so the address follows it directly. A
    // default address already carries family 2; its other octets are zero.
    OctetWriter{message}.record(tpi::TBindReq{tpi::T_BIND_REQ, 16, 16, 0}).record(any);
    EXPECT_EQ(shown(message), "00 00 00 1A 00 00 00 10 00 00 00 10 00 00 00 00 "
                              "00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(TpiLayouts, ACapabilityAnswerCarriesTheInformationAnswerInside) {
    // The 44 zero octets stand for the nested information answer. The identifier 7 is read
    // correctly only if that record takes exactly this size.
    auto answer =
        read_record<tpi::TCapabilityAck>(hex("00 00 00 1F 00 00 00 02") + Octets(44) + hex("00 00 00 07")).value();
    EXPECT_EQ(answer.PRIM_type, tpi::T_CAPABILITY_ACK);
    EXPECT_EQ(answer.CAP_bits1, tpi::TC1_ACCEPTOR_ID);
    EXPECT_EQ(answer.ACCEPTOR_id, 7);
}

TEST(OpiLayouts, TheHeaderAndThePacketIdentifiersAreBigEndianAndACutHeaderIsNone) {
    auto message = hex("C8 00 41 41 00 00 00 00 00 20 00 01 00 00 00 07 12 34 56 78");
    auto header = opi::read_header(message).value();
    EXPECT_EQ(header.Type, opi::message_type::MSG_OSIPI | opi::message_type::MSG_PKT | opi::message_type::MSG_EVENT);
    EXPECT_EQ(header.Event, OPI_REGISTER);
    EXPECT_EQ(header.Pi1, OPI_VERSION);
    // The header proper takes 12 octets and the two packet identifiers 8 more. The cuts to 19 and
    // 11 below are each one octet short.
    EXPECT_EQ(opi::header_size(header.Type), 20u);
    auto ids = opi::read_packet_ids(message).value();
    EXPECT_EQ(ids.destination, 7u);
    EXPECT_EQ(ids.source, 0x12345678u);
    EXPECT_FALSE(opi::read_packet_ids(OctetSpan{message}.first(19)));
    EXPECT_FALSE(opi::read_header(OctetSpan{message}.first(11)));
}

TEST(NpiAndDlpiLayouts, TheDaemonsBindRequestsHaveTheirFixedSizes) {
    Octets npi_bind;
    OctetWriter{npi_bind}.record(npi::NBindReq{npi::N_BIND_REQ, 36, 20, 0, npi::TOKEN_REQUEST});
    EXPECT_EQ(shown(npi_bind), "00 00 00 06 00 00 00 24 00 00 00 14 00 00 00 00 00 00 00 02");
    Octets dlpi_bind;
    // Six fields fill five words, because the service mode and the field after it take 16 bits
    // each: 00 02 00 00.
    OctetWriter{dlpi_bind}.record(dlpi::DlBindReq{dlpi::DL_BIND_REQ, 0xFE, 0, dlpi::DL_CLDLS, 0, 0});
    EXPECT_EQ(shown(dlpi_bind), "00 00 00 01 00 00 00 FE 00 00 00 00 00 02 00 00 00 00 00 00");
}

TEST(StreamRecords, PriorityAndHeadCommandsAreTold) {
    EXPECT_TRUE(streams::is_high_priority(streams::M_PCPROTO));
    EXPECT_FALSE(streams::is_high_priority(streams::M_CTL));
    // Priority and data are separate questions, and M_PCPROTO answers yes to both.
    EXPECT_TRUE(streams::is_data_message(streams::M_PCPROTO));
    EXPECT_FALSE(streams::is_data_message(streams::M_IOCTL));
    EXPECT_TRUE(streams::is_head_command(streams::I_LINK));
    EXPECT_TRUE(streams::is_head_command(streams::I_PUNLINK));
    EXPECT_FALSE(streams::is_head_command(302));
}

}  // namespace
}  // namespace kesta::test
