#ifndef FRAMEPATH_H
#define FRAMEPATH_H

#include "phase.h"

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

class PhaseMeter
{
public:
    virtual ~PhaseMeter() = default;
    virtual void begin(Phase phase) = 0;
    virtual void end(Phase phase) = 0;
    // The phase began but measured nothing worth keeping.
    virtual void cancel(Phase phase) = 0;
};

// Plays the working directory's test.AVI to its end, frame by frame through the real window's
// tick and, interleaved with it, phase by phase through the same functions the tick calls.
// Returns the number of frames, or -1 with a message on standard error when the two disagree.
int playFramePath(PhaseMeter &meter);

// Shows the window and waits until the platform exposes it; before that a repaint paints nothing.
void showExposed(QWidget &window);

// The offscreen platform warns on every window it sizes that it cannot pass size hints on.
void silenceSizeHintWarnings();

#endif // FRAMEPATH_H
