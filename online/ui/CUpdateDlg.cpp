/*
 * Shows a CUpdateCheck::Result and offers its two server-given pages. Status 2 swaps the heading
 * for the critical-update text. The info box shows the longest message the reply carried, falling
 * back from 250 to 80 to 40 characters. The More info button is hidden when there is no address.
 * Get updates opens updateurl and then closes accepted, while Cancel rejects.
 */
#include "CUpdateDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "OnlineText.h"
#include "UiServices.h"

CUpdateDlg::CUpdateDlg(const CUpdateCheck::Result& result, QWidget* parent)
    : QDialog(parent), m_result(result) {
    setObjectName(QStringLiteral("329"));
    setWindowTitle(QStringLiteral("Updates"));
    m_text = new QLabel(QStringLiteral("Updates are available for your version of software."), this);
    m_text->setObjectName(QString::number(kText));
    if (result.status == 2)
        m_text->setText(QString::fromStdString(OnlineText::Load(OnlineText::kCriticalUpdates)));
    m_info = new QPlainTextEdit(this);
    m_info->setObjectName(QString::number(kInfo));
    m_info->setReadOnly(true);
    m_info->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_info->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const std::string& info = !result.message250.empty()  ? result.message250
                              : !result.message80.empty() ? result.message80
                                                          : result.message40;
    m_info->setPlainText(QString::fromStdString(info));
    m_moreInfo = new QPushButton(QStringLiteral("More info site"), this);
    m_moreInfo->setObjectName(QString::number(kMoreInfo));
    // Hidden rather than disabled, so a reply without moreinfourl shows only Get updates and
    // Cancel.
    m_moreInfo->setVisible(!result.moreinfourl.empty());
    auto* get = new QPushButton(QStringLiteral("Get updates"), this);
    get->setObjectName(QString::number(kGetUpdates));
    get->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QString::number(kCancel));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_moreInfo);
    buttons->addStretch(1);
    buttons->addWidget(get);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(new QLabel(QStringLiteral("Info:"), this));
    layout->addWidget(m_info, 1);
    layout->addLayout(buttons);
    resize(420, 240);

    connect(m_moreInfo, &QPushButton::clicked, this, [this] { OpenPage(m_result.moreinfourl); });
    connect(get, &QPushButton::clicked, this, &CUpdateDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CUpdateDlg::reject);
}

void CUpdateDlg::accept() {
    OpenPage(m_result.updateurl);
    // The dialog closes even when the page was refused or updateurl was empty.
    QDialog::accept();
}

// An empty address is ignored without any message.
void CUpdateDlg::OpenPage(const std::string& url) {
    // The address comes from the server: anything but a web page is refused,
    // and the user hears of it rather than seeing nothing happen.
    if (!url.empty() && !UiServices::OpenUrl(QString::fromStdString(url)))
        UiServices::ShowMessage(
            this, QString::fromStdString(OnlineText::Format(OnlineText::kAddressRefused, {url})));
}
