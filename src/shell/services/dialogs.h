#pragma once
// Native file and message dialogs behind an interface, so tests can answer
// them. The scripted implementation is chosen by the test-only environment
// variable BELVARIN_TEST_DIALOGS: a JSON array of answers consumed in order,
// each {"open": path | [paths] | null}, {"save": path | null} or
// {"message": "<label of the chosen button>"}. An answer of the wrong kind, or
// none left, counts as a cancelled dialog. Never set it outside tests.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/json.h"

class QWidget;

namespace belvarin::shell {

inline constexpr const char* kTestDialogsVariable = "BELVARIN_TEST_DIALOGS";

struct FileFilter {
  QString name;
  QStringList extensions;
};

struct FileDialogOptions {
  QString title;
  QString defaultPath;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

// The name a save dialog hands back: a typed name without any extension gets
// the first extension its filters offer (as a dialog's default suffix does);
// a name with an extension of its own is kept as typed.
QString with_default_suffix(const QString& picked, const FileDialogOptions& options);

struct MessageDialog {
  QString message;
  QString title;
  QString kind;             // "info", "warning" or "error"
  QStringList buttons;      // labels, the accepting one first
  int cancelIndex = -1;     // the button that Escape chooses
};

// Each dialog answers through `done`, exactly once, on the thread of the event
// loop. None runs an event loop of its own: a window that closes while its
// dialog is open takes the dialog with it, and the dialog then answers as
// cancelled.
class DialogService {
 public:
  using PathsDone = std::function<void(QStringList)>;     // absolute paths; empty when cancelled
  using PathDone = std::function<void(std::optional<QString>)>;
  using ButtonDone = std::function<void(QString)>;        // the chosen label; the cancel button's when closed

  virtual ~DialogService() = default;
  virtual void open(const FileDialogOptions& options, QWidget* parent, PathsDone done) = 0;
  virtual void save(const FileDialogOptions& options, QWidget* parent, PathDone done) = 0;
  virtual void message(const MessageDialog& dialog, QWidget* parent, ButtonDone done) = 0;
};

// QFileDialog and QMessageBox, window-modal over `parent`; without a parent
// (its window is gone) the dialog is not shown and answers as cancelled.
class NativeDialogService : public DialogService {
 public:
  void open(const FileDialogOptions& options, QWidget* parent, PathsDone done) override;
  void save(const FileDialogOptions& options, QWidget* parent, PathDone done) override;
  void message(const MessageDialog& dialog, QWidget* parent, ButtonDone done) override;
};

// Preset answers, in order; every dialog asked for is recorded.
class ScriptedDialogService : public DialogService {
 public:
  explicit ScriptedDialogService(const Json& answers);
  void open(const FileDialogOptions& options, QWidget* parent, PathsDone done) override;
  void save(const FileDialogOptions& options, QWidget* parent, PathDone done) override;
  void message(const MessageDialog& dialog, QWidget* parent, ButtonDone done) override;

  std::vector<Json> asked() const;

 private:
  std::optional<Json> next(const char* kind);

  mutable std::mutex mutex_;
  std::deque<Json> answers_;
  std::vector<Json> asked_;
};

// The scripted service when the test variable is set, else the native one.
std::unique_ptr<DialogService> make_dialog_service();

// Reads the front-end's dialog options ({filters, defaultPath, multiple,
// directory, title}).
FileDialogOptions file_dialog_options(const Json& options);
// Reads the message box's {message, title, kind, buttons}; buttons are a
// standard name ("Ok", "OkCancel", "YesNo", "YesNoCancel") or
// {OkCancelCustom: [ok, cancel]}, {YesNoCancelCustom: [yes, no, cancel]},
// {OkCustom: label}.
MessageDialog message_dialog(const Json& args);

}  // namespace belvarin::shell
