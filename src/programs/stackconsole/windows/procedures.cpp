#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::windows {

ProcedureTable& console_procedures() {
    static ProcedureTable table;
    return table;
}

}  // namespace kesta::console::windows
