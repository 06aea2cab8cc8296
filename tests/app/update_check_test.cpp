// The update check and install-on-demand in the desktop program, against a server on
// 127.0.0.1 started by the test; dialogs answered by the test.
#include "app/update_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/dialogs_support.h"
#include "app/installer.h"
#include "app/main_form.h"
#include "app/net_fetcher.h"
#include "platform/components.h"
#include "platform/state.h"
#include "support/httpserver.h"
#include "support/mp4media.h"
#include "update/limitcases.h"
#include "update/packagekit.h"
#include "update/version_info.h"

namespace sonomorph {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

// One message that reached the checker's or downloader's message hook, kept as title, text and
// icon; the defaulted == lets whole vectors of them be compared with EXPECT_EQ.
struct Shown {
    std::string title, text;
    MessageIcon icon;
    bool operator==(const Shown&) const = default;
};

// Walks folder recursively and returns every entry, files and directories alike, as a path
// relative to folder, such as "brindlecap/components". A folder that does not exist gives an empty
// list, so tests can inspect a data folder that was never created. Iteration order is unspecified,
// which is why callers compare with IsSubsetOf or Contains rather than equality.
std::vector<std::string> everything(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code overload makes a failing existence check count as "absent" instead of
    // throwing.
    if (!fs::exists(folder, ignored)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        names.push_back(e.path().lexically_relative(folder).string());
    return names;
}

/// Clicks the button with `text` on the next modal dialog that opens (within 10 s) and
/// records the dialog's text.
class DialogAnswer : public QObject {
  public:
    // Polls every 20 ms for the active modal widget. The checker's and downloader's dialogs run
    // their own event loop, and the timer fires inside that loop. Text and title are taken on
    // every tick before the button search, so they hold the last box seen even if no button
    // matched.
    explicit DialogAnswer(QString button) : button_(std::move(button)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Between dialogs there is no modal widget, or it is not a message box, so the tick
            // does nothing and the next one tries again.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text = box->text().toStdString();
            title = box->windowTitle().toStdString();
            for (auto* b : box->buttons())
                if (b->text().remove('&') == button_) {
                    // The timer stops before the click, so each DialogAnswer answers exactly one
                    // box, and any later dialog is left open.
                    timer_.stop();
                    b->click();
                    return;
                }
        });
        // Polling starts at construction, so the object must exist before the action that opens
        // the dialog. It runs until a click happens or the object goes out of scope.
        timer_.start(20);
    }
    std::string text, title;

  private:
    QString button_;
    QTimer timer_;
};

// Gives each test a local HTTP server and a fresh Tmainform, plus vectors that record what the
// hooked dialogs and URL opening received. answerYes_ is the reply the hooked question returns.
class UpdateGui : public test::GuiTest {
  protected:
    test::HttpServer server_;
    // Exported as XDG_DATA_HOME in SetUp. The install tests expect components under data_ +
    // "/brindlecap/components/...".
    std::string data_ = home_.file("data");
    std::unique_ptr<Tmainform> form_;
    std::vector<Shown> shown_;
    std::vector<std::string> asked_;
    std::vector<QUrl> opened_;
    bool answerYes_ = true;

    void SetUp() override {
        GuiTest::SetUp();
        // Set before the form is built, so the form sees the test folder from construction onward.
        setenv("XDG_DATA_HOME", data_.c_str(), 1);
        for (const char* proxy :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(proxy);
        form_ = std::make_unique<Tmainform>();
    }
    void TearDown() override {
        // The form is destroyed first, while XDG_DATA_HOME still points at the test folder.
        form_.reset();
        unsetenv("XDG_DATA_HOME");
        GuiTest::TearDown();
    }

    /// Answers the checker's dialogs from the test's own fields.
    void hookChecker(const std::string& ownVersion) {
        // The hooks stand in for message boxes, the question dialog and desktop URL opening.
        // ownVersion pins the version that offered versions are compared against, captured by
        // value because the lambda outlives this call.
        auto& hooks = form_->updateChecker()->hooks();
        hooks.message = [this](const std::string& t, const std::string& x, MessageIcon i) {
            shown_.push_back({t, x, i});
        };
        // answerYes_ is read when the question is asked, so a test can change it between checks.
        hooks.ask = [this](const std::string& text) {
            asked_.push_back(text);
            return answerYes_;
        };
        hooks.open = [this](const QUrl& url) { opened_.push_back(url); };
        hooks.ownVersion = [ownVersion] { return ownVersion; };
    }

    /// Help / "Check updates..." and wait for the check to end.
    void checkUpdates() {
        // The action is found by its object name, and its visible menu text is checked as well.
        QAction* action = form_->findChild<QAction*>(QStringLiteral("Checkupdates1"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), "Check updates...");
        // The spy exists before trigger(), so a signal emitted during the trigger is still caught.
        // wait() runs the event loop for up to 20 s and returns false if the check never signals.
        QSignalSpy done(form_->updateChecker(), &TUpdateCheck::checked);
        action->trigger();
        ASSERT_TRUE(done.wait(20000));
    }

    static std::string pad(const std::string& version, const std::string& address) {
        return "<XML_DIZ_INFO><Program_Info><Program_Version>" + version +
               "</Program_Version></Program_Info><Web_Info><Download_URLs><Primary_Download_URL>" +
               address + "</Primary_Download_URL></Download_URLs></Web_Info></XML_DIZ_INFO>";
    }
};

TEST_F(UpdateGui, NewerEqualAndOlderVersionsAskOrInform) {
    // The check reads from the local server, and sitename is the place the question text names.
    state().config.updateurl = server_.url("/sonomorph/sonomorph.xml");
    state().config.sitename = "www.test.example";
    hookChecker("5.0.9.0");
    const std::string latest = "You already have the latest version 5.0.9.0 of this program";
    struct Case {
        std::string offered, address;
        bool yes;
        std::vector<std::string> asked;
        std::vector<Shown> shown;
        std::vector<QUrl> opened;
    };
    const std::string question =
        "There's a new version 5.0.10.0 of this program\r\navaliable at: www.test.example\r\n"
        "Do you wan't to download it now ?";
    // Each case lists the offered version, the address and the reply, then the expected questions,
    // messages and opened URLs. The address is only judged after Yes: with No, even the
    // javascript: address gives no warning.
    const Case cases[] = {
        {"5.0.10.0",
         "https://www.test.example/get",
         true,
         {question},
         {},
         {QUrl("https://www.test.example/get")}},
        {"5.0.10.0", "https://www.test.example/get", false, {question}, {}, {}},
        // Yes never hands anything but a web address to the desktop: the others are
        // reported as invalid.
        {"5.0.10.0",
         "file:///usr/bin/xterm",
         true,
         {question},
         {{"Warning!", "The download address is invalid:\r\nfile:///usr/bin/xterm",
           MessageIcon::Warning}},
         {}},
        {"5.0.10.0",
         "/usr/bin/xterm",
         true,
         {question},
         {{"Warning!", "The download address is invalid:\r\n/usr/bin/xterm", MessageIcon::Warning}},
         {}},
        {"5.0.10.0",
         "javascript:alert(1)",
         true,
         {question},
         {{"Warning!", "The download address is invalid:\r\njavascript:alert(1)",
           MessageIcon::Warning}},
         {}},
        {"5.0.10.0", "javascript:alert(1)", false, {question}, {}, {}},
        {"5.0.9.0",
         "https://www.test.example/get",
         true,
         {},
         {{"Confirmation", latest, MessageIcon::Question}},
         {}},
        {"5.0.8.0",
         "https://www.test.example/get",
         true,
         {},
         {{"Confirmation", latest, MessageIcon::Question}},
         {}},
    };
    // Every case serves a new body, clears the records and runs one full check through the menu
    // action.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered + " " + c.address);
        server_.serve("/sonomorph/sonomorph.xml", {200, pad(c.offered, c.address)});
        asked_.clear();
        shown_.clear();
        opened_.clear();
        answerYes_ = c.yes;
        checkUpdates();
        EXPECT_EQ(asked_, c.asked);
        EXPECT_EQ(shown_, c.shown);
        EXPECT_EQ(opened_, c.opened);
    }
    // The version request carries the User-Agent "Check updates".
    EXPECT_EQ(server_.requests().back().userAgent, "Check updates");
}

TEST_F(UpdateGui, FailedDownloadsGiveTheWarning) {
    const std::string address = server_.url("/v.xml");
    state().config.updateurl = address;
    hookChecker("5.0.9.0");
    // The body offers a newer version, so any case that is read as valid would ask a question
    // instead of warning.
    const std::string body = pad("9.0.0.0", "https://x.example/");
    const Shown warning{"Warning!",
                        "Couldn't download file version information from:\r\n" + address + " !",
                        MessageIcon::Warning};
    struct Case {
        std::string name;
        HttpResponse response;
    };
    // The case names say what each response breaks: no length given, a declared length 50 bytes
    // longer than the body, a 500 status, and a body without the version fields.
    const Case cases[] = {
        {"no content length", {200, body, false}},
        {"short body", {200, body, true, body.size() + 50}},
        {"server error", {500, body}},
        {"not a version file", {200, "<html>It works</html>"}},
    };
    // asked_ is never cleared here, so the empty check at the end covers all cases together.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.serve("/v.xml", c.response);
        shown_.clear();
        checkUpdates();
        EXPECT_EQ(shown_, std::vector<Shown>{warning});
        EXPECT_TRUE(asked_.empty());
    }

    // A server started and destroyed inside this scope leaves an address with nothing listening,
    // so the connection fails outright.
    std::string closed;
    {
        test::HttpServer gone;
        closed = gone.url("/v.xml");
    }
    state().config.updateurl = closed;
    shown_.clear();
    checkUpdates();
    // One failed check, one message.
    EXPECT_EQ(
        shown_,
        (std::vector<Shown>{{"Warning!",
                             "Couldn't download file version information from:\r\n" + closed + " !",
                             MessageIcon::Warning}}));
}

TEST_F(UpdateGui, WithoutAnUpdateServerTheCheckSaysNothing) {
    hookChecker("1.0.0.0");
    // A fresh profile has no update server; a blank address is none either.
    EXPECT_EQ(state().config.updateurl, "");
    QAction* action = form_->findChild<QAction*>(QStringLiteral("Checkupdates1"));
    ASSERT_NE(action, nullptr);
    // Both an empty and a blank address must start nothing. One second without the checked signal
    // is taken as no check having begun.
    for (const char* address : {"", "  "}) {
        SCOPED_TRACE(std::string("address '") + address + "'");
        state().config.updateurl = address;
        QSignalSpy done(form_->updateChecker(), &TUpdateCheck::checked);
        action->trigger();
        // A started check would end with its signal, and a failed one with a message.
        EXPECT_FALSE(done.wait(1000));
    }
    EXPECT_TRUE(shown_.empty());
    EXPECT_TRUE(asked_.empty());
    // Not even a request reached the server.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdateGui, TheRealDialogsAreAnswered) {
    // The program's own version, read from its file; a far newer one is offered.
    const std::string own = ownFileVersion();
    ASSERT_FALSE(own.empty());
    state().config.updateurl = server_.url("/v.xml");
    // Only URL opening is hooked. Questions and messages appear as real QMessageBoxes, answered by
    // DialogAnswer.
    form_->updateChecker()->hooks().open = [this](const QUrl& url) { opened_.push_back(url); };

    server_.serve("/v.xml", {200, pad("999.0.0.0", "https://www.test.example/get")});
    {
        // Each DialogAnswer lives in its own scope, so its timer is gone before the next check
        // starts.
        DialogAnswer no(QStringLiteral("No"));
        checkUpdates();
        EXPECT_THAT(no.text,
                    ::testing::StartsWith("There's a new version 999.0.0.0 of this program"));
        EXPECT_EQ(no.title, "Confirmation");
    }
    EXPECT_TRUE(opened_.empty());
    {
        DialogAnswer yes(QStringLiteral("Yes"));
        checkUpdates();
    }
    EXPECT_EQ(opened_, std::vector<QUrl>{QUrl("https://www.test.example/get")});

    // Offering exactly the own version gives the informational box, which has only OK.
    server_.serve("/v.xml", {200, pad(own, "https://www.test.example/get")});
    {
        DialogAnswer ok(QStringLiteral("OK"));
        checkUpdates();
        EXPECT_EQ(ok.text, "You already have the latest version " + own + " of this program");
    }
}

// Adds a signing key pair and a tar.gz package holding an executable (mode 0755) named
// sonomorph-aacdec and a 400000-byte data file.
class InstallGui : public UpdateGui {
  protected:
    test::TestKeyPair key_;
    std::string package_ =
        test::makeTarGz({test::fileEntry("sonomorph-aacdec", test::standInProgram(), 0755),
                         test::fileEntry("data.bin", test::noise(400000))});

    void SetUp() override {
        UpdateGui::SetUp();
        // Components come from /downloads/ on the local server. The expected public key is key_'s,
        // so only signatures made with key_.sign match it.
        state().config.componentsurl = server_.url("/downloads/");
        state().config.publickey = key_.publicKeyBase64();
        // Downloader messages are recorded rather than shown. Tests that want the real box set the
        // hook back to nullptr.
        form_->downloader()->messageHook = [this](const std::string& t, const std::string& x,
                                                  MessageIcon i) {
            shown_.push_back({t, x, i});
        };
    }
    // Puts the package and its ".sig" signature at the two names the component lookup requests.
    void serve(HttpResponse response, const std::string& signature) {
        server_.serve("/downloads/aacdecoder.tar.gz", std::move(response));
        server_.serve("/downloads/aacdecoder.tar.gz.sig", {200, signature});
    }
    /// What a reader does when it is built: look, install on demand, look again.
    std::optional<std::string> readerLookup() {
        return findComponent(kAACDecoderComponent, state().config.componentsurl);
    }
};

TEST_F(InstallGui, ASignedPackageIsInstalledWhileTheWindowShowsItsProgress) {
    // A correct signature over the exact package bytes.
    serve({200, package_}, key_.sign(package_));
    QSignalSpy progress(form_->downloader(), &TDownloader::progressed);
    bool sawDialog = false;
    // readerLookup blocks the test, but the timer still fires every 5 ms. This lets the test see
    // the install window's title and package label while the install runs.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* d = form_->downloader();
        if (d->isVisible() && d->packageLabel()->text() == "AAC Decoder Component" &&
            d->windowTitle() == "Install-on-demand")
            sawDialog = true;
    });
    look.start(5);
    const auto path = readerLookup();
    look.stop();
    ASSERT_TRUE(path.has_value()) << form_->downloader()->lastResult().error;
    // The install lands in brindlecap/components/AACDec under data_, the folder exported as
    // XDG_DATA_HOME.
    EXPECT_EQ(*path, data_ + "/brindlecap/components/AACDec/sonomorph-aacdec");
    EXPECT_TRUE(sawDialog);
    EXPECT_FALSE(form_->downloader()->isVisible());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toInt(), 100);
    // The bar still shows 100 after the window has been hidden.
    EXPECT_EQ(form_->downloader()->progressBar()->value(), 100);
    EXPECT_TRUE(shown_.empty());
    EXPECT_EQ(server_.requests().front().userAgent, "Install-on-demand");

    // Registered: the next reader finds it without a download.
    const size_t requests = server_.requests().size();
    // The same path is returned with the request count unchanged, so the second lookup fetched
    // nothing.
    EXPECT_EQ(readerLookup(), path);
    EXPECT_EQ(server_.requests().size(), requests);
}

TEST_F(InstallGui, AnM4ASourceConvertsThroughTheInstalledComponent) {
    // The package carries the real decoder program; nothing is registered before.
    const auto decoder = test::readFile(test::program("sonomorph-aacdec"));
    const std::string real = test::makeTarGz(
        {test::fileEntry("sonomorph-aacdec", std::string(decoder.begin(), decoder.end()), 0755)});
    serve({200, real}, key_.sign(real));
    ASSERT_EQ(componentPath(kAACDecoderComponent), std::nullopt);
    test::TempDir media, out;
    const std::string wav = test::signalWav(media, "s.wav", 44100, 2, 44100);
    const std::string source = test::ffmpegEncode(media, wav, "a.m4a", {"-c:a", "aac"});

    // Listing the file builds its reader, which installs the component.
    ASSERT_EQ(form_->addfile(source), 1);
    const std::string installed = data_ + "/brindlecap/components/AACDec/sonomorph-aacdec";
    // Adding the file alone must have installed the component, before any conversion.
    EXPECT_EQ(componentPath(kAACDecoderComponent), installed)
        << form_->downloader()->lastResult().error;
    auto& model = form_->model();
    // Column 1 shows the stream's codec name, read through the freshly installed component.
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString().toStdString(),
              "MPEG-4 AAC LC");

    state().config.codec = kFormatWAV;
    state().config.output = out.path().string();
    QSignalSpy finished(form_.get(), &Tmainform::jobFinished);
    form_->convert();
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(model.data(model.index(0, 3), Qt::DisplayRole).toString().toStdString(), "Done!");
    const size_t requests = server_.requests().size();
    // The conversion itself made no further requests: only package and signature were fetched.
    EXPECT_EQ(requests, 2u) << "one download of the package and its signature";

    // The component's samples: the ffmpeg command's decode, which keeps up to one frame
    // past the stated end.
    const auto ours = test::ffmpegDecode(out.file("a.wav"), "s16le");
    const auto expected = test::ffmpegDecode(source, "s16le");
    ASSERT_FALSE(ours.empty());
    ASSERT_LE(ours.size(), expected.size());
    // The allowed surplus is one AAC frame: 1024 samples for each of two 16-bit channels, 1024 × 2
    // × 2 = 4096 bytes.
    EXPECT_LT(expected.size() - ours.size(), 1024u * 2 * 2);
    // Our samples must be an exact prefix of ffmpeg's decode.
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), expected.begin()));
}

TEST_F(InstallGui, BadPackagesLeaveNothingAndRegisterNothing) {
    std::string bad = key_.sign(package_);
    // Flipping the low bit of the first byte makes an otherwise valid signature no longer match
    // the package.
    bad[0] ^= 1;
    const std::string escaping = test::makeTarGz(
        {test::fileEntry("sonomorph-aacdec", "#!/bin/sh\n", 0755), test::fileEntry("../x", "x")});
    struct Case {
        std::string name;
        HttpResponse response;
        std::string signature;
        InstallOutcome outcome;
    };
    // A tampered signature and an escaping entry are Refused. A body cut to 1000 bytes while the
    // full length is declared is Incomplete.
    const Case cases[] = {
        {"bad signature", {200, package_}, bad, InstallOutcome::Refused},
        {"truncated body",
         {200, package_.substr(0, 1000), true, package_.size()},
         key_.sign(package_),
         InstallOutcome::Incomplete},
        {"entry leaving the folder", {200, escaping}, key_.sign(escaping), InstallOutcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.response, c.signature);
        EXPECT_EQ(readerLookup(), std::nullopt);
        EXPECT_EQ(form_->downloader()->lastResult().outcome, c.outcome);
        // Only the two empty parent folders may remain: no downloaded file, temporary file or
        // extracted entry.
        EXPECT_THAT(everything(data_),
                    ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
        EXPECT_TRUE(shown_.empty());
    }
}

TEST_F(UpdateGui, EndlessTricklingAndOverlongAnswersAreCutOffByTheLimits) {
    // The window's own client, with the limits shortened for the test.
    TNetFetcher fetcher;
    test::expectNeverEndingAnswersEnd(fetcher, server_, data_, home_.file("registry.reg"));
    // At least one connection was dropped by the client while the server was still sending.
    EXPECT_GT(server_.clientsLeftWhileStreaming(), 0);
}

TEST_F(InstallGui, CancelHalfwayLeavesNoFileBehind) {
    // The server sends a third of the package and then stalls, so the download is still open when
    // Cancel is pressed.
    serve({200, package_, true, std::nullopt, package_.size() / 3}, key_.sign(package_));
    bool clicked = false;
    std::vector<std::string> whileStalled;
    QTimer press;
    // Clicks once, and only while the window is visible and after the server reports the stall.
    // The folder is listed just before the click.
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (clicked || !form_->downloader()->isVisible() ||
            !server_.waitForStall(std::chrono::milliseconds(1)))
            return;
        whileStalled = everything(data_ + "/brindlecap");
        clicked = true;
        form_->downloader()->cancelButton()->click();
    });
    press.start(10);
    EXPECT_EQ(readerLookup(), std::nullopt);
    press.stop();
    EXPECT_TRUE(clicked);
    // During the stall, a temporary file named after the package plus a suffix exists, which
    // proves that cancelling had something to delete.
    EXPECT_THAT(whileStalled, ::testing::Contains(::testing::StartsWith("aacdecoder.tar.gz.")));
    EXPECT_EQ(form_->downloader()->lastResult().outcome, InstallOutcome::Cancelled);
    EXPECT_THAT(everything(data_), ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
    EXPECT_TRUE(shown_.empty());
}

TEST_F(InstallGui, AFailedReadShowsTheErrorOwnedByTheWindow) {
    std::string closed;
    {
        test::HttpServer gone;
        closed = gone.url("/downloads/");
    }
    state().config.componentsurl = closed;
    // With the hook cleared, the window shows its own error box, which DialogAnswer closes.
    form_->downloader()->messageHook = nullptr;
    DialogAnswer ok(QStringLiteral("OK"));
    EXPECT_EQ(readerLookup(), std::nullopt);
    EXPECT_EQ(ok.text, "Unable to download package.");
    EXPECT_EQ(ok.title, "Error!");
    EXPECT_EQ(form_->downloader()->lastResult().outcome, InstallOutcome::ReadFailed);
}

// The plug-in is loaded once per process, so the case runs again in a child of this
// program with the plug-in pointed at a missing file.
TEST_F(InstallGui, AMissingUpdatePluginIsShownLikeAMissingComponentAndNothingIsFetched) {
    // The parent run has the variable unset. It re-runs only this test in a child process that
    // points the variable at a library that does not exist, and it passes if the child exits 0
    // with one test passed. In the child the variable is set, so the checks below run.
    const char* plugin = std::getenv("SONOMORPH_UPDATE_MODULE");
    if (!plugin || !*plugin) {
        // /proc/self/exe is Linux's link to the running executable.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const auto r =
            test::run({self, "--gtest_filter=InstallGui." + name},
                      {"SONOMORPH_UPDATE_MODULE=" + home_.file("absent/libsonomorph-update.so")});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_THAT(r.out, ::testing::HasSubstr("[  PASSED  ] 1 test")) << r.out;
        return;
    }
    serve({200, package_}, key_.sign(package_));
    form_->downloader()->messageHook = nullptr;
    DialogAnswer ok(QStringLiteral("OK"));
    EXPECT_EQ(readerLookup(), std::nullopt);
    EXPECT_EQ(ok.title, "Error!");
    EXPECT_EQ(ok.text, "Component not found: libsonomorph-update.so");
    EXPECT_EQ(form_->downloader()->lastResult().outcome, InstallOutcome::Unavailable);
    // With the update library unavailable, the lookup stops before making any request.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_THAT(everything(data_), ::testing::IsSubsetOf({"brindlecap", "brindlecap/components"}));
}

}  // namespace
}  // namespace sonomorph

// Test startup is left to runGuiTests, which receives the command line, including the
// --gtest_filter used by the child run above.
int main(int argc, char** argv) { return sonomorph::test::runGuiTests(argc, argv); }
