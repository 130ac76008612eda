#ifndef PHASE_H
#define PHASE_H

// The steps of showing one frame, each measured on its own, and the window's whole tick.
enum class Phase {
    Decode,    // capture >> frame
    Convert,   // screenImage
    Paint,     // the label takes the image as its pixmap; the event loop's painting that follows
    Tick,      // MainWindow::getframe, then the event loop's painting that follows it
    Reference, // one plain BGR to BGRA conversion into a buffer made once: the least any
               // display path to a 32-bit screen must do
    Startup,   // from exec until the window is first shown
    Main,      // from exec until main begins: the dynamic loader and the libraries' constructors
};
constexpr int framePhaseCount = 5; // the phases measured on every frame

inline const char *phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Decode:
        return "decode";
    case Phase::Convert:
        return "convert";
    case Phase::Paint:
        return "paint";
    case Phase::Tick:
        return "tick";
    case Phase::Reference:
        return "reference";
    case Phase::Startup:
        return "startup";
    case Phase::Main:
        return "main";
    }
    return "";
}

#endif // PHASE_H
