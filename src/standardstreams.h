#ifndef STANDARDSTREAMS_H
#define STANDARDSTREAMS_H

// Opens /dev/null as standard input, output or error where one of them is closed, as some
// service managers and wrappers leave them. Otherwise the next file opened, such as the display
// connection, would become one, and the trace would be written into it. False, said on standard
// error where it can be, if /dev/null cannot be opened for one.
bool keepStandardStreamsOpen();

// Writes the trace line of tick `tick` ("1get frame") to standard output. Playback goes on when
// it cannot be written; the first time, standard error says why.
void writeTraceLine(int tick);

// The program's exit status after its event loop returned `loopStatus`: 1 instead of 0 if a
// trace line was lost, so that a script does not take the trace for whole.
int exitStatusAfter(int loopStatus);

#endif // STANDARDSTREAMS_H
