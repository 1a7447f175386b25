/*
 * Checks how the application starts, registers and tracks its first launch. The first test runs
 * the application inside the test process against a temporary profile. It checks that command-line
 * files become photos and that a name with no file behind it raises exactly one message box. It
 * also checks which task opens and that the NOTFIRSTLAUNCH flag reads 0 while running and 1 after
 * ExitInstance. The other two tests start the built program as a child process with its XDG
 * folders moved into a temporary directory and the offscreen platform, so no display is needed.
 * They check that the registration switches add and remove only a plugin descriptor, and that a
 * killed run leaves the flag at 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "EventLoopWait.h"
#include "MainFrame.h"
#include "OvHorizelApp.h"
#include "Profile.h"

namespace {

// A program folder whose Res/ is the default skin.
std::string ProgramPath() {
    return std::string(OVH_DEFAULT_SKIN_DIR) + "/../ovhorizel";
}

// Returns boat1.jpg up to boat<count>.jpg in order; a count of 0 gives an empty list.
std::vector<std::string> Samples(int count) {
    std::vector<std::string> files;
    for (int i = 1; i <= count; ++i)
        files.push_back(std::string(OVH_SAMPLES_DIR) + "/boat-row/boat" + std::to_string(i) + ".jpg");
    return files;
}

}  // namespace

TEST(OvHorizelApp, StartsWithTheFilesOfItsCommandLine) {
    QTemporaryDir dir;
    // All three cases share this profile, so each later case starts after an exit that wrote 1,
    // and the 0 read while running must come from the start itself.
    AppProfile::SetPath(dir.path().toStdString() + "/profile.ini");
    struct Case {
        int files;
        int task;
    };
    // Each case pairs a file count with the task expected: 0 or 1 file opens task 1, and 6 files
    // open task 2.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{6, 2}}) {
        COvHorizelApp app;
        std::vector<std::string> args = Samples(c.files);
        // A name that is no file is not taken, and the user is told so.
        const std::string notes = dir.path().toStdString() + "/notes.txt";
        // This name is never created, so each case passes exactly one missing name after its
        // photos.
        args.push_back(notes);
        QStringList told;
        // The box would block the start-up while modal, so a 2 ms timer reads its text and accepts
        // it; it must run before InitInstance is called.
        QTimer boxes;
        boxes.setInterval(2);
        QObject::connect(&boxes, &QTimer::timeout, [&told] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told << box->text();
                box->accept();
            }
        });
        boxes.start();
        ASSERT_TRUE(app.InitInstance(ProgramPath(), args));
        ASSERT_NE(app.GetMainFrame(), nullptr);
        // The box can appear after InitInstance has returned, so events are pumped for up to 30
        // seconds until the handler has recorded something.
        ASSERT_TRUE(TestSupport::WaitForEvents([&] { return !told.isEmpty(); }, 30000));
        // A single entry means the box was shown once, with the bare file name rather than the
        // full path.
        EXPECT_EQ(told, QStringList{QStringLiteral("notes.txt\nFile not found.")});
        EXPECT_EQ(app.GetMainFrame()->Document().GetPhotoList().GetCount(), size_t(c.files));
        EXPECT_EQ(app.GetMainFrame()->GetTask(), c.task);
        EXPECT_EQ(AppProfile::GetProfileInt("GENERAL", "NOTFIRSTLAUNCH", -1), 0) << "while running";
        // The key is spelled as the skin file spells it; the red fallback would show up if the key
        // were not found.
        EXPECT_EQ(app.GetSkinColor("TASK TABS", "BACKGROND COLOR", Qt::red), QColor(44, 62, 92))
            << "the default skin";
        EXPECT_FALSE(app.LoadSkinImage("MAIN", "LOGO_TAB").isNull());
        EXPECT_EQ(app.ExitInstance(), 0);
        EXPECT_EQ(AppProfile::GetProfileInt("GENERAL", "NOTFIRSTLAUNCH", -1), 1) << "after a normal exit";
    }
}

TEST(OvHorizelApp, RegistrationRunsWriteTheDescriptorAndNothingElse) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Data and settings both go into the temporary directory, so the user's own folders are left
    // untouched and the final check can see any stray settings.
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString descriptor = dir.path() + "/data/ORVEX/PLUGINS/OvHorizel2.02.01.ovplugin";
    for (const char* sw : {"--Register", "/Register"}) {
        QProcess run;
        run.setProcessEnvironment(env);
        run.start(OVH_PROGRAM_PATH, {sw});
        // Allows up to 300000 ms (five minutes) per run.
        ASSERT_TRUE(run.waitForFinished(300000)) << sw;
        EXPECT_TRUE(QFile::exists(descriptor)) << sw;
        QFile file(descriptor);
        file.open(QIODevice::ReadOnly);
        EXPECT_TRUE(file.readAll().contains("files-count-min=\"2\""));
        QProcess unreg;
        unreg.setProcessEnvironment(env);
        // Turns "--Register" into "--Unregister" and "/Register" into "/Unregister", so each
        // spelling is undone by its own counterpart.
        unreg.start(OVH_PROGRAM_PATH, {QString(sw).replace("Register", "Unregister")});
        ASSERT_TRUE(unreg.waitForFinished(300000));
        EXPECT_FALSE(QFile::exists(descriptor)) << sw;
    }
    // No settings folder is created by either spelling of either switch.
    EXPECT_FALSE(QDir(dir.path() + "/config/ORVEX Horizel").exists()) << "no settings written";
}

TEST(OvHorizelApp, AKilledRunLeavesTheNextStartAFirstLaunch) {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString ini = dir.path() + "/ORVEX Horizel/OvHorizel.ini";
    // The profile is seeded with 1, so a 0 found later can only have been written by the running
    // program.
    QDir().mkpath(dir.path() + "/ORVEX Horizel");
    {
        QFile f(ini);
        f.open(QIODevice::WriteOnly);
        f.write("[GENERAL]\nNOTFIRSTLAUNCH=1\n");
    }
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(OVH_PROGRAM_PATH, {QString(OVH_SAMPLES_DIR) + "/boat-row/boat1.jpg"});
    ASSERT_TRUE(run.waitForStarted(60000));
    // Polled until the program has marked it; the bound is only for one that never does.
    bool running = false;
    QElapsedTimer bound;
    bound.start();
    // Checks every 50 ms, for at most 120 seconds in all.
    while (!running && bound.elapsed() < 120000) {
        QThread::msleep(50);
        QFile f(ini);
        f.open(QIODevice::ReadOnly);
        running = f.readAll().contains("NOTFIRSTLAUNCH=0");
    }
    EXPECT_TRUE(running) << "the running program marks the profile";
    // Killing the process skips the normal exit that would write 1 back.
    run.kill();
    run.waitForFinished(10000);
    QFile f(ini);
    f.open(QIODevice::ReadOnly);
    EXPECT_TRUE(f.readAll().contains("NOTFIRSTLAUNCH=0"));
}
