/*
 * Turns each registry command into one call on the registry and one confirm sent by `xpoid`, so a
 * failure reaches the user as a diagnostic in the confirm and not through the return value.
 */
#include "engine/presentation/registry_commands.h"

#include "engine/presentation/chain_editing.h"
#include "engine/presentation/upward_builders.h"
#include "engine/service/interaction_builder.h"

namespace kesta::presentation {

bool answer_registry_command(ObjectIdRegistry& registry, kernel::intcb& command, int sap_index) {
    const auto parameters = service::parameters_of<RegistryParameters>(command);
    const auto diag = [](RegistryDiag value) { return static_cast<std::uint8_t>(value); };
    switch (command.code_word()) {
    case registry_code::insert_request: {
        // A management user may hand the image over in several buffers.
        const Octets image = first_buffer_octets(kernel::single_buffer(std::move(command.chain1)));
        command.chain1.reset();
        command.chain2.reset();
        const RegistryAnswer answer = registry.insert(image);
        // The row goes up whatever the diagnostic is.
        xpoid(sap_index, diag(answer.diag), static_cast<std::uint32_t>(answer.row), {}, registry_code::insert_confirm);
        return true;
    }
    case registry_code::delete_request:
        // A delete is told its row by the parameter area alone, so buffers that come with it are
        // dropped unread.
        command.chain1.reset();
        command.chain2.reset();
        xpoid(sap_index, diag(registry.remove(parameters.index.value())), 0, {}, registry_code::delete_confirm);
        return true;
    case registry_code::read_request: {
        command.chain1.reset();
        command.chain2.reset();
        Octets image;
        RegistryDiag read = registry.read(parameters.index.value(), image);
        BufferChain answer;
        // The image is put in a buffer only after a successful read; any other diagnostic goes up
        // with an empty chain.
        if (read == RegistryDiag::done && make_buffer(answer, image) == BufferStatus::shortage)
            read = RegistryDiag::full;  // no room for the answer
        xpoid(sap_index, diag(read), 0, std::move(answer), registry_code::read_confirm);
        return true;
    }
    // Chains are released inside the cases, so an unknown code gets here with its data untouched.
    default: return false;
    }
}

}  // namespace kesta::presentation
