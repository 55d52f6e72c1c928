// The session primitive trace names resynchronisations apart from activity resumes, and lends its rows to the
// presentation trace once.
#include "engine/session/trace.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/scheduler.h"
#include "session_fixture.h"

namespace kesta::session::test {
namespace {

constexpr int text_tag = 0x8206;

class SessionTraceTest : public SessionTest {
protected:
    std::string traced(CodeWord code, std::uint8_t type, bool parameters_only = false, char letter = 'S') {
        kernel::intcb* interaction = interaction_of(code, std::array<std::uint8_t, 2>{0, type});
        kernel::GIP = interaction;
        reports.clear();
        if (parameters_only || letter != 'S') {
            ssitf(parameters_only, letter);
        } else {
            sitf();
        }
        kernel::GIP = nullptr;
        act_as(user_entity);
        kernel::relinter(interaction);
        const auto written = records();
        return written.empty() ? std::string{"(none)"} : written[0].text(text_tag);
    }

    /// Every text line of the row the interaction is printed with: its name, then the labels of its buffers.
    std::vector<std::string> lines(CodeWord code, std::uint8_t type) {
        traced(code, type);
        std::vector<std::string> texts;
        for (const Octets& value : records().at(0).values(text_tag)) {
            texts.emplace_back(value.begin(), std::find(value.begin(), value.end(), 0));
        }
        return texts;
    }
};

TEST_F(SessionTraceTest, ResynchronisationsAreNamedByTheirType) {
    EXPECT_EQ(traced(service::session_request::activity_resume_or_resynchronize, 0x83), "S-RESYNC-Rsp");
    EXPECT_EQ(traced(service::session_request::activity_resume_or_resynchronize, 0x80), "S-RESYNC-Req");
    EXPECT_EQ(traced(service::session_request::activity_resume_or_resynchronize, 0x02), "S-ACT-RESUME-Req/S-RESYNC");
    EXPECT_EQ(traced(service::session_indication::activity_resume_or_resynchronize, 0x83), "S-RESYNC-Cnf");
    EXPECT_EQ(traced(service::session_indication::provider_abort, 0), "S-PAB-Ind");
}

// Confirm and response name their buffers "TkDta" and "Udta"; indication and request only the second, "Udta" and
// "UDta".
TEST_F(SessionTraceTest, ResynchronisationRowsNameTheirBuffers) {
    using Lines = std::vector<std::string>;
    namespace sr = service::session_request;
    namespace su = service::session_indication;
    EXPECT_EQ(lines(sr::activity_resume_or_resynchronize, 0x80), (Lines{"S-RESYNC-Req", " Buffer2 is UDta"}));
    EXPECT_EQ(lines(sr::activity_resume_or_resynchronize, 0x83),
              (Lines{"S-RESYNC-Rsp", " Buffer1 is TkDta", " Buffer2 is Udta"}));
    EXPECT_EQ(lines(su::activity_resume_or_resynchronize, 0x81), (Lines{"S-RESYNC-Ind", " Buffer2 is Udta"}));
    EXPECT_EQ(lines(su::activity_resume_or_resynchronize, 0x83),
              (Lines{"S-RESYNC-Cnf", " Buffer1 is TkDta", " Buffer2 is Udta"}));
}

TEST_F(SessionTraceTest, ThePresentationTraceBorrowsARowOnce) {
    EXPECT_EQ(traced(service::session_request::data, 0, false, 'P'), "P-DATA-Req");
    EXPECT_EQ(traced(service::session_request::data, 0), "S-DATA-Req");
    EXPECT_EQ(traced(service::session_request::data, 0, true), "");
    EXPECT_EQ(traced(service::session_request::data, 0), "S-DATA-Req");
}

}  // namespace
}  // namespace kesta::session::test
