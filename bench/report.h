#ifndef REPORT_H
#define REPORT_H

#include "clipset.h"
#include "phase.h"

#include <QJsonObject>

#include <array>
#include <vector>

// What one clip measured: per phase, one sample a frame (and repetition).
struct ClipResult
{
    BenchClip clip;
    int frames = 0;
    std::array<std::vector<double>, framePhaseCount> samples {};
    // Per phase, how far the medians of single repetitions lie apart, relative to their median;
    // negative when there was one repetition only.
    std::array<double, framePhaseCount> spread {-1, -1, -1, -1, -1};
    // Per phase, the median of the repetitions' ratios of its median to the reference pass's,
    // and their spread as above.
    std::array<double, framePhaseCount> toReference {};
    std::array<double, framePhaseCount> toReferenceSpread {};
};

struct Units
{
    const char *name; // as the table heads its columns
    double scale;     // table value = sample * scale
    int decimals;
    const char *perPixelName; // the convert phase's cost a pixel
    double perPixelScale;
};

// The table of median, 99th percentile and maximum per clip and phase.
void printTable(const std::vector<ClipResult> &results, const Units &units);

// {"clips": [{"name", "width", "height", "codec", "frames", "phases": {PHASE: {"p50", "p99",
// "max"}}, "convert_per_pixel"}]}, in the samples' own unit. The reference pass is in "phases"
// only when `withReference`.
QJsonObject clipsJson(const std::vector<ClipResult> &results, bool withReference);

bool writeJson(const QString &path, const QJsonObject &object);

#endif // REPORT_H
