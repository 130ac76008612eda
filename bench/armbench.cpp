// Counts the instructions the frame path executes on the boards' CPU: runs the armel framebench
// under qemu-arm -cpu arm926 with the insncount plugin, once per clip and once for startup, and
// all of it twice over to show that the counts repeat.
//   armbench --guest FRAMEBENCH --plugin INSNCOUNT.so --sysroot DIR [--json FILE] ...
#include "clipset.h"
#include "report.h"
#include "summary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

namespace {

struct Job
{
    int run;
    int clip; // -1: startup
    QString folder;
    QString counts;
    std::unique_ptr<QProcess> process {};
};

struct Run
{
    std::vector<ClipResult> clips;
    double startup = 0;
};

// A root for the emulated board: the armel sysroot's files, and one CPU online, as the boards
// have. qemu-arm looks for every path the guest opens here first. With the build machine's many
// CPUs the decoders would start threads, whose work makes the counts wander.
bool makeBoardRoot(const QString &root, const QString &sysroot)
{
    QDir().mkpath(root + "/sys/devices/system/cpu");
    for (const char *folder : {"bin", "etc", "lib", "sbin", "usr", "var"}) {
        const QString link = root + "/" + folder;
        QFile::remove(link);
        if (!QFile::link(sysroot + "/" + folder, link))
            return false;
    }
    QFile online(root + "/sys/devices/system/cpu/online");
    return online.open(QIODevice::WriteOnly) && online.write("0\n") == 2;
}

QProcessEnvironment guestEnvironment(const QString &runtimeFolder)
{
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
    environment.insert("LC_ALL", "C");
    return environment;
}

// Reads the plugin's "PHASE INSTRUCTIONS" lines into `result`; a message when they are not
// what one clean, single-threaded run writes.
QString readCounts(const QString &path, ClipResult &result, double *startup)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "no counts in " + path;
    QTextStream in(&file);
    int threads = 0;
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList fields = line.split(' ');
        if (fields.size() != 2)
            return "odd line in " + path + ": " + line;
        if (fields[0] == "threads") {
            threads = fields[1].toInt();
            continue;
        }
        const int phase = fields[0].toInt();
        const double count = fields[1].toDouble();
        if (Phase(phase) == Phase::Startup && startup)
            *startup = count;
        else if (phase >= 0 && phase < framePhaseCount)
            result.samples[phase].push_back(count);
    }
    if (threads != 1)
        return QString("the guest ran %1 threads, not one: counts would not repeat").arg(threads);
    if (startup)
        return *startup > 0 ? QString() : "no startup mark";
    result.frames = int(result.samples[int(Phase::Tick)].size());
    for (const auto &samples : result.samples) {
        if (samples.size() != size_t(result.frames) || result.frames == 0)
            return "phases counted unevenly in " + path;
    }
    return {};
}

bool runAll(std::deque<Job> &jobs, int parallel, const QStringList &qemu, const QString &guest,
            const QProcessEnvironment &environment)
{
    std::vector<Job *> running;
    size_t next = 0;
    bool fine = true;
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && int(running.size()) < parallel) {
            Job &job = jobs[next++];
            job.process = std::make_unique<QProcess>();
            job.process->setWorkingDirectory(job.folder);
            job.process->setProcessEnvironment(environment);
            job.process->setProcessChannelMode(QProcess::MergedChannels);
            QStringList arguments = qemu.mid(1);
            arguments.last() += ",out=" + job.counts;
            arguments << guest << (job.clip < 0 ? "--startup" : "--marks");
            job.process->start(qemu.first(), arguments);
            running.push_back(&job);
        }
        for (auto it = running.begin(); it != running.end();) {
            QProcess &process = *(*it)->process;
            if (!process.waitForFinished(50) && process.state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                std::fprintf(stderr, "failed in %s: %s %s\n%s\n", qPrintable((*it)->folder),
                             qPrintable(process.program()),
                             qPrintable(process.arguments().join(' ')),
                             process.readAll().constData());
                fine = false;
            }
            it = running.erase(it);
        }
    }
    return fine;
}

// The largest relative difference between two runs' figures, and where it is.
double largestDifference(const Run &a, const Run &b, QString *where)
{
    double largest = std::abs(a.startup - b.startup) / a.startup;
    *where = "startup";
    for (size_t i = 0; i < a.clips.size(); ++i) {
        for (int phase = 0; phase < framePhaseCount; ++phase) {
            const Summary x = summarize(a.clips[i].samples[phase]);
            const Summary y = summarize(b.clips[i].samples[phase]);
            for (const auto &[first, second, statistic] :
                 {std::tuple(x.p50, y.p50, "p50"), {x.p99, y.p99, "p99"}, {x.max, y.max, "max"}}) {
                const double difference = std::abs(first - second) / first;
                if (difference > largest) {
                    largest = difference;
                    *where = QString("%1 %2 %3")
                                 .arg(a.clips[i].clip.name(), phaseName(Phase(phase)), statistic);
                }
            }
        }
    }
    return largest;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription("Instructions the frame path executes on an ARM926.");
    options.addHelpOption();
    options.addOptions({
        {"guest", "The armel framebench.", "FILE"},
        {"plugin", "The insncount plugin.", "FILE"},
        {"sysroot", "The armel root the guest's libraries come from.", "DIR"},
        {"qemu", "The user-mode emulator.", "FILE", "qemu-arm"},
        {"frames", "Frames a clip.", "N", "100"},
        {"runs", "Runs of everything, compared with each other.", "N", "2"},
        {"jobs", "Emulators at a time.", "N", "6"},
        {"tolerance", "Largest difference allowed between runs, in percent.", "P", "1"},
        {"json", "Also write the first run's figures to FILE.", "FILE"},
    });
    options.process(application);
    for (const char *required : {"guest", "plugin", "sysroot"}) {
        if (!options.isSet(required)) {
            std::fprintf(stderr, "armbench: give --%s\n", required);
            return 2;
        }
    }
    const QString guest = QFileInfo(options.value("guest")).absoluteFilePath();
    const QString plugin = QFileInfo(options.value("plugin")).absoluteFilePath();
    const int frames = std::max(1, options.value("frames").toInt());
    const int runs = std::max(1, options.value("runs").toInt());

    QTemporaryDir work;
    const QString root = work.filePath("root");
    if (!makeBoardRoot(root, QFileInfo(options.value("sysroot")).absoluteFilePath())) {
        std::fprintf(stderr, "cannot make the board's root in %s\n", qPrintable(root));
        return 1;
    }
    const std::vector<BenchClip> clips = benchClips(work.filePath("clips"));
    for (const BenchClip &clip : clips) {
        if (!makeClip(clip, frames))
            return 1;
    }

    std::deque<Job> jobs;
    for (int run = 0; run < runs; ++run) {
        // Startup first: it is the shortest.
        for (int clip = -1; clip < int(clips.size()); ++clip) {
            const QString counts = work.filePath(QString("counts-%1-%2").arg(run).arg(clip + 1));
            jobs.push_back({run, clip, clips[std::max(clip, 0)].folder, counts});
        }
    }
    const QStringList qemu {options.value("qemu"), "-cpu", "arm926", "-L", root, "-plugin", plugin};
    std::printf("Counting %d frames of %zu clips, %d runs, under %s\n", frames, clips.size(), runs,
                qPrintable(qemu.join(' ')));
    std::fflush(stdout);
    if (!runAll(jobs, std::max(1, options.value("jobs").toInt()), qemu, guest,
                guestEnvironment(work.path())))
        return 1;

    std::vector<Run> results(runs);
    for (const Job &job : jobs) {
        Run &run = results[job.run];
        ClipResult result;
        if (job.clip >= 0)
            result.clip = clips[job.clip];
        const QString problem
            = readCounts(job.counts, result, job.clip < 0 ? &run.startup : nullptr);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(problem));
            return 1;
        }
        if (job.clip >= 0)
            run.clips.push_back(result);
    }

    std::printf("\nInstructions per frame on qemu-arm -cpu arm926 (ARMv5TE), one CPU\n");
    printTable(results.front().clips, {"millions of instructions", 1e-6, 2, "instructions", 1});
    std::printf("startup (exec until the window is first shown): %.2f million instructions\n",
                results.front().startup * 1e-6);

    double difference = 0;
    if (runs > 1) {
        QString where;
        for (int run = 1; run < runs; ++run) {
            QString at;
            const double here = largestDifference(results.front(), results[run], &at);
            if (here >= difference) {
                difference = here;
                where = at;
            }
        }
        std::printf("Runs repeat within %.4f %% (largest difference: %s)\n", 100 * difference,
                    qPrintable(where));
    }

    if (options.isSet("json")) {
        QJsonObject json = clipsJson(results.front().clips, false);
        json["startup"] = results.front().startup;
        json["runs"] = runs;
        json["largest_difference_between_runs"] = difference;
        if (!writeJson(options.value("json"), json))
            return 1;
    }
    if (100 * difference > options.value("tolerance").toDouble()) {
        std::fprintf(stderr, "the runs differ by more than %s %%\n",
                     qPrintable(options.value("tolerance")));
        return 1;
    }
    return 0;
}
