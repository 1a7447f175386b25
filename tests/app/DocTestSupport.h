/*
 * Test doubles and a fixture for document tests. RecordingProgressEx and RecordingView write each
 * call as a text line into a CallLog, so tests can compare exact sequences. RecordingHost keeps
 * the texts it is shown and answers prompts with values a test sets. DocEnvironment points the
 * profile and the XDG data folder at a scratch directory and puts the data variable back on
 * destruction. DocRig connects a COvHorizelDoc to fake engines and to these doubles, so each test
 * starts from a wired document.
 */
#pragma once
// A document in a scratch profile and data folder, with recording callbacks,
// a recording host and small photo files made on the spot.

#include <QColor>
#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "COvHorizelDoc.h"
#include "FakeEngines.h"
#include "Profile.h"
#include "ProjectFiles.h"
#include "RecordingCallbacks.h"
#include "TestData.h"

namespace TestDoubles {

// Each override logs one line whose text the tests match exactly. For example, the first of five
// loaded files gives "SetProgress 5 1".
class RecordingProgressEx : public IProgressIndicatorEx {
public:
    void Begin() override { log.Add("Begin"); }
    void BeginEx() override { log.Add("BeginEx"); }
    void End() override { log.Add("End"); }
    // Both SetStage overloads log the same text and drop the stage name, so a log cannot tell
    // which overload ran.
    void SetStage(int stageId, const std::wstring&) override {
        log.Add("SetStage " + std::to_string(stageId));
    }
    void SetStage(int stageId) override { log.Add("SetStage " + std::to_string(stageId)); }
    // Returning cancel lets a test act as a user pressing Cancel partway through; with the default
    // false, loading goes on to the end.
    bool SetProgress(int total, int position) override {
        log.Add("SetProgress " + std::to_string(total) + " " + std::to_string(position));
        return cancel;
    }
    void Show(bool hide) override { log.Add(hide ? "Show hide" : "Show show"); }
    void SetText(const char* text) override { log.Add(std::string("SetText ") + text); }
    CallLog log;
    // The answer to SetProgress: the user pressed Cancel.
    bool cancel = false;
    bool CancelAsked() const override { return cancel; }
};

// Shown texts go to messages and prompt texts to asked; each prompt is answered with answer, which
// is kYes unless a test changes it.
class RecordingHost : public IDocumentHost {
public:
    void MessageBox(const std::string& text) override { messages.push_back(text); }
    int AskAboutToChange(const std::string& text) override {
        asked.push_back(text);
        return answer;
    }
    // waitDepth goes up on Begin and down on End, so a value of 0 after an operation shows the
    // calls were balanced.
    void BeginWaitCursor() override { ++waitDepth; }
    void EndWaitCursor() override { --waitDepth; }
    void RestoreWaitCursor() override {}
    // Counts the calls and always answers kCancel, as if the user closed the matching dialog.
    int RunMatchingDialog(PanoramaLib::IPanoElement*, PanoramaLib::IPanoElement*,
                          PanoramaLib::IManualMatcher*) override {
        ++matchingDialogs;
        return DocResult::kCancel;
    }
    std::vector<std::string> messages;
    std::vector<std::string> asked;
    int answer = DocResult::kYes;
    int waitDepth = 0;
    int matchingDialogs = 0;
};

class RecordingView : public IDocView {
public:
    RecordingView(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    // Logs the view name and hint, for example "view 5"; the view holds only a reference, so the
    // CallLog must outlive it.
    void OnUpdate(IDocView*, int hint, void*) override { log_.Add(name_ + " " + std::to_string(hint)); }

private:
    CallLog& log_;
    std::string name_;
};

// Profile, data folder and readable list of one test; restored afterwards.
class DocEnvironment {
public:
    // The profile path and XDG_DATA_HOME both point into the scratch folder, so the document reads
    // and writes nothing of the real user's.
    DocEnvironment() {
        AppProfile::SetPath(scratch / "profile.ini");
        if (const char* data = std::getenv("XDG_DATA_HOME"))
            savedData = data;
        std::filesystem::create_directories(scratch.path() / "data");
        // The earlier value is saved on the line above before the third argument 1 overwrites it,
        // so the destructor can restore it.
        setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        ProjectFiles::SetReadableExtensions(ProjectFiles::kDefaultReadableExtensions);
    }
    ~DocEnvironment() {
        // Back to the test program's scratch data folder, never the user's.
        if (savedData)
            setenv("XDG_DATA_HOME", savedData->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        // Resets the extension list, so a test that narrowed it (for example to ".tiff;") does not
        // affect the next test.
        ProjectFiles::SetReadableExtensions(ProjectFiles::kDefaultReadableExtensions);
    }
    // A small photo; the format follows the extension.
    std::string Photo(const std::string& name, int w = 64, int h = 48, QColor color = Qt::darkCyan) const {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        const std::string path = scratch / name;
        const std::string ext = ProjectFiles::LowerExtension(name);
        // The extension is compared lower-cased: "C.PNG" is saved as PNG, and any extension other
        // than .png or .bmp is saved as JPEG.
        const char* format = ext == ".png" ? "PNG" : ext == ".bmp" ? "BMP" : "JPG";
        image.save(QString::fromStdString(path), format);
        return path;
    }

    TestData::ScratchDir scratch;
    std::optional<std::string> savedData;
};

// A document with recording engines, callbacks and host attached.
struct DocRig {
    // The engines are attached before CreateEngines receives the user interface and progress
    // doubles, and the view is added last so its log shows only later updates.
    DocRig() {
        doc = std::make_unique<COvHorizelDoc>();
        planar = new FakePlanarEngine;
        tiled = new FakeTiledEngine;
        doc->AttachEngines(planar, tiled);
        doc->SetHost(&host);
        doc->CreateEngines(&ui, &progress);
        doc->AddView(&view);
    }
    // Photos loaded and a shown result in the planar engine.
    void Stitched(const std::vector<std::string>& paths) {
        doc->AddFiles(paths);
        doc->SetCurrentTask(2);
        doc->StartStitching();
    }

    // Declared before view because members are built in declaration order, and view keeps a
    // reference to this log.
    CallLog viewLog;
    RecordingView view{viewLog, "view"};
    RecordingHost host;
    RecordingUserInterface ui;
    RecordingProgressEx progress;
    std::unique_ptr<COvHorizelDoc> doc;
    FakePlanarEngine* planar;
    FakeTiledEngine* tiled;
};

}  // namespace TestDoubles
