// The native dialogs answer once, without a loop of their own: on a choice,
// on cancel, and when their window goes while they are open.
#include "shell/services/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace native_dialogs_test {

using belvarin::shell::FileDialogOptions;
using belvarin::shell::MessageDialog;
using belvarin::shell::NativeDialogService;

// Runs the event loop in slices of up to 20 ms until the condition holds, and gives up with false
// after 20 seconds. The condition is tested before any event is processed, so one that already
// holds returns at once and leaves pending events untouched.
bool wait_until(const std::function<bool()>& done) {
  QDeadlineTimer deadline(20000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The dialog is looked up among the window's descendants, so it has to be parented to that window.
// On a timeout the result is null if none was found, or a dialog that exists but never became
// visible.
template <class D>
D* shown_dialog(QWidget& window) {
  D* found = nullptr;
  wait_until([&] {
    found = window.findChild<D*>();
    return found != nullptr && found->isVisible();
  });
  return found;
}

// Every answer given, in order, as text.
struct Answers {
  // The callbacks below capture this object by pointer, so it must outlive every dialog that may
  // still answer.
  std::vector<std::string> given;
  // An empty list joins to "", which is how a cancelled open dialog is recorded.
  std::function<void(QStringList)> paths() {
    return [this](QStringList p) { given.push_back(p.join('|').toStdString()); };
  }
  std::function<void(std::optional<QString>)> path() {
    return [this](std::optional<QString> p) { given.push_back(p ? p->toStdString() : "<none>"); };
  }
  std::function<void(QString)> button() {
    return [this](QString b) { given.push_back(b.toStdString()); };
  }
};

// CloseWindow destroys the parent widget outright, taking the dialog with it, rather than sending
// it a close event.
enum class Ending { Choose, Cancel, CloseWindow };

struct DialogCase {
  const char* name;
  const char* dialog;  // "message", "open", "save"
  Ending ending;
  std::string expected;  // "{dir}" stands for the temporary folder
};

TEST(NativeDialogs, AnswerOnceHoweverTheyEnd) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  { QFile f(dir.filePath("image.bin")); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
  const std::string folder = dir.path().toStdString();

  const DialogCase cases[] = {
      {"message: a button", "message", Ending::Choose, "Later"},
      {"message: escape", "message", Ending::Cancel, "Cancel"},
      {"message: its window closes", "message", Ending::CloseWindow, "Cancel"},
      {"open: a file", "open", Ending::Choose, "{dir}/image.bin"},
      {"open: cancelled", "open", Ending::Cancel, ""},
      {"open: its window closes", "open", Ending::CloseWindow, ""},
      {"save: a new name", "save", Ending::Choose, "{dir}/export.json"},
      {"save: cancelled", "save", Ending::Cancel, "<none>"},
      {"save: its window closes", "save", Ending::CloseWindow, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Locals are destroyed in reverse order: the window and any dialog left in it go first, while
    // the answers and the service still exist.
    NativeDialogService service;
    Answers answers;
    auto window = std::make_unique<QWidget>();
    window->show();
    const std::string dialog = c.dialog;
    FileDialogOptions options;
    options.defaultPath = dir.path();
    if (dialog == "message") {
      // The trailing 2 is a zero-based index into the buttons, here "Cancel", the answer expected
      // both for escape and for a destroyed window.
      MessageDialog m{"Restart now?", "Device", "info", {"Restart", "Later", "Cancel"}, 2};
      service.message(m, window.get(), answers.button());
    } else if (dialog == "open") {
      service.open(options, window.get(), answers.paths());
    } else {
      service.save(options, window.get(), answers.path());
    }
    // Nothing is answered while the dialog is up, and the call has returned.
    QDialog* shown = dialog == "message" ? static_cast<QDialog*>(shown_dialog<QMessageBox>(*window))
                                         : static_cast<QDialog*>(shown_dialog<QFileDialog>(*window));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(answers.given.empty());
    // The raw pointer dangles once the dialog is deleted; this one turns null and so shows that
    // the dialog is gone.
    QPointer<QDialog> alive(shown);

    switch (c.ending) {
      case Ending::Choose:
        if (auto* box = qobject_cast<QMessageBox*>(shown)) {
          for (auto* b : box->buttons()) {
            if (b->text() == "Later") b->click();
          }
        } else {
          auto* files = qobject_cast<QFileDialog*>(shown);
          files->selectFile(dialog == "open" ? dir.filePath("image.bin") : dir.filePath("export.json"));
          // accept() is protected in QFileDialog, so the slot is called by name.
          QMetaObject::invokeMethod(files, "accept");
        }
        break;
      case Ending::Cancel:
        shown->reject();
        break;
      case Ending::CloseWindow:
        window.reset();
        break;
    }
    // Both are waited for, since the answer and the dialog's deletion need not happen in the same
    // turn of the event loop.
    ASSERT_TRUE(wait_until([&] { return !answers.given.empty() && alive.isNull(); }))
        << "answered " << answers.given.size() << " times; dialog still there: " << !alive.isNull();
    // One more round lets a late second answer arrive; the comparison with a one-element list
    // would then fail.
    QApplication::processEvents();
    std::string expected = c.expected;
    // With the folder /tmp/x, "{dir}/image.bin" becomes "/tmp/x/image.bin"; 5 is the length of the
    // placeholder.
    if (auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, folder);
    EXPECT_EQ(answers.given, std::vector<std::string>{expected});
  }
}

// A name typed without its extension gets it before the dialog checks for an
// existing file, and the question whether to replace it runs no loop of its
// own either: it can be answered, and its window can close under it.
TEST(NativeDialogs, SaveAsksBeforeReplacingTheFileThatWillBeWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  { QFile f(dir.filePath("session.log")); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
  FileDialogOptions options;
  options.defaultPath = dir.path();
  // This filter supplies the extension that turns the typed "session" into "session.log", the file
  // that already exists.
  options.filters = {{"Log", {"log"}}};

  for (const bool closeWindow : {false, true}) {
    SCOPED_TRACE(closeWindow ? "its window closes under the question" : "answered No, then Yes");
    NativeDialogService service;
    Answers answers;
    auto window = std::make_unique<QWidget>();
    window->show();
    service.save(options, window.get(), answers.path());
    QPointer<QFileDialog> files(shown_dialog<QFileDialog>(*window));
    ASSERT_FALSE(files.isNull());

    // Accepting the typed name returns at once, with the question shown over
    // the dialog (a dialog that took the name as typed is gone instead).
    const auto ask = [&]() -> QMessageBox* {
      files->selectFile(dir.filePath("session"));
      QMetaObject::invokeMethod(files.data(), "accept");
      QMessageBox* box = nullptr;
      wait_until([&] {
        // The file dialog can vanish while events run, so it is checked on each pass before its
        // children are searched. Its disappearance also ends the wait, and null is returned.
        box = files ? files->findChild<QMessageBox*>() : nullptr;
        return files.isNull() || (box != nullptr && box->isVisible());
      });
      return box;
    };
    QPointer<QMessageBox> question(ask());
    ASSERT_FALSE(question.isNull());
    EXPECT_TRUE(question->text().contains("session.log")) << question->text().toStdString();
    EXPECT_TRUE(answers.given.empty());

    if (closeWindow) {
      window.reset();
      // The question is a child of the file dialog, so destroying the window must remove both and
      // still give one cancelled answer.
      ASSERT_TRUE(wait_until([&] { return !answers.given.empty() && files.isNull() && question.isNull(); }));
      QApplication::processEvents();
      EXPECT_EQ(answers.given, std::vector<std::string>{"<none>"});
      continue;
    }
    question->button(QMessageBox::No)->click();
    // The first question has to be gone before asking again, or the search in ask() could find the
    // old box.
    ASSERT_TRUE(wait_until([&] { return question.isNull(); }));
    EXPECT_FALSE(files.isNull()) << "No keeps the file dialog open";
    EXPECT_TRUE(answers.given.empty());

    question = ask();
    ASSERT_FALSE(question.isNull());
    question->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(wait_until([&] { return !answers.given.empty() && files.isNull(); }));
    QApplication::processEvents();
    // A single entry also proves that the earlier No was not reported as an answer.
    EXPECT_EQ(answers.given, std::vector<std::string>{dir.filePath("session.log").toStdString()});
  }
}

// No events are processed before the check, so with a null window each callback must run before
// its call returns.
TEST(NativeDialogs, WithoutAWindowNothingIsShownAndTheAnswerIsCancelled) {
  NativeDialogService service;
  Answers answers;
  service.message(MessageDialog{"m", "t", "info", {"Ok", "Cancel"}, 1}, nullptr, answers.button());
  service.open(FileDialogOptions{}, nullptr, answers.paths());
  service.save(FileDialogOptions{}, nullptr, answers.path());
  EXPECT_EQ(answers.given, (std::vector<std::string>{"Cancel", "", "<none>"}));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
}

}  // namespace native_dialogs_test
