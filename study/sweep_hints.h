// What the batch tool says beyond the window's messages about sweep parameters that leave Run
// nothing to do: the parameters behind a floating-point error that stopped it, and a warning
// for a sweep that made no step.
#pragma once

#include <optional>
#include <string>

#include "form/form_texts.h"
#include "hysteresis/sweep_parameters.h"
#include "platform/action_error.h"

namespace rfim::cli {

// An error that ended a Run, as opposed to the disorder actions.
class RunError : public ActionError {
public:
    using ActionError::ActionError;
};

// One line naming the parameters that lead Run to a floating-point error, or nothing when the
// sweep shows none of the known causes. The texts are those the Run read, the sweep what they
// give.
std::optional<std::string> runErrorHint(const FormTexts& texts, const SweepShape& sweep);

// The warning for a Run that made no step on either branch, with its cause.
std::string noStepWarning(const FormTexts& texts, const SweepShape& sweep);

}  // namespace rfim::cli
