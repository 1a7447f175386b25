/*
 * Carries the print-service upload's requests to the program's windows for an exchange running on
 * a worker. RunExchange hands the exchange to the runner and marks it running until the runner's
 * done callback clears the flag. Meanwhile the exchange calls back into this host. Dialogs,
 * messages and the browser go through AskOnThreadOf, each with m_receiver, m_abandoned and a
 * default answer, while progress calls go straight to the indicator. Abandon, also run by the
 * destructor, makes later exchanges refused and every progress call report cancel.
 */
#include "NetPrintUploadHost.h"

#include <exception>

#include "CDlgFilesToUpload.h"
#include "CDlgNetPrintLogin.h"
#include "EngineCallbacksEx.h"
#include "UiServices.h"
#include "UiThreadAsk.h"

// m_receiver belongs to the thread that constructs the host, so construction has to happen on the
// user-interface thread that the worker's questions go to.
CNetPrintUploadHost::CNetPrintUploadHost(QWidget* parent, IProgressIndicatorEx* progress)
    : m_parent(parent), m_progress(progress), m_receiver(std::make_unique<QObject>()) {}

CNetPrintUploadHost::~CNetPrintUploadHost() {
    Abandon();
}

void CNetPrintUploadHost::Abandon() {
    m_abandoned = true;
    m_running = false;
}

bool CNetPrintUploadHost::RunExchange(std::function<void(NetPrint::IUploadHost& host)> exchange) {
    // Refuses an empty exchange, a missing runner, a second exchange while one runs, and any
    // exchange after Abandon.
    if (!exchange || !m_runner || m_running || m_abandoned)
        return false;
    // The flag is set before the runner is called, so a done callback that runs before the runner
    // returns still leaves it cleared.
    m_running = true;
    if (m_runner([this, exchange = std::move(exchange)] { Exchange(exchange); },
                 [this] { m_running = false; }))
        return true;
    // A refusing runner leaves the flag set, so it is cleared here.
    m_running = false;
    return false;
}

void CNetPrintUploadHost::Exchange(const std::function<void(NetPrint::IUploadHost& host)>& exchange) {
    // Reset for each exchange, so a progress window shown by an earlier exchange does not trigger
    // EndProgress here.
    m_progressShown = false;
    try {
        exchange(*this);
    } catch (const std::exception& e) {
        // Nothing is deleted before the service accepted it: what was not
        // sent stays pending. The end must still come back to the window.
        if (m_progressShown)
            EndProgress();
        ShowMessage(e.what(), MessageKind::Error);
    } catch (...) {
        if (m_progressShown)
            EndProgress();
    }
}

int CNetPrintUploadHost::ChooseFiles(std::vector<std::string>& files) {
    // The dialog works on a copy: the worker's list is not touched from
    // this thread while it may have stopped waiting.
    struct Choice {
        bool asked = false;
        int result = NetPrint::kChoiceLater;
        std::vector<std::string> files;
    };
    const Choice choice = AskOnThreadOf<Choice>(
        m_receiver.get(), m_abandoned,
        [this, offered = files] {
            Choice c;
            c.asked = true;
            c.files = offered;
            NetPrint::PhotoUpload::CDlgFilesToUpload dialog(c.files, m_parent);
            c.result = dialog.exec();
            return c;
        },
        Choice{});
    // The default Choice keeps asked false, so the caller's list is replaced only when the dialog
    // really ran; otherwise kChoiceLater is returned.
    if (choice.asked)
        files = choice.files;
    return choice.result;
}

bool CNetPrintUploadHost::AskLogin(std::string& login, std::string& password) {
    struct Login {
        bool ok = false;
        std::string login, password;
    };
    // The caller's values are shown in the dialog. When it is not accepted, login and password are
    // left unchanged and false is returned.
    Login answer = AskOnThreadOf<Login>(
        m_receiver.get(), m_abandoned,
        [this, shownLogin = login, shownPassword = password] {
            NetPrint::PhotoUpload::CDlgNetPrintLogin dialog(m_parent);
            dialog.m_strLogin = shownLogin;
            dialog.m_strPassword = shownPassword;
            Login l;
            l.ok = dialog.exec() == QDialog::Accepted;
            if (l.ok) {
                l.login = dialog.m_strLogin;
                l.password = dialog.m_strPassword;
            }
            return l;
        },
        Login{});
    if (!answer.ok)
        return false;
    login = std::move(answer.login);
    password = std::move(answer.password);
    return true;
}

void CNetPrintUploadHost::ShowMessage(const std::string& text, MessageKind kind) {
    // Any kind other than Information or Error is shown as a warning.
    const UiServices::MessageKind shown = kind == MessageKind::Information ? UiServices::MessageKind::Information
                                          : kind == MessageKind::Error     ? UiServices::MessageKind::Error
                                                                           : UiServices::MessageKind::Warning;
    // The exchange goes on once the message was read ("Click OK to open ...").
    AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned,
        [this, text, shown] {
            UiServices::ShowMessage(m_parent, QString::fromStdString(text), {}, shown);
            return true;
        },
        false);
}

void CNetPrintUploadHost::OpenUrl(const std::string& url) {
    AskOnThreadOf<bool>(
        m_receiver.get(), m_abandoned,
        [url] {
            UiServices::OpenUrl(QString::fromStdString(url));
            return true;
        },
        false);
}

void CNetPrintUploadHost::BeginProgress() {
    // Every progress run starts at 0 of 100 with empty text.
    m_total = 100;
    m_position = 0;
    m_progressShown = true;
    if (m_progress) {
        m_progress->Begin();
        m_progress->SetText("");
    }
}

void CNetPrintUploadHost::SetProgressText(const std::string& text) {
    if (m_progress)
        m_progress->SetText(text.c_str());
}

bool CNetPrintUploadHost::SetProgress(int total, int position) {
    m_total = total;
    m_position = position;
    // True means stop: the indicator's Cancel or Abandon. The values are kept for Pump.
    const bool cancel = m_progress && m_progress->SetProgress(total, position);
    return cancel || m_abandoned;
}

bool CNetPrintUploadHost::Pump() {
    // Off the user-interface thread this only reads the Cancel flag (and
    // passes the position on); the window's thread paints meanwhile.
    const bool cancel = m_progress && m_progress->SetProgress(m_total, m_position);
    return cancel || m_abandoned;
}

void CNetPrintUploadHost::EndProgress() {
    m_progressShown = false;
    if (m_progress)
        m_progress->End();
}
