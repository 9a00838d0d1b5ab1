#pragma once
// The progress window, the updater's start-up object and only main window:
// a borderless window with its own dark title strip and close box, a message
// line and a progress bar. Its timer starts the update run once the event
// loop runs; the close box ends the program at any time the window gets
// input. It also carries the maintenance operations DownloadProgress and
// RegisterFile, which nothing in the program calls.
//
// The window's sizes and positions are designed in twips and converted with
// the logical DPI of its screen. Nothing here throws; the operations ignore
// failures as the rest of the updater does.
#include <QWidget>
#include <functional>

#include "ui/dragsurfaces.h"
#include "update/runwindow.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace kelvo {

class FlatButton;
class FlatTextBox;
class Launcher;

class Tarn : public QWidget, public RunWindow {
    Q_OBJECT
  public:
    // The launcher receives RegisterFile's requests; it must outlive the window.
    explicit Tarn(Launcher& launcher, QWidget* parent = nullptr);
    ~Tarn() override;

    // The update run; TimerUpdate_Timer calls it (if set). The run disables
    // the timer itself.
    void setUpdateRun(std::function<void()> run);

    // What ends the program (bntClose_Click, and the run's last step).
    // Default: QCoreApplication::exit(0). Tests replace it.
    void setEndProgram(std::function<void()> endProgram);

    // Where the progress window and the dialog that showDialog shows say what
    // they asked of the window system (a system move on Wayland). Default:
    // nowhere.
    void setWindowLog(WindowLog log);

    // Sets closeRequested() and calls the end-program function.
    void endProgram() override;

    // True once bntClose was clicked or endProgram() called; the run checks it
    // after each yield and stops.
    bool closeRequested() const override { return m_closeRequested; }

    // TimerUpdate stops for good.
    void disableTimer() override;

    // Writes the message line `Message`, showing the text from its start.
    void setMessage(const QString& text);
    void showMessage(const std::string& text) override;
    QString message() const;

    // Processes all pending window events once (repaints, drags, clicks).
    void yieldOnce() override;

    // Shows the message box dialog with the title "Message" and `text`, and
    // returns once it is closed.
    void showDialog(const std::string& text) override;

    // Maintenance operations.
    // Sets the progress bar to the number the text holds; a text that is not
    // a number within the bar's range leaves the bar as it is.
    void DownloadProgress(const QString& intPercent);
    // Registers the file as a COM server, elevated and silent, through the
    // launcher; neither waits nor looks at the outcome.
    void RegisterFile(QString sFileName);

    // Controls, by their design names.
    QTimer* TimerUpdate = nullptr;
    FlatTextBox* Message = nullptr;
    QProgressBar* ProgressBar = nullptr;
    FlatButton* bntClose = nullptr;
    QLabel* Title = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void TimerUpdate_Timer();
    void bntClose_Click();

  private:
    void SetProgress(int value);
    void RemoveFolderTree(QString path);

    Launcher& m_launcher;
    std::function<void()> m_updateRun;
    std::function<void()> m_endProgram;
    DragSurfaces m_dragSurfaces{*this};
    bool m_closeRequested = false;
    bool m_timerDisabled = false;
    bool m_shownBefore = false;
};

}  // namespace kelvo
