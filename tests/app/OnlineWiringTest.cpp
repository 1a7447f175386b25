#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "AspectData.h"
#include "CDlgFilesToUpload.h"
#include "CDlgNetPrintLogin.h"
#include "CDlgProgressIndicator.h"
#include "COvHorizelDoc.h"
#include "CUpdateDlg.h"
#include "CommandIds.h"
#include "DocumentJobs.h"
#include "FrameEngineCallbacks.h"
#include "LoopbackHttpServer.h"
#include "MainFrame.h"
#include "NetPrintUploadHost.h"
#include "OvHorizelApp.h"
#include "Profile.h"
#include "Screenshot.h"
#include "TestData.h"
#include "UiServices.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program started against the loopback server, with a fresh profile and
// data folder; the profile's last check lies `daysAgo` back (none when < 0).
struct OnlineStart {
    explicit OnlineStart(int daysAgo) : savedData(qgetenv("XDG_DATA_HOME")) {
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
        setenv("no_proxy", "127.0.0.1", 1);
        setenv("OVHORIZEL_ONLINE_SERVER", server.Origin().c_str(), 1);
        AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
        if (daysAgo >= 0)
            AppProfile::WriteProfileString(
                "MAIN", "XVALUE_T",
                CUpdateCheck::FormatDate(std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400));
        UiServices::SetMessageHandler([this](QWidget*, const QString& t, const QString&) { messages << t; });
        server.On("/checkupdate/updateurl.html", Loopback::Response::Text(server.Origin() + "/check"));
    }
    ~OnlineStart() {
        app.ExitInstance();
        UiServices::SetMessageHandler(nullptr);
        unsetenv("OVHORIZEL_ONLINE_SERVER");
        qputenv("XDG_DATA_HOME", savedData);
    }
    bool Start() { return app.InitInstance(std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel", {}); }
    CMainFrame& frame() { return *app.GetMainFrame(); }
    // Lets the background check end and its announcement arrive.
    void Settle() {
        while (GetUpdateCheck().IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    }

    QByteArray savedData;
    TestData::ScratchDir data;
    QTemporaryDir dir;
    Loopback::Server server;
    QStringList messages;
    COvHorizelApp app;
};

}  // namespace

TEST(OnlineWiring, StartUpCheckAnnouncesAnUpdateAndStoresItsValues) {
    OnlineStart s(20);
    s.server.On("/check",
                Loopback::Response::Text(
                    "<status>1</status><message80>Version 2.2 is out</message80>"
                    "<updateurl>http://update.example/get</updateurl><nextcheckindays>9</nextcheckindays>"));
    ASSERT_TRUE(s.Start());
    s.Settle();
    auto* dialog = s.frame().findChild<CUpdateDlg*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->Info()->toPlainText(), "Version 2.2 is out");
    SaveScreenshot(dialog, "online_updates_from_start_up");
    EXPECT_EQ(AppProfile::GetProfileString("MAIN", "XVALUE_T"), CUpdateCheck::FormatDate(std::time(nullptr)));
    EXPECT_EQ(AppProfile::GetProfileInt("MAIN", "XVALUE_D", 0), 9);
    dialog->reject();
}

TEST(OnlineWiring, AStalledServerNeitherDelaysStartUpNorTheWindow) {
    OnlineStart s(20);
    Loopback::Response stall;
    stall.hang = true;
    s.server.On("/checkupdate/updateurl.html", stall);
    ASSERT_TRUE(s.Start());
    // The server never answers: a start that waited for it would not be back yet.
    EXPECT_TRUE(GetUpdateCheck().IsRunning());
    // Quitting while the check hangs ends it.
    s.app.ExitInstance();
    EXPECT_FALSE(GetUpdateCheck().IsRunning());
    EXPECT_TRUE(s.messages.isEmpty());
}

TEST(OnlineWiring, CheckForUpdatesCommand) {
    OnlineStart s(-1);
    ASSERT_TRUE(s.Start());
    s.Settle();
    EXPECT_EQ(s.server.Count("/check"), 0);  // a first run only records the date
    QAction* action = s.frame().Action(CmdId::CheckForUpdates);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Check for &Updates...");

    s.server.On("/check", Loopback::Response::Text("<status>0</status>"));
    action->trigger();
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    s.Settle();
    EXPECT_EQ(s.messages, QStringList{"No updates found!"});
    EXPECT_EQ(s.frame().findChild<CUpdateDlg*>(), nullptr);

    s.server.On("/check", Loopback::Response::Text("<status>2</status><message40>Fix</message40>"));
    action->trigger();
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    s.Settle();
    EXPECT_EQ(s.messages.size(), 1);
    auto* dialog = s.frame().findChild<CUpdateDlg*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Text()->text(), "Critical updates are available for your version of software");
    dialog->reject();

    // A server that fails, then none at all: the message says what happened
    // and why, soon; never that there is nothing new.
    const QString unreachable = "The check for updates could not reach the server:\n";
    s.server.On("/check", Loopback::Response::Text("busy", 503));
    s.messages.clear();
    action->trigger();
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    s.Settle();
    EXPECT_EQ(s.messages, QStringList{"The update server answered the check with an error:\nHTTP 503"});
    s.server.Stop();
    s.messages.clear();
    action->trigger();
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    // Refused at once, not timed out: the reason says so.
    EXPECT_EQ(s.messages, QStringList{unreachable + "Couldn't connect to server"});
}

// A web server's error page sent as a success is no answer: the command
// says so instead of "No updates found!", and the check stays due.
TEST(OnlineWiring, AnErrorPageSentAsSuccessIsNoAnswer) {
    OnlineStart s(3);
    ASSERT_TRUE(s.Start());
    s.Settle();
    const std::string before = AppProfile::GetProfileString("MAIN", "XVALUE_T");
    s.server.On("/check",
                Loopback::Response::Text("<html><body><h1>Internal Server Error</h1></body></html>"));
    s.frame().Action(CmdId::CheckForUpdates)->trigger();
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    s.Settle();
    EXPECT_EQ(s.server.Count("/check"), 1);
    EXPECT_EQ(s.messages, QStringList{"The update server's reply to the check made no sense."});
    EXPECT_EQ(AppProfile::GetProfileString("MAIN", "XVALUE_T"), before);
    EXPECT_EQ(s.frame().findChild<CUpdateDlg*>(), nullptr);
}

TEST(OnlineWiring, PendingPanoramasAreOfferedAtStartUp) {
    OnlineStart s(0);
    const std::string logs = GetNetPrintLogsFolder();
    std::ofstream(logs + "/Panorama1.jpg") << "x";
    bool offered = false;
    // The dialog is modal: answer "Later" once it shows.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* d =
                qobject_cast<NetPrint::PhotoUpload::CDlgFilesToUpload*>(QApplication::activeModalWidget())) {
            offered = true;
            EXPECT_EQ(d->Tree()->topLevelItemCount(), 1);
            SaveScreenshot(d, "online_files_to_upload_at_start_up");
            d->reject();
        }
    });
    timer.start(20);
    ASSERT_TRUE(s.Start());
    // The offer runs off the window's thread: wait for its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return offered && !s.frame().UploadHost()->IsRunning(); }, 10000));
    EXPECT_TRUE(std::filesystem::exists(logs + "/Panorama1.jpg"));
    EXPECT_TRUE(s.server.Requests().empty());
}

TEST(OnlineWiring, ACheckOnDemandKeepsTheWindowAliveAndCancels) {
    OnlineStart s(0);
    Loopback::Response stall;
    stall.hang = true;
    s.server.On("/checkupdate/updateurl.html", stall);
    ASSERT_TRUE(s.Start());
    s.Settle();
    // A timer stands for the window's work: while the check waits for the
    // stalled server it keeps firing (the window is not held), and after
    // some of its ticks it presses Cancel, which ends the check long before
    // the server's time-outs (the loop below would wait for them otherwise).
    int ticksWhileChecking = 0;
    bool cancelled = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (!s.frame().IsCheckingForUpdates() || cancelled)
            return;
        if (++ticksWhileChecking == 20) {
            cancelled = true;
            s.frame().Callbacks().ProgressWindow()->reject();
        }
    });
    tick.start(10);
    s.frame().Action(CmdId::CheckForUpdates)->trigger();
    // The check waits off this thread; its end comes back as a queued call.
    while (s.frame().IsCheckingForUpdates())
        QTest::qWait(1);
    tick.stop();
    EXPECT_TRUE(cancelled) << "the window kept serving its timer while the check waited";
    EXPECT_EQ(ticksWhileChecking, 20) << "and the check ended at the Cancel";
    // Cancelled: no closing message.
    EXPECT_TRUE(s.messages.isEmpty());
}

// The exchange with the print service runs off the window's thread. A server
// that never answers, first the login, then the file: the progress window
// paints meanwhile, Cancel and then Escape end the exchange at once, and the
// panorama stays pending without a message.
TEST(OnlineWiring, CancelEndsAnExchangeWithASilentServerAndThePanoramaStaysPending) {
    OnlineStart s(0);
    const std::string pending = GetNetPrintLogsFolder() + "/Panorama1.jpg";
    std::ofstream(pending, std::ios::binary) << std::string(300000, 'p');
    Loopback::Response silent;
    silent.hang = true;
    s.server.On("/loader/session", silent);
    // Upload in the files dialog, a login in the login dialog, as a user
    // would answer them once they show.
    int filesOffered = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<NetPrint::PhotoUpload::CDlgFilesToUpload*>(modal)) {
            ++filesOffered;
            files->accept();
        } else if (auto* login = qobject_cast<NetPrint::PhotoUpload::CDlgNetPrintLogin*>(modal)) {
            login->findChild<QLineEdit*>("1081")->setText("alice");
            login->findChild<QLineEdit*>("1082")->setText("secret");
            login->accept();
        }
    });
    answer.start(20);
    ASSERT_TRUE(s.Start());
    CNetPrintUploadHost* host = s.frame().UploadHost();
    CDlgProgressIndicator* progress = s.frame().Callbacks().ProgressWindow();

    // The window's thread goes on while the login waits for its answer.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return s.server.Count("/loader/session") == 1 && progress->isVisible() && ticks >= 20; },
        20000));
    EXPECT_TRUE(host->IsRunning());
    // It says what it waits for.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return progress->TextControl()->text() == "Logging in to the print service..."; }, 10000))
        << progress->TextControl()->text().toStdString();
    SaveScreenshot(progress, "online_upload_login_unanswered");
    // The exchange is one of the document's runs: no other run starts
    // meanwhile (and shares the progress window); a step asked for waits.
    CDocumentJobs& jobs = s.frame().Document().Jobs();
    EXPECT_FALSE(jobs.IsIdle());
    EXPECT_FALSE(s.frame().Document().CanStitch());
    bool stepRan = false;
    bool exchangeEndedFirst = false;
    jobs.Queue([&] {
        stepRan = true;
        exchangeEndedFirst = !host->IsRunning() && !progress->isVisible();
    });
    EXPECT_FALSE(stepRan);
    QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
    const auto cancelled = Clock::now();
    // Bounded far below the login's 60 s limit; the time is recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->IsRunning(); }, 10000));
    RecordProperty(
        "login_cancel_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cancelled).count()));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(std::filesystem::exists(pending));
    EXPECT_TRUE(s.messages.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepRan; }, 10000));
    EXPECT_TRUE(exchangeEndedFirst);
    EXPECT_TRUE(jobs.IsIdle());

    // The login answers now; the file is never answered. Escape ends it.
    s.server.On("/loader/session", Loopback::Response::Text("error=0\nsessionid=S1\nuploadurl=" +
                                                            s.server.Origin() + "/upload\ntoken=T9\n"));
    s.server.On("/upload", silent);
    s.frame().OfferPendingUploads();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return s.server.Count("/upload") == 1 && progress->isVisible() &&
                   progress->TextControl()->text() == "Uploading 1 of 1";
        },
        20000));
    EXPECT_EQ(filesOffered, 2);
    SaveScreenshot(progress, "online_upload_file_unanswered");
    QTest::keyClick(progress, Qt::Key_Escape);
    const auto escaped = Clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->IsRunning(); }, 10000));
    RecordProperty(
        "file_cancel_ms",
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - escaped).count()));
    EXPECT_FALSE(progress->isVisible());
    EXPECT_TRUE(std::filesystem::exists(pending));
    EXPECT_TRUE(s.messages.isEmpty());
}

// Quitting while an exchange waits for a silent server ends it: the
// program's windows go without waiting for the server's time limit.
TEST(OnlineWiring, QuittingEndsAnExchangeUnderWay) {
    // Outlive the server, which tells how the login's connection ended.
    std::atomic<int> connectionEnds{0};
    std::atomic<bool> clientLeft{false};
    auto s = std::make_unique<OnlineStart>(0);
    const std::string pending = GetNetPrintLogsFolder() + "/Panorama1.jpg";
    std::ofstream(pending, std::ios::binary) << "p";
    Loopback::Response silent;
    silent.hang = true;
    // The server gives up well within the login's own limit: a quit that
    // waited for the exchange would see the server close first.
    silent.hangLimitMs = 30000;
    silent.onHangEnd = [&](bool left) {
        clientLeft = left;
        ++connectionEnds;
    };
    s->server.On("/loader/session", silent);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<NetPrint::PhotoUpload::CDlgFilesToUpload*>(modal)) {
            files->accept();
        } else if (auto* login = qobject_cast<NetPrint::PhotoUpload::CDlgNetPrintLogin*>(modal)) {
            login->findChild<QLineEdit*>("1081")->setText("alice");
            login->findChild<QLineEdit*>("1082")->setText("secret");
            login->accept();
        }
    });
    answer.start(20);
    ASSERT_TRUE(s->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->server.Count("/loader/session") == 1; }, 20000));
    ASSERT_TRUE(s->frame().UploadHost()->IsRunning());
    s.reset();
    EXPECT_EQ(connectionEnds, 1);
    EXPECT_TRUE(clientLeft) << "the quit waited for the server to give up";
}

// What an exchange throws ends it as a failed upload: the progress window
// goes, the user is told why, and the next exchange runs.
TEST(OnlineWiring, AnExchangeThatThrowsEndsAndSaysWhy) {
    OnlineStart s(0);
    ASSERT_TRUE(s.Start());
    s.Settle();
    // The start's own runs first: an exchange is refused while another run is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.frame().Document().Jobs().IsIdle(); }, 10000));
    CNetPrintUploadHost* host = s.frame().UploadHost();
    CDlgProgressIndicator* progress = s.frame().Callbacks().ProgressWindow();
    const QStringList before = s.messages;
    ASSERT_TRUE(host->RunExchange([](NetPrint::IUploadHost& h) {
        h.BeginProgress();
        throw std::filesystem::filesystem_error("status", "/data/ORVEXQXLOGS",
                                                std::make_error_code(std::errc::permission_denied));
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->IsRunning(); }, 10000));
    EXPECT_FALSE(progress->isVisible());
    ASSERT_EQ(s.messages.size(), before.size() + 1);
    EXPECT_TRUE(s.messages.back().contains("Permission denied")) << s.messages.back().toStdString();
    bool ran = false;
    ASSERT_TRUE(host->RunExchange([&](NetPrint::IUploadHost&) { ran = true; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->IsRunning(); }, 10000));
    EXPECT_TRUE(ran);
}
