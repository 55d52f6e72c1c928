// Feeds an arbitrary facility field to the decoder and an arbitrary QOS record and address record to the coders.
// Whatever comes, a decoded record has its form's size, a coded field says its own length and fits a call, and the
// facilities the decoder accepted code into a field that decodes again.
#include <cstdlib>

#include "modules/stackmux/access/x25/facilities.h"
#include "modules/stackmux/access/x25/npi_address.h"

using namespace kesta;
using namespace kesta::x25;

namespace {

void check_field(const Octets& field) {
    if (field.empty()) return;
    if (field[0] != field.size() - 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const OctetSpan input{data + 1, size - 1};
    const QosForm form = (data[0] & 1) ? QosForm::selection : QosForm::range;
    const std::size_t record_size = form == QosForm::range ? sizeof(npi::QosRange) : sizeof(npi::QosSelection);

    const DecodedQos decoded = npicdqos(&input, form);
    if (decoded.result != FacilityDecoding::too_long && decoded.record.size() != record_size) std::abort();
    if (decoded.result == FacilityDecoding::decoded) {
        const Octets field = npidcqos(decoded.record, form, nullptr, nullptr);
        check_field(field);
        const OctetSpan again{field};
        const DecodedQos redecoded = npicdqos(field.empty() ? nullptr : &again, form);
        if (redecoded.result == FacilityDecoding::malformed) std::abort();
    }

    check_field(npidcqos(input, form, nullptr, nullptr));
    const auto record = read_padded_record<npi::X25Address>(input);
    const EngineAddress address = NpiToKesta(record);
    if (address.digits.count() > npi::most_dte_digits || !address.extension.valid()) std::abort();
    check_field(npidcqos(input, form, &address.extension, &address.extension));
    return 0;
}
