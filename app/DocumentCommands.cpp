/*
 * Routes Save and Save As to the document and enables those and the three print commands from the
 * document's answers; any other id is reported as unhandled. It also supplies the dialogs the
 * document needs when saving: a file name prompt for 24-bit RGB images, a yes/no question and a
 * save/discard/cancel question, each titled with the application name.
 */
#include "DocumentCommands.h"

#include <QMessageBox>
#include <QWidget>

#include "CMySaveFileDlg.h"
#include "CommandIds.h"
#include "Formgate.h"
#include "MainFrame.h"

bool CDocumentCommands::OnCmdMsg(int id) {
    switch (id) {
        case CmdId::FileSave:
            m_doc.OnFileSave();
            return true;
        // Save As is served by the document's export, not by a second save path.
        case CmdId::FileSaveAs:
            m_doc.OnFileExport();
            return true;
        default:
            return false;
    }
}

bool CDocumentCommands::OnUpdateCmdUI(CCmdUI& ui) {
    switch (ui.id) {
        case CmdId::FileSave:
            ui.Enable(m_doc.OnUpdateFileSave());
            return true;
        case CmdId::FileSaveAs:
            ui.Enable(m_doc.OnUpdateFileExport());
            return true;
        case CmdId::FilePrint:
        case CmdId::FilePrintDirect:
        case CmdId::FilePrintPreview:
            ui.Enable(m_doc.OnUpdateFilePrint());
            return true;
        default:
            return false;
    }
}

bool CDocumentCommands::PromptSaveFileName(std::string& name) {
    CMySaveFileDlg dialog(name, m_frame);
    dialog.SetPixelType(ImExp::PixelRgb24);
    // Replacing a file asks first; the folder must exist.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Any result other than 1 counts as cancelled, and an accepted dialog with an empty path also
    // returns false.
    if (dialog.DoModal() != 1)
        return false;
    name = dialog.GetPathName();
    return !name.empty();
}

bool CDocumentCommands::AskYesNo(const std::string& text) {
    return QMessageBox::question(m_frame, QString::fromStdString(ApplicationTitle()),
                                 QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

int CDocumentCommands::AskSaveDiscardCancel(const std::string& text) {
    // Save is the default button, and closing the box or pressing Escape gives Cancel through the
    // default branch.
    switch (QMessageBox::question(
        m_frame, QString::fromStdString(ApplicationTitle()), QString::fromStdString(text),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save)) {
        case QMessageBox::Save:
            return DocResult::kYes;
        case QMessageBox::Discard:
            return DocResult::kNo;
        default:
            return DocResult::kCancel;
    }
}

std::string CDocumentCommands::ApplicationTitle() {
    return CMainFrame::ApplicationName().toStdString();
}
