#pragma once

#include <string>

namespace rx::config {

// The note korvan.db-ahead that a caster line leaves in the program's data
// folder while its credentials stand ahead of its settings: the token of
// the rows kept for it and the mark the files get once they hold its
// settings.
struct AheadNote {
    std::string token;
    std::string mark;
};

// What stands at the note's path when it is looked at, links not followed.
struct NoteEntry {
    enum class Kind {
        kNone,  // nothing
        kNote,  // a note as a caster line writes it: `note`
        // Anything no caster line writes (a directory, a FIFO, a socket, a
        // device, a link, a file too long or not of the note's form):
        // `what` tells what, for the log.
        kOdd,
        // A regular file (or the folder) that cannot be read now, an I/O
        // error say: `what` tells why.
        kUnreadable,
    };
    Kind kind = Kind::kNone;
    AheadNote note;
    std::string what;
};

// The note's path, under the system root.
std::string NotePath();
// A token no other line draws, of the note's form.
std::string NewNoteToken();
// Looks at the note's path without following a link there and without
// opening anything but a regular file, read up to what a note can hold.
NoteEntry FindNote();
// Puts the note in place (owner only), replacing a link, FIFO or file
// there; false, logged, when it cannot be written.
bool WriteNote(const AheadNote& note);
// Removes whatever stands at the note's path as itself, a link never
// followed, a directory with everything below it; logs what stays.
void RemoveNote();

}  // namespace rx::config
