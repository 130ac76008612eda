// Counts the instructions the frame path executes on the boards' CPU: runs the armel framebench
// under qemu-arm -cpu arm926 with the insncount plugin, once per clip and for startup (before
// main, and main until the window is shown), on a 32-bit and a 16-bit screen unless told which,
// and all of it twice over to show that the counts repeat; then each conversion on its own.
//   armbench --guest FRAMEBENCH --plugin INSNCOUNT.so --sysroot DIR [--json FILE] ...
#include "clipset.h"
#include "insnmark.h"
#include "report.h"
#include "summary.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace {

// One run of the emulator: the loop of known length, startup, or one clip.
struct Job
{
    // Loop and Conversions are queued once for the whole program, with screen and run left at 0.
    // Startup and Clip are queued for each screen and each run.
    enum Kind { Loop, Conversions, Startup, Clip } kind;
    int screen;
    int run;
    int clip;
    QString folder;
    QString counts;
    // Filled in by runAll when the job's turn comes, so a waiting job has no process. The default
    // initializer lets main build a Job from the first six values alone.
    std::unique_ptr<QProcess> process {};

    // The framebench option that selects this job's work. Clip leaves the switch and gets
    // "--marks", the only kind that also depends on the job's working folder to pick what is
    // played.
    const char *option() const
    {
        switch (kind) {
        case Loop:
            return "--loop";
        case Conversions:
            return "--conversions";
        case Startup:
            return "--startup";
        case Clip:
            break;
        }
        return "--marks";
    }
};

// The plugin's "PHASE INSTRUCTIONS" lines, by phase.
struct Counts
{
    // Values stay in the order of the file, so the n-th entry of a phase is its n-th occurrence.
    // clipResult relies on this to treat the entries as frames.
    std::map<int, std::vector<double>> phases;
    // Stays 0 until a "threads" line is read, so a file without that line is refused by the same
    // test as one with too many threads.
    int threads = 0;
};

// What one repetition on one screen gave. Clips are in the order of benchClips, because jobs are
// queued and read back in that order, and largestDifference pairs two runs' clips by index.
struct Run
{
    std::vector<ClipResult> clips;
    std::vector<double> startups;
    std::vector<double> mains; // from exec until main begins, in the same runs
    double startup = 0;        // their medians
    double main = 0;
};

// A root for the emulated board: the armel sysroot's files, and one CPU online, as the boards
// have. qemu-arm looks for every path the guest opens here first. With the build machine's many
// CPUs the decoders would start threads, whose work makes the counts wander.
bool makeBoardRoot(const QString &root, const QString &sysroot)
{
    // A failure here needs no test of its own: without the folder the "online" file below cannot
    // be opened, and that is reported.
    QDir().mkpath(root + "/sys/devices/system/cpu");
    // Links instead of copies keep this quick however large the sysroot is. The caller passes an
    // absolute path, so the links do not depend on the folder they stand in.
    for (const char *folder : {"bin", "etc", "lib", "sbin", "usr", "var"}) {
        const QString link = root + "/" + folder;
        // QFile::link refuses a name that exists already, so an earlier link has to go first.
        QFile::remove(link);
        if (!QFile::link(sysroot + "/" + folder, link))
            return false;
    }
    QFile online(root + "/sys/devices/system/cpu/online");
    // The kernel's list format for "only CPU 0". Both bytes must be accepted, or the root counts
    // as not made.
    return online.open(QIODevice::WriteOnly) && online.write("0\n") == 2;
}

// The environment for every job on one screen; main builds one for each platform, in the order of
// the screen numbers.
QProcessEnvironment guestEnvironment(const QString &runtimeFolder, const QString &platform)
{
    // Starts empty instead of as a copy of the caller's environment, so that variables set in the
    // shell do not reach the guest and change what it executes.
    QProcessEnvironment environment;
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
    environment.insert("LC_ALL", "C");
    // Qt seeds its hashes at random otherwise, which moves a few thousand instructions about.
    environment.insert("QT_HASH_SEED", "0");
    return environment;
}

// A message when the file is not what one clean, single-threaded run writes.
QString readCounts(const QString &path, Counts &counts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "no counts in " + path;
    QTextStream in(&file);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        // Splitting at single spaces makes the check strict: "3 15200" adds 15200 to phase 3,
        // while a blank line or a doubled space gives another number of fields and ends the
        // reading with a message.
        const QStringList fields = line.split(' ');
        if (fields.size() != 2)
            return "odd line in " + path + ": " + line;
        if (fields[0] == "threads")
            counts.threads = fields[1].toInt();
        else
            counts.phases[fields[0].toInt()].push_back(fields[1].toDouble());
    }
    if (counts.threads != 1)
        return QString("the guest ran %1 threads, not one: counts would not repeat")
            .arg(counts.threads);
    return {};
}

// Turns a clip job's phases into per-frame samples. The number of ticks is taken as the number of
// frames, and each frame phase must have exactly as many entries, so that index i means the same
// frame in all of them.
QString clipResult(const Counts &counts, ClipResult &result)
{
    result.frames = int(
        counts.phases.count(int(Phase::Tick)) ? counts.phases.at(int(Phase::Tick)).size() : 0);
    for (int phase = 0; phase < framePhaseCount; ++phase) {
        // The test for presence comes first because at() throws on a missing key. A clip with no
        // frames is refused too, since there would be nothing to summarize.
        if (!counts.phases.count(phase) || counts.phases.at(phase).size() != size_t(result.frames)
            || result.frames == 0)
            return "phases counted unevenly for " + result.clip.name();
        result.samples[phase] = counts.phases.at(phase);
    }
    return {};
}

// The loop runs two instructions a turn; the marks around it add a few dozen.
QString checkLoop(const Counts &counts)
{
    // Computed in double, the type the counts are stored in; whole numbers of this kind are exact
    // there up to 2^53.
    const double expected = 2.0 * insnMarkLoopIterations;
    if (!counts.phases.count(insnMarkLoopPhase) || counts.phases.at(insnMarkLoopPhase).size() != 1)
        return "the loop of known length was not counted";
    const double counted = counts.phases.at(insnMarkLoopPhase).front();
    std::printf("Plugin check: a loop of %.0f instructions counted as %.0f\n", expected, counted);
    // The margin is on one side only. With a loop of 1,000,000 turns, 2,000,000 to 2,000,100 would
    // pass: fewer means instructions were missed, more means something beyond the marks was
    // counted.
    if (counted < expected || counted > expected + 100)
        return "the plugin miscounts the loop of known length";
    return {};
}

// Keeps up to `parallel` emulators going by polling, as no event loop runs here. The running list
// holds pointers into `jobs`, so the deque must not change while this function works. Returns
// false if at least one job failed.
bool runAll(std::deque<Job> &jobs, int parallel, const QStringList &qemu, const QString &guest,
            const std::vector<QProcessEnvironment> &environments)
{
    std::vector<Job *> running;
    size_t next = 0;
    bool fine = true;
    // After a failure only the running jobs are waited for.
    while ((fine && next < jobs.size()) || !running.empty()) {
        while (fine && next < jobs.size() && int(running.size()) < parallel) {
            Job &job = jobs[next++];
            job.process = std::make_unique<QProcess>();
            job.process->setWorkingDirectory(job.folder);
            job.process->setProcessEnvironment(environments[job.screen]);
            // With both channels merged, readAll below also returns what the guest or qemu wrote
            // to standard error, which is what explains a failure.
            job.process->setProcessChannelMode(QProcess::MergedChannels);
            // The first entry of `qemu` is the program and the last is the plugin's path, which
            // gets the job's own output file: "/p/insncount.so" becomes
            // "/p/insncount.so,out=/w/counts-0-1-3". Parallel jobs therefore never write to the
            // same file.
            QStringList arguments = qemu.mid(1);
            arguments.last() += ",out=" + job.counts;
            arguments << guest << job.option();
            job.process->start(qemu.first(), arguments);
            running.push_back(&job);
        }
        for (auto it = running.begin(); it != running.end();) {
            QProcess &process = *(*it)->process;
            // waitForFinished returns false both on a timeout and for a process that is no longer
            // running, so the state decides between them. The 50 ms wait is also the loop's pause:
            // with six jobs running, one pass takes about 300 ms at most.
            if (!process.waitForFinished(50) && process.state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            // The exit code means something only after a normal exit, so the tests go from failed
            // start to crash to code. A program that never started has no output, hence the error
            // string in its place.
            if (process.error() == QProcess::FailedToStart
                || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
                const QByteArray output = process.error() == QProcess::FailedToStart
                    ? process.errorString().toLocal8Bit()
                    : process.readAll();
                std::fprintf(stderr, "failed in %s: %s %s\n%s\n", qPrintable((*it)->folder),
                             qPrintable(process.program()),
                             qPrintable(process.arguments().join(' ')), output.constData());
                fine = false;
            }
            // erase returns the following element, so the iterator is advanced by hand only for
            // jobs still running.
            it = running.erase(it);
        }
    }
    return fine;
}

// The largest relative difference between two runs' figures, and where it is.
double largestDifference(const Run &a, const Run &b, QString *where)
{
    // Differences are relative to `a`, which main makes the first run: 200 against 202 million
    // gives 0.01, that is 1 %.
    double largest = std::abs(a.startup - b.startup) / a.startup;
    *where = "startup";
    if (std::abs(a.main - b.main) / a.main > largest) {
        largest = std::abs(a.main - b.main) / a.main;
        *where = "before main";
    }
    for (size_t i = 0; i < a.clips.size(); ++i) {
        for (int phase = 0; phase < framePhaseCount; ++phase) {
            const Summary x = summarize(a.clips[i].samples[phase]);
            const Summary y = summarize(b.clips[i].samples[phase]);
            // The first element fixes the type of the list, and the braced ones after it convert
            // to that type.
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
        // VNC's screen is a framebuffer as linuxfb's is, of any depth: "vnc:depth=16:port=0"
        // paints as a board with a 16-bit framebuffer does.
        {"platform",
         "The guest's Qt platform, once per screen to count on (default: offscreen, a 32-bit "
         "screen, and vnc:size=800x600:depth=16:port=0, a 16-bit one).",
         "NAME[:OPTIONS]"},
        {"json", "Also write the first run's figures to FILE.", "FILE"},
    });
    options.process(application);
    // Wrong usage exits with 2, failures later on with 1, so a script can tell them apart.
    for (const char *required : {"guest", "plugin", "sysroot"}) {
        if (!options.isSet(required)) {
            std::fprintf(stderr, "armbench: give --%s\n", required);
            return 2;
        }
    }
    // Made absolute because each emulator starts in its job's folder, where a path relative to the
    // caller's folder would not be found.
    const QString guest = QFileInfo(options.value("guest")).absoluteFilePath();
    const QString plugin = QFileInfo(options.value("plugin")).absoluteFilePath();
    // toInt gives 0 for text that is not a number, so the lower bound also turns such input into
    // 1.
    const int frames = std::max(1, options.value("frames").toInt());
    const int runs = std::max(1, options.value("runs").toInt());
    QStringList platforms = options.values("platform");
    if (platforms.isEmpty())
        platforms = QStringList {"offscreen", "vnc:size=800x600:depth=16:port=0"};
    // A platform's position in the list is its screen number, which indexes the environments, the
    // results and the jobs alike.
    const int screens = int(platforms.size());

    // Removed with everything in it when main returns, on the error paths too. It is declared
    // before the jobs, so their processes are destroyed before the folder goes.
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
    // Queued first, and results are read in queue order, so the plugin's check against a known
    // count precedes the reading of any other figure.
    jobs.push_back({Job::Loop, 0, 0, 0, work.path(), work.filePath("counts-loop")});
    jobs.push_back({Job::Conversions, 0, 0, 0, work.path(), work.filePath("counts-conversions")});
    for (int screen = 0; screen < screens; ++screen) {
        // With two screens, two runs and nine clips this queues 2 * 2 * (3 + 9) = 48 jobs, besides
        // the two above.
        for (int run = 0; run < runs; ++run) {
            // The window opens a clip as it starts, so startup runs beside the first. Qt's
            // timers that come due while it starts move the count a little with the load.
            for (int startup = 0; startup < 3; ++startup) {
                jobs.push_back(
                    {Job::Startup, screen, run, 0, clips.front().folder,
                     work.filePath(
                         QString("counts-%1-%2-startup-%3").arg(screen).arg(run).arg(startup))});
            }
            for (int clip = 0; clip < int(clips.size()); ++clip) {
                jobs.push_back(
                    {Job::Clip, screen, run, clip, clips[clip].folder,
                     work.filePath(QString("counts-%1-%2-%3").arg(screen).arg(run).arg(clip))});
            }
        }
    }
    // The plugin has to stay last, because runAll appends the output file to the last argument.
    const QStringList qemu {options.value("qemu"), "-cpu", "arm926", "-L", root, "-plugin", plugin};
    std::printf("Counting %d frames of %zu clips, %d runs, under %s\n", frames, clips.size(), runs,
                qPrintable(qemu.join(' ')));
    // Shows the line before the long wait even when the output goes to a pipe or a file, where
    // stdout is buffered in blocks.
    std::fflush(stdout);
    std::vector<QProcessEnvironment> environments;
    for (const QString &platform : platforms)
        environments.push_back(guestEnvironment(work.path(), platform));
    if (!runAll(jobs, std::max(1, options.value("jobs").toInt()), qemu, guest, environments))
        return 1;

    std::vector<std::vector<Run>> results(screens, std::vector<Run>(runs));
    std::vector<double> conversions;
    // The first problem ends the program, so the figures below are printed only from complete
    // results: every run then has all clips and three startups.
    for (const Job &job : jobs) {
        Counts counts;
        QString problem = readCounts(job.counts, counts);
        Run &run = results[job.screen][job.run];
        if (problem.isEmpty() && job.kind == Job::Loop)
            problem = checkLoop(counts);
        if (problem.isEmpty() && job.kind == Job::Conversions) {
            for (int phase = insnMarkConversionPhase;
                 phase < insnMarkConversionPhase + insnMarkConversions; ++phase) {
                // The index operator creates an empty list for a missing phase, so the test of the
                // size covers that case as well. Values are added in phase order, which is the
                // order conversionNames has to follow.
                if (counts.phases[phase].size() != 1) {
                    problem = "the conversions were not counted";
                    break;
                }
                conversions.push_back(counts.phases[phase].front());
            }
        }
        if (problem.isEmpty() && job.kind == Job::Startup) {
            const auto &shown = counts.phases[int(Phase::Startup)];
            const auto &main = counts.phases[int(Phase::Main)];
            // Both values come from the same process, so they are kept together or not at all.
            if (shown.size() == 1 && main.size() == 1) {
                run.startups.push_back(shown.front());
                run.mains.push_back(main.front());
            } else {
                problem = "startup was not counted";
            }
        }
        if (problem.isEmpty() && job.kind == Job::Clip) {
            ClipResult result {clips[job.clip]};
            problem = clipResult(counts, result);
            run.clips.push_back(result);
        }
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(problem));
            return 1;
        }
    }

    double difference = 0;
    QString where;
    QJsonArray screenFigures;
    for (int screen = 0; screen < screens; ++screen) {
        for (Run &run : results[screen]) {
            // With three startups of 50, 52 and 51 million the figure is 51, so a single disturbed
            // start does not shift it. The two medians are taken separately.
            run.startup = summarize(run.startups).p50;
            run.main = summarize(run.mains).p50;
        }
        std::printf("\nInstructions per frame on qemu-arm -cpu arm926 (ARMv5TE), one CPU, Qt "
                    "platform %s\n",
                    qPrintable(platforms[screen]));
        const Run &first = results[screen].front();
        printTable(first.clips, {"millions of instructions", 1e-6, 2, "instructions", 1});
        std::printf("startup (exec until the window is first shown, median of 3): %.2f million "
                    "instructions\n",
                    first.startup * 1e-6);
        std::printf(
            "  before main (the dynamic loader, the libraries' constructors): %.2f million\n"
            "  main to window shown: %.2f million\n",
            first.main * 1e-6, (first.startup - first.main) * 1e-6);
        // Later runs are compared with the first, not with each other. With a single run the loop
        // is skipped and the difference stays 0.
        for (int run = 1; run < runs; ++run) {
            QString at;
            const double here
                = largestDifference(results[screen].front(), results[screen][run], &at);
            // Equality counts too, so that `where` is filled in even when all runs match exactly
            // and the difference is 0.
            if (here >= difference) {
                difference = here;
                where = platforms[screen] + ": " + at;
            }
        }
        QJsonObject figures = clipsJson(first.clips, false);
        figures["startup"] = first.startup;
        figures["startup_before_main"] = first.main;
        figures["startup_main_to_window"] = first.startup - first.main;
        figures["platform"] = platforms[screen];
        screenFigures.append(figures);
    }
    if (runs > 1) {
        std::printf("\nRuns repeat within %.4f %% (largest difference: %s)\n", 100 * difference,
                    qPrintable(where));
    }

    // As framebench marks them.
    const char *const conversionNames[insnMarkConversions] = {
        "B,G,R to RGB32", "B,G,R to RGB16",   "grey to RGB32",
        "grey to RGB16",  "B,G,R,A to RGB32", "B,G,R,A to RGB16",
    };
    // A conversion's count divided by this gives instructions a pixel: 768,000 instructions for a
    // frame of 76,800 pixels would print as 10.00.
    const double pixels = double(insnMarkConversionWidth) * insnMarkConversionHeight;
    std::printf("\nOne %dx%d frame converted as the program does (instructions a pixel):\n",
                insnMarkConversionWidth, insnMarkConversionHeight);
    QJsonObject conversionFigures;
    for (int i = 0; i < insnMarkConversions; ++i) {
        std::printf("  %-18s %6.2f\n", conversionNames[i], conversions[i] / pixels);
        conversionFigures[conversionNames[i]] = conversions[i] / pixels;
    }

    if (options.isSet("json")) {
        // The first screen's figures stand at the top level and again as the first entry of
        // "screens". There is at least one, since an empty platform list was replaced by the
        // defaults.
        QJsonObject json = screenFigures.first().toObject();
        json["screens"] = screenFigures;
        json["conversions_instructions_a_pixel"] = conversionFigures;
        json["runs"] = runs;
        json["largest_difference_between_runs"] = difference;
        if (!writeJson(options.value("json"), json))
            return 1;
    }
    // Tested last, so the tables and the JSON file are there to look at even when the runs
    // disagree. `difference` is a fraction and the option a percentage, hence the factor.
    if (100 * difference > options.value("tolerance").toDouble()) {
        std::fprintf(stderr, "the runs differ by more than %s %%\n",
                     qPrintable(options.value("tolerance")));
        return 1;
    }
    return 0;
}
