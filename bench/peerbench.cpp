// CPU per frame and peak memory on the emulated board, for clipview and for the players people
// use on such boards instead (ffmpeg's fbdev output, mplayer's fbdev2, GStreamer's fbdevsink),
// all from the same root (scripts/make-peers-board.sh), showing the same clips on the same
// framebuffer, with the board's clock modelling a 500 MIPS core (-icount shift=1,sleep=off).
//
// The CPU time is the kernel's own count of user and system time (/proc/PID/stat, in clock
// ticks of 10 ms of the board's time). Each player plays each clip twice, at two lengths; the
// difference of the two times over the difference of the frames is the cost of a frame alone,
// without the start-up, the opening of the clip and the end, which are the same at both lengths.
// For clipview, the count is taken when its window is shown and when its trace ends; for the
// others, whose process ends with the clip, it is the waiting shell's count of its child.
// Usage: peerbench --images FOLDER [--runs N] [--frames SHORT,LONG] [--players LIST]
//                  [--clips LIST] [--json FILE]
#include "clipset.h"
#include "emulatedboard.h"
#include "boardplayerrun.h"
#include "report.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <vector>

namespace {

// The players compared with clipview; the others on the list take a clip apart with ffmpeg
// instead: its decoder alone, then with the conversion into the B,G,R frames that OpenCV hands
// clipview, or into the screen's own pixels (none shows anything).
const QStringList peers {"ffmpeg", "mplayer", "gstreamer"};
const QStringList parts {"decode", "decode-bgr24", "decode-screen"};
QStringList players {"clipview", "ffmpeg", "mplayer", "gstreamer"};

// Run on the board in a clip's folder: plays test.AVI with one of the other players, then
// prints the user and system ticks it took and its peak resident memory. The player runs under
// a shell of its own that does nothing else, so that this shell's sleeps and reads are not
// counted with it.
const char peerScript[] = R"(#!/bin/sh
bits=$(cat /sys/class/graphics/fb0/bits_per_pixel)
format=bgra
[ "$bits" = 16 ] && format=rgb565le
case "$1" in
ffmpeg) set -- ffmpeg -nostdin -v error -re -i test.AVI -pix_fmt "$format" -f fbdev /dev/fb0 ;;
mplayer) set -- mplayer -really-quiet -nosound -nolirc -vo fbdev2 test.AVI ;;
gstreamer) set -- gst-launch-1.0 -q filesrc location=test.AVI ! decodebin ! videoconvert \
    ! fbdevsink sync=false ;;
decode) set -- ffmpeg -nostdin -v error -i test.AVI -f null - ;;
decode-bgr24) set -- ffmpeg -nostdin -v error -i test.AVI -pix_fmt bgr24 -f null - ;;
decode-screen) set -- ffmpeg -nostdin -v error -i test.AVI -pix_fmt "$format" -f null - ;;
*) echo "board: peer unknown $1"; exit 1 ;;
esac
rm -f /tmp/peer-pid /tmp/peer-cpu
sh -c '"$@" </dev/null >/dev/null 2>/tmp/peer-errors & echo $! >/tmp/peer-pid; wait $!
    status=$?; read -r stat </proc/$$/stat; set -- $stat; echo "$status ${16} ${17}" >/tmp/peer-cpu' \
    sh "$@" &
runner=$!
peak=0
while [ ! -s /tmp/peer-pid ]; do sleep 0.05; done
read -r pid </tmp/peer-pid
while [ -d "/proc/$pid" ]; do
    while read -r key value unit; do
        [ "$key" = VmHWM: ] && [ "$value" -gt "$peak" ] && peak=$value
    done <"/proc/$pid/status" 2>/dev/null
    sleep 0.25
done
wait "$runner"
read -r status user system </tmp/peer-cpu
[ "$status" = 0 ] || sed 's/^/board: peer said: /' /tmp/peer-errors | head -5
echo "board: peer status $status ticks $((user + system)) peak $peak KiB"
)";

// Run on the board with clipview's process id: its user and system ticks so far and its peak
// resident memory.
const char cpuScript[] = R"(#!/bin/sh
read -r stat </proc/$1/stat
set -- $stat
ticks=$((${14} + ${15}))
while read -r key value unit; do [ "$key" = VmHWM: ] && peak=$value; done </proc/$1/status
echo "board: cpu ticks $ticks peak $peak KiB"
)";

struct Take
{
    int ticks = -1;
    int peakKiB = -1;
};

struct Figure
{
    QString clip;
    QString player;
    int run = 0;
    double msPerFrame = 0;
    int peakKiB = 0;
};

int fail(const QString &why)
{
    std::fprintf(stderr, "peerbench: %s\n", qPrintable(why));
    return 1;
}

QStringList chosenClips;

std::vector<BenchClip> tableClips(const QString &root)
{
    std::vector<BenchClip> clips;
    for (const BenchClip &clip : benchClips(root)) {
        if (!chosenClips.isEmpty() && !chosenClips.contains(clip.name()))
            continue;
        if (clip.width <= 640 && clip.pixelFormat.isEmpty())
            clips.push_back(clip);
    }
    return clips;
}

QString lengthFolder(const BenchClip &clip, int frames)
{
    return clip.folder + "/" + QString::number(frames);
}

// Waits for a "board: NAME ..." answer to a run command; the matched line, or empty.
QString answer(EmulatedBoard &board, int from, const QRegularExpression &pattern, QString *error)
{
    const int done
        = board.waitForLine(QRegularExpression("^board: run exit status"), from, 1800000);
    const int found = board.waitForLine(pattern, from, 0);
    if (done < 0 || found < 0 || found > done) {
        *error = "no answer from the board:" + board.lastLines(12);
        return {};
    }
    return board.line(found);
}

Take clipviewTicks(EmulatedBoard &board, int pid, QString *error)
{
    const int from = board.lineCount();
    board.send(QString("run / sh /clips/cpu.sh %1").arg(pid));
    const QRegularExpression pattern("^board: cpu ticks (\\d+) peak (\\d+) KiB$");
    const QRegularExpressionMatch match = pattern.match(answer(board, from, pattern, error));
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

// clipview's ticks from its window shown to the end of its trace.
Take playClipview(EmulatedBoard &board, const QString &folder, int frames, QString *error)
{
    const int from = board.lineCount();
    BoardPlayerRun run(board, folder);
    if (!run.start(error))
        return {};
    const QRegularExpression started("^board: clipview started as (\\d+)");
    const int line = board.waitForLine(started, from, 0);
    const int pid = started.match(board.line(line)).captured(1).toInt();
    const Take before = clipviewTicks(board, pid, error);
    if (before.ticks < 0 || !run.clickOpen())
        return {};
    // The last line is the tick that finds no frame, which stops the timer.
    if (!run.waitForTraceOrQuiet(frames + 1, 3000, 1800000)
        || int(run.trace().size()) != frames + 1) {
        *error = QString("clipview showed %1 trace lines of %2:")
                     .arg(run.trace().size())
                     .arg(frames + 1)
            + board.lastLines();
        return {};
    }
    const Take after = clipviewTicks(board, pid, error);
    run.stop();
    if (after.ticks < 0)
        return {};
    return {after.ticks - before.ticks, after.peakKiB};
}

Take playPeer(EmulatedBoard &board, const QString &folder, const QString &player, QString *error)
{
    const int from = board.lineCount();
    board.send(QString("run %1 sh /clips/peer.sh %2").arg(folder, player));
    const QRegularExpression pattern("^board: peer status (\\d+) ticks (\\d+) peak (\\d+) KiB$");
    const QRegularExpressionMatch match = pattern.match(answer(board, from, pattern, error));
    if (!match.hasMatch())
        return {};
    if (match.captured(1) != "0") {
        *error = player + " failed on the board:" + board.lastLines();
        return {};
    }
    return {match.captured(2).toInt(), match.captured(3).toInt()};
}

Take play(EmulatedBoard &board, const QString &share, const BenchClip &clip, int frames,
          const QString &player, QString *error)
{
    const QString folder = "/clips/" + QDir(share).relativeFilePath(lengthFolder(clip, frames));
    if (player == "clipview")
        return playClipview(board, folder, frames, error);
    return playPeer(board, folder, player, error);
}

// One boot: every clip with every player, at both lengths.
bool measureRun(const QString &images, const QString &share, int run, int shortFrames,
                int longFrames, std::vector<Figure> &figures, QString *error)
{
    EmulatedBoard board(images);
    board.shareFolder(share);
    board.addEmulatorArguments({"-icount", "shift=1,sleep=off"});
    std::printf("Run %d: booting the board (%s; %s) at a modelled 500 MIPS...\n", run,
                qPrintable(board.description()), qPrintable(board.port()));
    std::fflush(stdout);
    if (!board.boot(error, 600000))
        return false;
    const std::vector<BenchClip> clips = tableClips(share);
    // Each player once first, so that what it does only the first time after boot (GStreamer's
    // plugin registry, mplayer's settings folder, the page cache) is in neither length.
    for (const QString &player : players) {
        if (play(board, share, clips.front(), shortFrames, player, error).ticks < 0)
            return false;
    }
    for (const BenchClip &clip : clips) {
        for (const QString &player : players) {
            const Take shortTake = play(board, share, clip, shortFrames, player, error);
            const Take longTake = play(board, share, clip, longFrames, player, error);
            if (shortTake.ticks < 0 || longTake.ticks < 0) {
                *error = clip.name() + ", " + player + ": " + *error;
                board.kill();
                return false;
            }
            // A clock tick is 10 ms.
            const double ms
                = 10.0 * (longTake.ticks - shortTake.ticks) / (longFrames - shortFrames);
            figures.push_back({clip.name(), player, run, ms, longTake.peakKiB});
            std::printf("  %-14s %-10s %7.2f ms a frame, peak %6.1f MiB (%d and %d ticks)\n",
                        qPrintable(clip.name()), qPrintable(player), ms, longTake.peakKiB / 1024.0,
                        shortTake.ticks, longTake.ticks);
            std::fflush(stdout);
        }
    }
    return board.powerOff(error);
}

bool writeScript(const QString &path, const char *text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == qint64(qstrlen(text));
}

void printTable(const std::vector<Figure> &figures, int runs)
{
    std::printf("\nBoard ms of CPU (user + system) a frame, and peak resident MiB, one column "
                "per run\n%-14s",
                "clip");
    for (const QString &player : players)
        std::printf(" | %-27s", qPrintable(player));
    std::printf(" | clipview against the best other\n");
    std::map<QString, std::map<QString, std::vector<const Figure *>>> byClip;
    QStringList order;
    for (const Figure &figure : figures) {
        if (!order.contains(figure.clip))
            order << figure.clip;
        byClip[figure.clip][figure.player].push_back(&figure);
    }
    for (const QString &clip : order) {
        std::printf("%-14s", qPrintable(clip));
        double ours = 0, best = 1e9;
        for (const QString &player : players) {
            QString ms, peak;
            double worst = 0;
            for (const Figure *figure : byClip[clip][player]) {
                ms += (ms.isEmpty() ? "" : "/") + QString::number(figure->msPerFrame, 'f', 2);
                peak += (peak.isEmpty() ? "" : "/")
                    + QString::number(figure->peakKiB / 1024.0, 'f', 1);
                worst = std::max(worst, figure->msPerFrame);
            }
            std::printf(" | %-13s %-13s", qPrintable(ms), qPrintable(peak));
            // clipview's slowest run against each other player's fastest.
            double fastest = 1e9;
            for (const Figure *figure : byClip[clip][player])
                fastest = std::min(fastest, figure->msPerFrame);
            if (player == "clipview")
                ours = worst;
            else if (peers.contains(player))
                best = std::min(best, fastest);
        }
        if (ours > 0 && best < 1e9)
            std::printf(" | %+.1f %%", 100 * (ours - best) / best);
        std::printf("\n");
    }
    std::printf("(%d runs; the last column is clipview's slowest run against the fastest run of "
                "the best other player)\n",
                runs);
}

QJsonObject figuresJson(const std::vector<Figure> &figures)
{
    QJsonArray runs;
    for (const Figure &figure : figures) {
        runs.append(QJsonObject {{"clip", figure.clip},
                                 {"player", figure.player},
                                 {"run", figure.run},
                                 {"ms_per_frame", figure.msPerFrame},
                                 {"peak_rss_kib", figure.peakKiB}});
    }
    return QJsonObject {{"mips", 500}, {"runs", runs}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOptions(
        {{"images", "The board's folder (scripts/make-peers-board.sh).", "FOLDER"},
         {"runs", "Boots, each playing everything (default 2).", "N", "2"},
         {"frames", "The two lengths of each clip (default 50,300).", "SHORT,LONG", "50,300"},
         {"players",
          "Which, comma-separated (default clipview,ffmpeg,mplayer,gstreamer; also "
          "decode, decode-bgr24, decode-screen).",
          "LIST"},
         {"clips", "Only these clips, comma-separated, e.g. \"MJPEG 320x240\".", "LIST"},
         {"json", "Write the figures to FILE.", "FILE"}});
    options.process(application);
    if (options.isSet("players"))
        players = options.value("players").split(',');
    for (const QString &player : players) {
        if (player != "clipview" && !peers.contains(player) && !parts.contains(player))
            return fail("unknown player " + player);
    }
    if (options.isSet("clips"))
        chosenClips = options.value("clips").split(',');
    if (!options.isSet("images"))
        return fail("--images is needed");
    const QStringList lengths = options.value("frames").split(',');
    const int shortFrames = lengths.value(0).toInt();
    const int longFrames = lengths.value(1).toInt();
    if (shortFrames < 1 || longFrames <= shortFrames)
        return fail("--frames wants SHORT,LONG with LONG > SHORT > 0");
    const int runs = std::max(1, options.value("runs").toInt());

    QTemporaryDir share;
    if (!share.isValid() || !writeScript(share.filePath("peer.sh"), peerScript)
        || !writeScript(share.filePath("cpu.sh"), cpuScript))
        return fail("cannot make the folder shared with the board");
    for (BenchClip clip : tableClips(share.path())) {
        for (const int frames : {shortFrames, longFrames}) {
            BenchClip length = clip;
            length.folder = lengthFolder(clip, frames);
            if (!makeClip(length, frames))
                return fail("cannot make " + clip.name());
        }
    }
    std::vector<Figure> figures;
    for (int run = 1; run <= runs; ++run) {
        QString error;
        if (!measureRun(options.value("images"), share.path(), run, shortFrames, longFrames,
                        figures, &error))
            return fail(error);
    }
    printTable(figures, runs);
    if (options.isSet("json") && !writeJson(options.value("json"), figuresJson(figures)))
        return fail("cannot write " + options.value("json"));
    return 0;
}
