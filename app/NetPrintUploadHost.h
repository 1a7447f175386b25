#pragma once
// The print-service upload's windows in the program: the files and login
// dialogs, message boxes, the browser, and the main frame's progress window
// (with Cancel) over every exchange with the service. An exchange runs off
// the user-interface thread (through the runner), so the windows paint and
// Cancel (or Escape) ends it at once; the dialogs and messages it asks for
// are shown on the user-interface thread while the worker waits for their
// answer.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "PrintServiceUpload.h"

class IProgressIndicatorEx;

class CNetPrintUploadHost : public NetPrint::IUploadHost {
public:
    CNetPrintUploadHost(QWidget* parent, IProgressIndicatorEx* progress);
    // Abandons the exchange under way; the runner's owner waits for its end.
    ~CNetPrintUploadHost() override;
    CNetPrintUploadHost(const CNetPrintUploadHost&) = delete;
    CNetPrintUploadHost& operator=(const CNetPrintUploadHost&) = delete;

    int ChooseFiles(std::vector<std::string>& files) override;
    bool AskLogin(std::string& login, std::string& password) override;
    void ShowMessage(const std::string& text, MessageKind kind) override;
    void OpenUrl(const std::string& url) override;
    void BeginProgress() override;
    void SetProgressText(const std::string& text) override;
    bool SetProgress(int total, int position) override;
    bool Pump() override;
    void EndProgress() override;
    bool RunExchange(std::function<void(NetPrint::IUploadHost& host)> exchange) override;

    // Runs the exchanges through `runner` (work off this thread, done back
    // on it; false when it refuses); without one every exchange is refused.
    // The main window makes each exchange one of the document's runs, so no
    // other run shares the progress window meanwhile. The runner's owner
    // waits for the work when the windows go.
    using Runner = std::function<bool(std::function<void()> work, std::function<void()> done)>;
    void SetRunner(Runner runner) { m_runner = std::move(runner); }

    // An exchange runs (until its end has come back to this thread).
    bool IsRunning() const { return m_running; }
    // The windows are going: the exchange under way is cancelled and a
    // dialog it waits for counts as cancelled. Later exchanges are refused.
    void Abandon();

private:
    // Runs the exchange on the worker; what it throws ends it as a failed upload.
    void Exchange(const std::function<void(NetPrint::IUploadHost& host)>& exchange);

    QPointer<QWidget> m_parent;
    IProgressIndicatorEx* m_progress;
    // Lives on the user-interface thread; the worker's questions go to it.
    std::unique_ptr<QObject> m_receiver;
    Runner m_runner;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_abandoned{false};
    // The bar's last values, for the pump (the exchange's thread only).
    int m_total = 100;
    int m_position = 0;
    // The progress window is shown (the exchange's thread only).
    bool m_progressShown = false;
};
