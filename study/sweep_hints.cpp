#include "study/sweep_hints.h"

#include <cmath>

#include "platform/extended.h"
#include "study/form_options.h"

namespace rfim::cli {

namespace {

// The option that sets a text with that text, as it would be typed: "--h-init -0.5".
std::string given(std::string FormTexts::*text, const FormTexts& t) {
    return formOptionOf(text).option() + ' ' + t.*text;
}

}  // namespace

std::optional<std::string> runErrorHint(const FormTexts& t, const SweepShape& sweep) {
    // A Run that raised a floating-point error has read every one of them.
    if (!sweep.Hi || !sweep.StepCount || !sweep.Hm) {
        return std::nullopt;
    }
    const Extended Hi = *sweep.Hi;
    const std::int32_t StepCount = *sweep.StepCount;
    const Extended Hm = *sweep.Hm;
    const std::string hInit = given(&FormTexts::Edit4, t);
    const std::string hMin = given(&FormTexts::Edit10, t);
    // In the order Run meets them: the field step, the loop picture's columns and scale, then
    // the progress of the first step.
    if (StepCount == 0) {
        return "hint: " + given(&FormTexts::Edit6, t) +
               " makes the field step (|h-init| + |h-min|) / (0.5 x steps) a division by zero; "
               "give a number of steps other than 0";
    }
    if (Hi == -0.5L) {
        return "hint: " + hInit +
               " puts the loop picture's column of the initial field, "
               "144 + h-init x 144 / (h-init + 0.5), at a division by zero";
    }
    if (Hm == 0.5L) {
        return "hint: " + hMin +
               " puts the loop picture's column of the minimum field, "
               "144 + h-min x 144 / (0.5 - h-min), at a division by zero";
    }
    if (Hi == 0 && Hm == 0) {
        return "hint: " + hInit + " and " + hMin +
               " leave the loop picture no width of field to scale, 0 / 0";
    }
    if (std::fabs(Hm) + Hi == 0) {
        return "hint: " + hInit + " and " + hMin +
               " stop the progress update of the first step, which divides by "
               "h-init + |h-min| = 0 (equal fields that are not positive, or h-init = -|h-min|)";
    }
    return std::nullopt;
}

std::string noStepWarning(const FormTexts& t, const SweepShape& sweep) {
    std::string cause;
    if (sweep.StepCount && *sweep.StepCount < 0) {
        cause = given(&FormTexts::Edit6, t) + " is negative, which makes the field step negative";
    } else if (sweep.Hi && sweep.Hm && *sweep.Hi < *sweep.Hm) {
        cause = given(&FormTexts::Edit4, t) + " lies below " + given(&FormTexts::Edit10, t) +
                " by more than a field step";
    }
    std::string warning = "warning: the sweep made no step on either branch";
    return cause.empty() ? warning : warning + ": " + cause;
}

}  // namespace rfim::cli
