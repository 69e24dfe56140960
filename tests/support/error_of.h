// The message an action ends with, for tests of the errors the form's error box shows.
#pragma once

#include <string>

#include "platform/action_error.h"

namespace rfim {

// The message of the ActionError f raises, or "" when it completes.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const ActionError& e) {
        return e.what();
    }
    return "";
}

}  // namespace rfim
