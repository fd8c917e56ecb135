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

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Absolute paths; empty when cancelled.
  virtual QStringList open(const FileDialogOptions& options, QWidget* parent) = 0;
  virtual std::optional<QString> save(const FileDialogOptions& options, QWidget* parent) = 0;
  // The label of the chosen button; the cancel button's when closed.
  virtual QString message(const MessageDialog& dialog, QWidget* parent) = 0;
};

// QFileDialog and QMessageBox.
class NativeDialogService : public DialogService {
 public:
  QStringList open(const FileDialogOptions& options, QWidget* parent) override;
  std::optional<QString> save(const FileDialogOptions& options, QWidget* parent) override;
  QString message(const MessageDialog& dialog, QWidget* parent) override;
};

// Preset answers, in order; every dialog asked for is recorded.
class ScriptedDialogService : public DialogService {
 public:
  explicit ScriptedDialogService(const Json& answers);
  QStringList open(const FileDialogOptions& options, QWidget* parent) override;
  std::optional<QString> save(const FileDialogOptions& options, QWidget* parent) override;
  QString message(const MessageDialog& dialog, QWidget* parent) override;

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
