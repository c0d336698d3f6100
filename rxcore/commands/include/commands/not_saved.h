#pragma once

// The acknowledgement's message of a command whose settings were not
// stored, because the store refused them or could not write rtk.conf:
// nothing the command would have set has changed.
inline constexpr const char* kNotSaved = "Not saved";
