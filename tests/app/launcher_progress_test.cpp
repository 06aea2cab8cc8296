// Progress on the desktop's entry of the program: the LauncherEntry signals a dock sees on
// the session bus during a job, the main window's rule for when progress shows, and the
// quiet object without a bus. Tests that need a bus run this program again under
// dbus-run-session, on a private bus of their own.

#include "app/launcher_progress.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <fstream>

#include "app/main_form.h"
#include "dialogs_support.h"
#include "engine/conversion_job.h"

namespace sonomorph {
namespace {

using test::GuiTest;

// A fixture with nothing of its own: GuiTest gives each test an empty settings folder and reset
// process state before any window is built.
class DockProgress : public GuiTest {};

// ---------------------------------------------------------------------------------------
// Listening on the bus

/// One Update signal as a dock receives it.
struct Update {
    // Object path the signal came from; expectWellFormed wants this process's path, so an update
    // from anywhere else fails there.
    QString path;
    // D-Bus type signature of the arguments, expected to be a string followed by a
    // string-to-variant map.
    QString signature;
    QString uri;
    // The types the two properties arrived as; an absent key leaves an invalid QMetaType, so it
    // fails the type check instead of reading as zero.
    QMetaType progressType;
    QMetaType visibleType;
    // These defaults stay when a message does not carry exactly two arguments, and -1 then fails
    // the range check in expectWellFormed.
    double progress = -1;
    bool visible = false;
};

// A marker interface and path of the test's own, so the listener never mistakes a program signal
// for a marker.
constexpr const char* kMarkerInterface = "org.sonomorph.Test";
constexpr const char* kMarkerPath = "/org/sonomorph/test";

/// A second connection to the session bus that records LauncherEntry updates, as a dock
/// would. A marker signal sent after the calls under test tells when everything sent
/// before it has arrived (the bus keeps the order of one sender's messages).
class LauncherListener : public QObject {
    Q_OBJECT
  public:
    // A separately named connection, so signals reach the listener as they would reach another
    // client on the bus.
    LauncherListener()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("launcher-listener"))) {
        // Empty service and path match Update from any sender and any object, so a wrong path is
        // still recorded and then caught by expectWellFormed.
        bus_.connect({}, {}, QLatin1String(TLauncherProgress::kInterface), QStringLiteral("Update"),
                     this, SLOT(update(QDBusMessage)));
        // Markers are matched the same way, by interface and member only.
        bus_.connect({}, {}, QLatin1String(kMarkerInterface), QStringLiteral("Marker"), this,
                     SLOT(marker(QDBusMessage)));
        // A round trip: the match rules are in place before anything under test is sent.
        bus_.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    }
    // Drops the named connection, so a later listener in this process opens a fresh one under the
    // same name.
    ~LauncherListener() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("launcher-listener"));
    }

    bool connected() const { return bus_.isConnected(); }

    /// The updates that arrived since the last call, up to everything the program's own
    /// connection sent until now.
    std::vector<Update> drain() {
        // Sent on the default session connection; with the bus keeping one sender's order, its
        // arrival means every earlier signal from that connection has arrived.
        QDBusMessage marker = QDBusMessage::createSignal(
            QLatin1String(kMarkerPath), QLatin1String(kMarkerInterface), QStringLiteral("Marker"));
        // Each marker carries a new count, so a late marker from an earlier drain cannot end this
        // wait.
        marker << ++sent_;
        QDBusConnection::sessionBus().send(marker);
        // At most ten seconds; each processEvents call waits up to 50 ms, so the deadline is
        // rechecked even when nothing arrives.
        const QDeadlineTimer deadline(10000);
        while (seen_ < sent_ && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        // A lost marker is reported, but the updates gathered so far are still returned.
        EXPECT_EQ(seen_, sent_) << "the marker never came back";
        // Returns the gathered updates and leaves the list empty for the next drain.
        return std::exchange(updates_, {});
    }

  public slots:
    // Records every Update, even one with the wrong argument count, so its defaults fail the later
    // checks instead of the signal going unseen.
    void update(const QDBusMessage& message) {
        Update u;
        u.path = message.path();
        u.signature = message.signature();
        const QList<QVariant> args = message.arguments();
        if (args.size() == 2) {
            u.uri = args[0].toString();
            // The second argument arrives as a D-Bus a{sv} argument; qdbus_cast turns it into a
            // QVariantMap.
            const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
            const QVariant progress = properties.value(QStringLiteral("progress"));
            const QVariant visible = properties.value(QStringLiteral("progress-visible"));
            u.progressType = progress.metaType();
            u.visibleType = visible.metaType();
            u.progress = progress.toDouble();
            u.visible = visible.toBool();
        }
        updates_.push_back(u);
    }
    // Markers arrive in the order sent, so the last count seen is the highest one.
    void marker(const QDBusMessage& message) {
        if (!message.arguments().isEmpty()) seen_ = message.arguments().first().toInt();
    }

  private:
    QDBusConnection bus_;
    std::vector<Update> updates_;
    // Markers sent and the highest one received back; drain waits until the two match.
    int sent_ = 0;
    int seen_ = 0;
};

/// Every update is the program's, in the shape docks read.
void expectWellFormed(const std::vector<Update>& updates) {
    // The object path is the class's prefix followed by this process's id.
    const QString path = QLatin1String(TLauncherProgress::kPathPrefix) +
                         QString::number(QCoreApplication::applicationPid());
    for (const Update& u : updates) {
        EXPECT_EQ(u.path, path);
        EXPECT_EQ(u.signature, QStringLiteral("sa{sv}"));
        EXPECT_EQ(u.uri, QStringLiteral("application://io.github.sonomorph.Sonomorph.desktop"));
        // Docks need progress as a double and visibility as a bool; an int or a string in the map
        // fails here.
        EXPECT_EQ(u.progressType, QMetaType::fromType<double>());
        EXPECT_EQ(u.visibleType, QMetaType::fromType<bool>());
        // Progress is a fraction from 0 to 1, not a percentage.
        EXPECT_GE(u.progress, 0.0);
        EXPECT_LE(u.progress, 1.0);
    }
}

// ---------------------------------------------------------------------------------------
// Running on a private bus

/// This test again, in a new process of this program under dbus-run-session.
void rerunOnTestBus() {
    // The child runs only this test, named suite.test, through gtest's filter.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // /proc/self/exe is this very binary, so the rerun needs no path from argv.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // dbus-run-session gives the child a private bus of its own; kOnTestBus tells its runGuiTests
    // to leave the bus address alone and ON_TEST_BUS to run the test in place.
    const auto result = test::run({"dbus-run-session", "--", self, "--gtest_filter=" + name},
                                  {std::string(test::kOnTestBus) + "=1"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Exit code 0 alone would also pass a child whose filter matched nothing or that skipped, so
    // the OK line for this exact name must be in its output.
    EXPECT_NE(result.out.find("[       OK ] " + name), std::string::npos)
        << "the test did not pass on the private bus:\n"
        << result.out << result.err;
}

/// Runs the rest of the test on a private session bus: in this process when it already
/// is on one, else through a new process under dbus-run-session.
#define ON_TEST_BUS()                                                                 \
    do {                                                                              \
        if (!std::getenv(test::kOnTestBus)) {                                         \
            if (!test::haveTool("dbus-run-session"))                                  \
                GTEST_SKIP() << "dbus-run-session is not installed";                  \
            rerunOnTestBus();                                                         \
            return;                                                                   \
        }                                                                             \
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "no private bus"; \
    } while (0)

// ---------------------------------------------------------------------------------------
// A short job: a text reader and a writer that copies what it gets.

class CopyWriter : public Twriter {
  public:
    // The output stream is opened in the constructor, so a path that cannot be written fails there
    // with WriterError.
    explicit CopyWriter(const std::string& path) : path_(path), out_(path, std::ios::binary) {
        if (!out_) throw WriterError("Can not create output file");
    }
    ~CopyWriter() override { finishQuietly(); }
    // Copies the bytes it is given as they are and returns 0 on every call.
    int32_t write(const uint8_t* data, int32_t size) override {
        out_.write(reinterpret_cast<const char*>(data), size);
        return 0;
    }
    std::string getFileName() const override { return path_; }

    // The settings and wave format are ignored: whatever was chosen, the output is a plain copy of
    // the decoded data.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig&,
                                           const WaveFormatEx&) {
        return std::make_unique<CopyWriter>(path);
    }

  protected:
    void complete() override { out_.close(); }

  private:
    std::string path_;
    std::ofstream out_;
};

// Named with the wav extension, but the file holds only the copied blocks, with no header.
const OutputFormatClass kCopyWriter{.className = "CopyWriter",
                                    .extension = "wav",
                                    .saveFilter = "WAV files (*.wav)|*.wav",
                                    .create = &CopyWriter::create};

// One text-reader file of kBlocks blocks is converted; the dock must see progress rise through
// each block's share and then turn hidden.
TEST_F(DockProgress, JobProgressRisesOnTheDockThenHides) {
    // When this test has been handed to a child on a private bus, it returns here and only the
    // child runs the rest.
    ON_TEST_BUS();
    LauncherListener dock;
    ASSERT_TRUE(dock.connected());
    test::TempDir files;
    constexpr int kBlocks = 8;
    const std::string source = files.file("song.flac");
    test::writeMedia(source,
                     {"rate=44100", "channels=2", "bits=16", "blocks=" + std::to_string(kBlocks)});

    Tmainform form;
    // With a window and a connected bus the main form's progress object is active and sends
    // updates.
    ASSERT_TRUE(form.launcherProgress()->active());
    // Only the test reader is registered, so song.flac is read from its key=value text.
    form.manager().setClassesForTesting({test::textReaderClass()});
    ASSERT_EQ(form.addfile(source), 1);
    auto& config = state().config;
    config.output = files.path().string();
    config.codec = kFormatWAV;
    config.samefolder = false;
    // Takes what the window sent while it was built and set up; the last of those updates must be
    // hidden progress.
    const std::vector<Update> atStart = dock.drain();
    ASSERT_FALSE(atStart.empty());
    EXPECT_FALSE(atStart.back().visible) << "the entry starts without progress";

    JobParts parts;
    // Every format index maps to the copy writer, so the job needs no real encoder.
    parts.writers = [](int32_t) { return &kCopyWriter; };
    QEventLoop finished;
    QObject::connect(&form, &Tmainform::jobFinished, &finished, &QEventLoop::quit);
    // The timer ends the wait after 30 seconds as well, so a hung job leads to the status check
    // failing instead of a test that never ends.
    QTimer::singleShot(30000, &finished, &QEventLoop::quit);  // a hung job fails below
    auto job = convert(form.list(), form.manager(), form.frontend(), state(), false, parts);
    ASSERT_TRUE(job);
    finished.exec();
    // The job is released before draining, so the drain covers everything sent up to its release.
    job.reset();
    ASSERT_EQ(form.list().get(form.list().at(0)).status, kStatusDone);

    const std::vector<Update> updates = dock.drain();
    expectWellFormed(updates);
    std::vector<double> shown;
    std::size_t lastShown = 0;
    // Keeps the visible progress values in order and the index of the last update that showed
    // progress.
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (!updates[i].visible) continue;
        shown.push_back(updates[i].progress);
        lastShown = i;
    }
    ASSERT_FALSE(shown.empty()) << "no progress was shown";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "progress went back";
    // Each block the reader hands out moves the job on by its share.
    auto next = shown.begin();
    // Job progress follows the reader's read*100/blocks in integer maths: with 8 blocks, block 3
    // gives 300/8 = 37, so 0.37 is looked for; block 8 gives 100, which is hidden, so the loop
    // stops before it. Each search starts where the last one ended, so the values must come in
    // this order.
    for (int block = 1; block < kBlocks; ++block) {
        const double expected = (block * 100 / kBlocks) / 100.0;
        next = std::find_if(next, shown.end(),
                            [&](double p) { return std::abs(p - expected) < 1e-9; });
        EXPECT_NE(next, shown.end()) << "missing " << expected;
    }
    // At least one update must follow the last visible one, and each of those must be hidden.
    ASSERT_LT(lastShown + 1, updates.size()) << "progress still shown after the job";
    for (std::size_t i = lastShown + 1; i < updates.size(); ++i) EXPECT_FALSE(updates[i].visible);
}

// wmUpdateProgress takes a file percentage and a job percentage: the window's bar always shows the
// file value, while the dock shows job/100 only when the job is strictly between 0 and 100.
TEST_F(DockProgress, ProgressShowsOnlyStrictlyBetweenNoneAndAll) {
    ON_TEST_BUS();
    LauncherListener dock;
    Tmainform form;
    // Discards what the new window sent while it was built.
    dock.drain();
    struct Case {
        int file;
        int job;
        bool visible;
        double progress;  // when visible
    };
    // For instance {70, 50}: the bar reads 70 and the dock shows 0.5; {20, 30} shows the dock
    // follows the job even when it runs ahead of the file. The repeated {0, 0} requires an update
    // even when nothing changed, since each drain must be non-empty.
    const std::vector<Case> cases{{40, 0, false, 0},     {40, 1, true, 0.01},  {70, 50, true, 0.5},
                                  {100, 99, true, 0.99}, {100, 100, false, 0}, {20, 30, true, 0.3},
                                  {0, 0, false, 0},      {0, 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "file " << c.file << " job " << c.job);
        form.wmUpdateProgress(c.file, c.job);
        EXPECT_EQ(form.progressBar()->value(), c.file);
        const std::vector<Update> updates = dock.drain();
        expectWellFormed(updates);
        ASSERT_FALSE(updates.empty());
        EXPECT_EQ(updates.back().visible, c.visible);
        if (c.visible) {
            EXPECT_DOUBLE_EQ(updates.back().progress, c.progress);
        }
    }
}

// Without an owner window the object is inactive and sends nothing; with one it sends exactly one
// hidden update when made, shows 0.4 for position 40, and sends exactly one hidden update when
// destroyed.
TEST_F(DockProgress, ProgressObjectNeedsAWindowAndHidesWhenItGoes) {
    ON_TEST_BUS();
    LauncherListener dock;
    QWidget window;
    for (QWidget* owner : {static_cast<QWidget*>(nullptr), &window}) {
        SCOPED_TRACE(owner ? "with a window" : "without a window");
        auto bar = std::make_unique<TLauncherProgress>(owner);
        EXPECT_EQ(bar->active(), owner != nullptr);
        std::vector<Update> created = dock.drain();
        bar->setShown(true);
        // The position is a percentage: 40 reaches the dock as 0.4.
        bar->setPosition(40);
        std::vector<Update> running = dock.drain();
        // Destroying the object must itself send a hidden update, or a dock would keep showing
        // stale progress.
        bar.reset();
        std::vector<Update> gone = dock.drain();
        if (!owner) {
            EXPECT_TRUE(created.empty() && running.empty() && gone.empty())
                << "sent while inactive";
            continue;
        }
        expectWellFormed(created);
        expectWellFormed(running);
        expectWellFormed(gone);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_FALSE(created[0].visible);
        ASSERT_FALSE(running.empty());
        EXPECT_TRUE(running.back().visible);
        EXPECT_DOUBLE_EQ(running.back().progress, 0.4);
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_FALSE(gone[0].visible);
    }
}

// ---------------------------------------------------------------------------------------
// Without a bus

TEST_F(DockProgress, WithoutABusTheObjectStaysQuiet) {
    // A named connection to a socket path that does not exist, so it never connects.
    const QString name = QStringLiteral("dead-bus");
    {
        QDBusConnection dead =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
        ASSERT_FALSE(dead.isConnected());
        QWidget window;
        // Given that connection, the object is inactive yet still keeps its shown flag and state
        // locally.
        TLauncherProgress bar(&window, dead);
        EXPECT_FALSE(bar.active());
        bar.setShown(true);
        bar.setPosition(40);
        EXPECT_TRUE(bar.shown());
        // The state follows the shown flag, normal while shown and none once hidden, even though
        // nothing is sent.
        EXPECT_EQ(bar.state(), TLauncherProgress::kNormal);
        bar.setShown(false);
        EXPECT_EQ(bar.state(), TLauncherProgress::kNone);
    }
    // Removes the failed named connection so it does not stay registered under that name.
    QDBusConnection::disconnectFromBus(name);

    // On a private bus the form's default connection would succeed, so only a run without a bus
    // checks the form.
    if (std::getenv(test::kOnTestBus)) return;  // the rest needs the bus to be missing
    Tmainform form;
    EXPECT_FALSE(form.launcherProgress()->active());
    // Without a bus the window's own bar still moves.
    form.wmUpdateProgress(60, 60);
    EXPECT_EQ(form.progressBar()->value(), 60);
    form.wmUpdateProgress(0, 0);
}

}  // namespace
}  // namespace sonomorph

// The shared GUI main: an offscreen platform and, unless on a test bus, a session bus address that
// leads nowhere.
int main(int argc, char** argv) { return sonomorph::test::runGuiTests(argc, argv); }

#include "launcher_progress_test.moc"
