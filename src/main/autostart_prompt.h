// The one-time offer to start the program when the user signs in. That it was made is remembered
// in the preferences and in a marker file before the dialog shows; either keeps it from coming back.
#pragma once

#include "platform/app.h"

namespace korvenwyld {

inline constexpr char kAutostartMarkerName[] = "autostart-asked";

// Called by the main window's focus reaction for the one attempt of the run. Records the offer,
// then shows the dialog without waiting for the answer.
void maybe_prompt_autostart_once(platform::App& app);

// The dialog's answer, on the dialog service's thread: Yes turns the login item on.
void on_autostart_answer(platform::App& app, bool agreed);

}  // namespace korvenwyld
