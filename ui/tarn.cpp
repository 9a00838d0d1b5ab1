#include "ui/tarn.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <cmath>
#include <optional>

#include "ui/designresources.h"
#include "ui/flatbutton.h"
#include "ui/flattextbox.h"
#include "ui/formdesign.h"
#include "ui/sfmsgboxtarn.h"
#include "update/launcher.h"
#include "update/maintenance.h"

namespace kelvo {
namespace {

// The number a progress text holds, rounded half to even, when it lies in
// [minimum, maximum]. Blanks around the number are allowed.
std::optional<int> progressValue(const QString& text, int minimum, int maximum) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    const double rounded = std::nearbyint(value);
    if (rounded < minimum || rounded > maximum) return std::nullopt;
    return static_cast<int>(rounded);
}

}  // namespace

Tarn::Tarn(Launcher& launcher, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_launcher(launcher) {
    setObjectName("Tarn");
    setWindowTitle("Form1");
    setWindowIcon(progressWindowIcon());
    sizeInTwips(*this, 4245, 1935);
    setBackColor(*this, palette().color(QPalette::Active, QPalette::Button));

    TimerUpdate = new QTimer(this);
    TimerUpdate->setObjectName("TimerUpdate");
    TimerUpdate->setInterval(100);
    connect(TimerUpdate, &QTimer::timeout, this, &Tarn::TimerUpdate_Timer);

    Message = addMessageLine(*this, "Message", 0, 600, 4215, 855, "Message");

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    placeInTwips(*ProgressBar, 0, 1560, 4245, 255);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    // The bar is a control of its own: moves over it are not moves over the
    // background.
    m_dragSurfaces.addInertControl(*ProgressBar);

    Title = addTitleStrip(*this, "Title", 0, 0, 4215, 405, " Updating Orvanta Communicator");
    m_dragSurfaces.addTitleStrip(*Title);

    // Created after the strip, so that it lies over the strip's right end.
    bntClose = addCloseBox(*this, "bntClose", 3630, 0, 615, 405);
    connect(bntClose, &FlatButton::clicked, this, &Tarn::bntClose_Click);

    TimerUpdate->start();
}

Tarn::~Tarn() = default;

void Tarn::setUpdateRun(std::function<void()> run) { m_updateRun = std::move(run); }

void Tarn::setEndProgram(std::function<void()> endProgram) { m_endProgram = std::move(endProgram); }

void Tarn::setWindowLog(WindowLog log) { m_dragSurfaces.setWindowLog(std::move(log)); }

void Tarn::endProgram() {
    m_closeRequested = true;
    if (m_endProgram) {
        m_endProgram();
    } else {
        QCoreApplication::exit(0);
    }
}

void Tarn::disableTimer() {
    m_timerDisabled = true;
    TimerUpdate->stop();
}

void Tarn::setMessage(const QString& text) { Message->setMessageText(text); }

void Tarn::showMessage(const std::string& text) { setMessage(QString::fromStdString(text)); }

QString Tarn::message() const { return Message->text(); }

void Tarn::yieldOnce() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void Tarn::showDialog(const std::string& text) {
    // A fresh dialog for each showing, gone once it has been closed.
    SFMSGBoxTarn box;
    box.setTitleCaption(QStringLiteral("Message"));
    box.setMessageText(QString::fromStdString(text));
    box.setWindowLog(m_dragSurfaces.windowLog());
    box.showModal();
}

void Tarn::DownloadProgress(const QString& intPercent) {
    if (const auto value =
            progressValue(intPercent, ProgressBar->minimum(), ProgressBar->maximum())) {
        SetProgress(*value);
    }
}

void Tarn::SetProgress(int value) {
    if (value < ProgressBar->minimum() || value > ProgressBar->maximum()) return;
    ProgressBar->setValue(value);
}

void Tarn::RegisterFile(QString sFileName) {
    try {
        m_launcher.ShellExecute(registerFileRequest(sFileName.toStdString()));
    } catch (...) {
        // Nobody looks at the outcome of the registration.
    }
}

void Tarn::RemoveFolderTree(QString path) {
    try {
        removeFolderTree(std::filesystem::path(QFile::encodeName(path).toStdString()));
    } catch (...) {
        // Nobody learns whether the folder went.
    }
}

void Tarn::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownBefore) {
        m_shownBefore = true;
        centreOnScreen(*this);
    }
}

void Tarn::closeEvent(QCloseEvent* event) {
    // Closed by the window system (there is no title bar, but a key can do
    // it): the same as the close box, so that a running update stops too.
    event->accept();
    if (!m_closeRequested) endProgram();
}

void Tarn::TimerUpdate_Timer() {
    if (m_timerDisabled) return;  // a tick already queued when the timer stopped
    if (m_updateRun) m_updateRun();
}

void Tarn::bntClose_Click() { endProgram(); }

}  // namespace kelvo
