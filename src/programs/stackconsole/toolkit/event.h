// The user's action that a procedure is called for.
#pragma once

#include "programs/stackconsole/toolkit/geometry.h"

namespace kesta::console::toolkit {

enum class EventKind {
    none,          // the program itself
    press,         // a button, choice or list row was pressed
    character,     // a character was typed or pasted into a text field
    erase,         // Backspace, Delete or a cut in a text field
    end_of_entry,  // Return or Tab in a text field
};

struct Event {
    EventKind kind = EventKind::none;
    Point pointer;           // on the screen, where a notice about the event is shown
    char32_t character = 0;  // the character typed; '\r' for Return, '\t' for Tab
    bool backward = false;   // Shift held with Tab
};

/// What a text field's procedure tells the field to do with the event.
enum class TextDirective {
    insert,          // let the field take the character or erase
    refuse,          // drop it, leaving the text as it was
    next_field,      // move the input focus on
    previous_field,  // move the input focus back
    stay,            // keep the focus here
};

/// What a field does with an event when its procedure has no opinion of its own.
constexpr TextDirective default_text_directive(const Event& event) {
    if (event.kind != EventKind::end_of_entry) return TextDirective::insert;
    return event.backward ? TextDirective::previous_field : TextDirective::next_field;
}

}  // namespace kesta::console::toolkit
