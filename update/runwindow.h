#pragma once
// What the update run needs of its window: a message line, a chance for the
// window to take its events, the Close button's state, the message box
// dialog, and the end of the program. The progress window implements it and
// main() hands it to the run; the run knows nothing else of windows.
//
// Texts are UTF-8. The run calls all of these from the window's own thread.
// None of them throws.
#include <string>

namespace kelvo {

class RunWindow {
  public:
    // Writes the message line.
    virtual void showMessage(const std::string& text) = 0;
    // Processes the window's pending events once (repaints, drags, Close).
    virtual void yieldOnce() = 0;
    // True once Close was pressed or endProgram() was called.
    virtual bool closeRequested() const = 0;
    // Shows `text` in the message box dialog, modal, and returns once it is
    // closed.
    virtual void showDialog(const std::string& text) = 0;
    // The timer that started the run does not tick again.
    virtual void disableTimer() = 0;
    // Ends the program once the event loop gets control back.
    virtual void endProgram() = 0;

  protected:
    ~RunWindow() = default;
};

}  // namespace kelvo
