#ifndef INSNMARK_H
#define INSNMARK_H

// How a program run under the insncount plugin marks where phases begin and end: getpid with
// arguments it ignores, so the same program runs unchanged where nothing counts.
#define INSNMARK_MAGIC 0x1c0ffee1
enum InsnMarkEdge {
    insnMarkBegin = 0,
    insnMarkEnd = 1,    // the plugin records the instructions since the phase began
    insnMarkMoment = 2, // the plugin records the instructions since the program started
};
enum { insnMarkPhases = 64 };

// A loop of known length, to show that the count is right: the guest marks around
// insnMarkLoopIterations turns of a two-instruction loop (subs, bne) as phase insnMarkLoopPhase.
enum { insnMarkLoopPhase = 63, insnMarkLoopIterations = 1000000 };

// One 640 x 480 frame of each kind converted into each screen format, one phase each from
// insnMarkConversionPhase on: B,G,R, grey, then B,G,R,A, each into RGB32, then RGB16.
enum { insnMarkConversionPhase = 32, insnMarkConversions = 6 };
enum { insnMarkConversionWidth = 640, insnMarkConversionHeight = 480 };

#endif // INSNMARK_H
