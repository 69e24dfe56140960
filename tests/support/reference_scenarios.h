// Reference scenarios: the form's texts and a seed, run through the engine, the batch tool and
// the window alike so that the three front ends cannot drift apart.
#pragma once

#include <cstdint>

#include "form/form_texts.h"

namespace rfim {

struct ReferenceScenario {
    const char* name;
    FormTexts texts;
    std::uint64_t seed;
};

inline const ReferenceScenario ReferenceScenarios[] = {
    {"defaults", {}, 20240611},
    // Every text differs from the others, so two fields swapped anywhere would show; the loop
    // is asymmetric about H = 0.
    {"small asymmetric",
     {.Edit1 = "0.2",
      .Edit2 = "1.5",
      .Edit3 = "3",
      .Edit4 = "1",
      .Edit5 = "12",
      .Edit6 = "40",
      .Edit10 = "-3"},
     17},
    // More sites than the maps show.
    {"beyond the maps", {.Edit5 = "80", .Edit6 = "60"}, 5},
};

}  // namespace rfim
