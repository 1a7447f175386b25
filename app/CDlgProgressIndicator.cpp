/*
 * Shows a modal progress window for one engine run at a time, between StartRun and End. The
 * window's controls take numeric object names. While a run is open, an application-wide event
 * filter holds back Quit, and End carries it out later on the event loop. The cancel flag is set
 * only by reject, which Cancel, Escape and closing all reach. It is cleared when the window is
 * shown or hidden and at End, so each run starts uncancelled.
 */
#include "CDlgProgressIndicator.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "CDlgPrompts.h"

CDlgProgressIndicator::CDlgProgressIndicator(QWidget* parent) : QDialog(parent) {
    setObjectName("151");
    setWindowTitle(AppCaption());
    setWindowModality(Qt::ApplicationModal);
    // Title bar without a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    m_text = new QLabel(this);
    m_text->setObjectName("1004");
    m_text->setTextFormat(Qt::PlainText);
    m_text->setMinimumWidth(320);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("1005");
    // Replaced by SetProgress(0, 0) whenever a run starts.
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName("2");
    m_cancel->setAutoDefault(false);
    // Goes to the overridden reject, which flags the cancel and leaves the window open.
    connect(m_cancel, &QPushButton::clicked, this, &CDlgProgressIndicator::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    adjustSize();
}

CDlgProgressIndicator::~CDlgProgressIndicator() {
    // A window destroyed in mid-run still removes its filter from the application.
    if (m_running)
        qApp->removeEventFilter(this);
}

void CDlgProgressIndicator::Begin(QWidget* centreOver) {
    StartRun(centreOver);
}

void CDlgProgressIndicator::BeginEx(QWidget* centreOver) {
    m_hideCancel = true;
    StartRun(centreOver);
}

void CDlgProgressIndicator::StartRun(QWidget* centreOver) {
    // Calling Begin twice installs the filter only once.
    if (!m_running) {
        m_running = true;
        qApp->installEventFilter(this);
    }
    if (centreOver) {
        const QRect client = centreOver->rect();
        // Example: a 800-pixel-wide client rect (0 to 799) and a 300-pixel-wide window give x = (0
        // + 799 - 300) / 2 = 249, mapped to global coordinates.
        const QPoint topLeft = centreOver->mapToGlobal(QPoint(
            (client.left() + client.right() - width()) / 2, (client.top() + client.bottom() - height()) / 2));
        move(topLeft);
    }
    // A 0..0 range makes QProgressBar show a busy indicator until the first real report.
    SetProgress(0, 0);
    show();
    // Paints now, before the engine's work starts.
    repaint();
}

void CDlgProgressIndicator::End() {
    m_cancel->setVisible(true);
    m_cancel->setEnabled(true);
    m_hideCancel = false;
    m_cancelled = false;
    hide();
    if (m_running) {
        m_running = false;
        qApp->removeEventFilter(this);
    }
    if (m_quitDeferred) {
        m_quitDeferred = false;
        // Again once the engine has returned to the event loop.
        QTimer::singleShot(0, qApp, [quit = onDeferredQuit] { quit ? quit() : QCoreApplication::quit(); });
    }
}

bool CDlgProgressIndicator::SetProgress(int total, int position) {
    // A negative total is treated as 0, which gives the busy indicator.
    m_bar->setRange(0, total < 0 ? 0 : total);
    m_bar->setValue(position);
    return m_cancelled;
}

void CDlgProgressIndicator::SetText(const QString& text) {
    m_text->setText(text);
}

void CDlgProgressIndicator::reject() {
    m_cancelled = true;
    // Taken: the run ends at its next report, which may be a while off.
    m_cancel->setEnabled(false);
}

void CDlgProgressIndicator::showEvent(QShowEvent* event) {
    m_cancel->setVisible(!m_hideCancel);
    m_cancel->setEnabled(true);
    QDialog::showEvent(event);
    // The flag is cleared after the base show, so every showing starts uncancelled.
    m_cancelled = false;
}

void CDlgProgressIndicator::hideEvent(QHideEvent* event) {
    m_cancelled = false;
    m_cancel->setEnabled(true);
    QDialog::hideEvent(event);
}

void CDlgProgressIndicator::closeEvent(QCloseEvent* event) {
    // Closing the window during a run asks to cancel it; the engine ends the run.
    if (isVisible()) {
        // The window stays open; without Cancel shown, closing does nothing.
        event->ignore();
        if (!m_hideCancel)
            reject();
        return;
    }
    QDialog::closeEvent(event);
}

bool CDlgProgressIndicator::eventFilter(QObject* watched, QEvent* event) {
    // The engine is inside its work on this thread: quitting now would pull
    // the windows from under it. Hold the request until the run ends.
    if (m_running && watched == qApp && event->type() == QEvent::Quit) {
        m_quitDeferred = true;
        // Returning true swallows the Quit event.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
