/*
 * Reduces each clip's raw samples to a table on standard output or to a JSON object, which can
 * then be written to a file. Both forms call summarize anew for each phase and leave the results
 * untouched. The table scales values by the caller's units, while the JSON keeps the samples' own
 * unit and leaves out spreads and ratios.
 */
#include "report.h"

#include "summary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace {

double perPixel(const ClipResult &result)
{
    const auto &convert = result.samples[int(Phase::Convert)];
    return summarize(convert).p50 / (double(result.clip.width) * result.clip.height);
}

} // namespace

void printTable(const std::vector<ClipResult> &results, const Units &units)
{
    // The first clip's first phase decides for the whole table, so all results need the same kind
    // of run; a negative spread, the default, hides the three extra columns.
    const bool withSpread = !results.empty() && results.front().spread[0] >= 0;
    std::printf("%-16s %6s  %-9s %9s %9s %9s%s\n", "clip", "frames", "phase", "p50", "p99", "max",
                withSpread ? "  spread     /ref  spread" : "");
    for (const ClipResult &result : results) {
        for (int phase = 0; phase < framePhaseCount; ++phase) {
            const Summary summary = summarize(result.samples[phase]);
            // Later rows of a clip get empty strings, which the fixed widths pad so the columns
            // stay aligned.
            const QString clip = phase == 0 ? result.clip.name() : QString();
            const QString frames = phase == 0 ? QString::number(result.frames) : QString();
            std::printf("%-16s %6s  %-9s %9.*f %9.*f %9.*f", qPrintable(clip), qPrintable(frames),
                        phaseName(Phase(phase)), units.decimals, summary.p50 * units.scale,
                        units.decimals, summary.p99 * units.scale, units.decimals,
                        summary.max * units.scale);
            if (withSpread)
                std::printf(" %6.1f %% %8.2f %5.1f %%", 100 * result.spread[phase],
                            result.toReference[phase], 100 * result.toReferenceSpread[phase]);
            if (Phase(phase) == Phase::Convert)
                std::printf("   %.3g %s a pixel", perPixel(result) * units.perPixelScale,
                            units.perPixelName);
            std::printf("\n");
        }
    }
    std::printf("(%s; p50 median, p99 99th percentile, max largest, over every frame)\n",
                units.name);
}

QJsonObject clipsJson(const std::vector<ClipResult> &results, bool withReference)
{
    QJsonArray clips;
    for (const ClipResult &result : results) {
        QJsonObject phases;
        for (int phase = 0; phase < framePhaseCount; ++phase) {
            // An unmeasured reference would otherwise appear as zeros, summarize's answer to no
            // samples.
            if (Phase(phase) == Phase::Reference && !withReference)
                continue;
            const Summary summary = summarize(result.samples[phase]);
            phases[phaseName(Phase(phase))]
                = QJsonObject {{"p50", summary.p50}, {"p99", summary.p99}, {"max", summary.max}};
        }
        clips.append(QJsonObject {{"name", result.clip.name()},
                                  {"width", result.clip.width},
                                  {"height", result.clip.height},
                                  {"codec", result.clip.codec()},
                                  {"frames", result.frames},
                                  {"phases", phases},
                                  {"convert_per_pixel", perPixel(result)}});
    }
    return {{"clips", clips}};
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    // QFile buffers writes, so an error such as a full disk may surface only at the flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(QJsonDocument(object).toJson()) < 0 || !file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}
