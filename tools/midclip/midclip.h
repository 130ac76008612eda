#ifndef MIDCLIP_H
#define MIDCLIP_H

#include <QString>

// When the picture "during" a playback is taken, for the runs on a virtual X server and on the
// emulated board alike: in the middle of the clip, from the frame count the build machine
// reads in the clip's header, and never later than the end of the trace.

// The frames of the clip at `path` as the build machine's OpenCV reads them from its header
// (an estimate in containers that do not store it), or 0 when it cannot open the clip.
int clipFrameCount(const QString &path);

// The trace line to wait for before taking the picture of a clip of `frames` frames. Tick k
// shows frame k and writes line k; when line k comes, frame k - 1 is already painted, and the
// picture stays until line frames + 1 blanks it, so the middle line is taken one past the half.
int middleTraceLine(int frames);

// A trace that has had no new line for this long has ended: forty periods of the 25 ms timer.
// A wait for a line that a shorter clip never writes stops there.
constexpr int traceEndQuietMs = 1000;

#endif // MIDCLIP_H
