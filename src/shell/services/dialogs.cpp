/*
 * Turns the front-end's JSON into dialog settings, shows the dialogs and hands each answer to a
 * callback. The native service creates window-modal Qt dialogs, wires them through answer_once and
 * only then opens them, so its methods normally return before the user has chosen. The scripted
 * service records what was asked, takes the next prepared answer off a queue and calls back before
 * it returns. make_dialog_service picks one of the two from an environment variable.
 */
#include "shell/services/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/log.h"

namespace belvarin::shell {
namespace {

// A filter named Images with png and jpg becomes "Images (*.png *.jpg)", and several filters are
// joined by ";;". The two-argument arg() fills both places in one pass, so a "%2" inside a
// filter's name stays plain text.
QString filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& ext : f.extensions) globs << (ext == "*" ? QStringLiteral("*") : QStringLiteral("*.") + ext);
    parts << QStringLiteral("%1 (%2)").arg(f.name, globs.join(' '));
  }
  return parts.join(QStringLiteral(";;"));
}

// Anything but a string reads as an empty one, so callers cannot tell a mistyped value from "".
QString json_text(const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

// The first extension the filters offer; empty when they offer none.
QString default_suffix(const FileDialogOptions& options) {
  // Filters are searched in order and wildcards skipped: with {*} first and {txt, md} second the
  // result is "txt".
  for (const auto& filter : options.filters) {
    for (const auto& ext : filter.extensions) {
      if (!ext.isEmpty() && ext != QStringLiteral("*")) return ext;
    }
  }
  return {};
}

// Qt's own save dialog asks before replacing a file through a message box that
// runs a loop of its own: a window closed under that question deletes both
// dialogs while the loop still runs on them. This one asks without a loop.
class SaveFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // For an existing file this returns with the file dialog still open and the question on top of
  // it. Only a Yes reaches the base accept(), so `finished`, and with it the caller's answer,
  // waits for the question.
  void accept() override {
    const QStringList files = selectedFiles();
    // A platform dialog (drawn by the system) has asked already; a folder is entered, not chosen.
    if (testAttribute(Qt::WA_DontShowOnScreen) || testOption(DontConfirmOverwrite) || files.size() != 1)
      return QFileDialog::accept();
    const QFileInfo info(files.front());
    if (!info.exists() || info.isDir()) return QFileDialog::accept();
    // As a child of the file dialog the box is deleted along with it.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                                QMessageBox::Yes | QMessageBox::No, this);
    // Pressing Enter without reading must not replace a file.
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QDialog::finished, this, [this, box]() {
      // No or Escape leaves the file dialog open, so the user can choose another name.
      if (box->standardButton(box->clickedButton()) != QMessageBox::Yes) return;
      // Without this the base accept() would ask the same question again, in its own blocking box.
      setOption(DontConfirmOverwrite, true);
      QFileDialog::accept();
    });
    box->open();
  }
};

}  // namespace

// With txt as the first extension, "notes" becomes "notes.txt" while "notes.md" is kept. "v1.2" is
// kept too, since "2" counts as its suffix. A path ending in a slash has no file name and comes
// back unchanged.
QString with_default_suffix(const QString& picked, const FileDialogOptions& options) {
  const QFileInfo info(picked);
  const QString suffix = default_suffix(options);
  if (info.fileName().isEmpty() || !info.suffix().isEmpty() || suffix.isEmpty()) return picked;
  return picked + '.' + suffix;
}

namespace {

// Calls `done` once: with the dialog's answer when it finishes, or with
// `cancelled` when it goes without finishing (its window closed under it).
template <class Dialog, class Answer, class Read>
void answer_once(Dialog* dialog, std::function<void(Answer)> done, Answer cancelled, Read read) {
  // Both handlers share this flag, and it has to outlive the dialog because the second one runs
  // during the dialog's destruction.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done, answered, read](int result) {
    // The flag is set before `done` runs, so nothing that `done` triggers can produce a second
    // answer.
    if (std::exchange(*answered, true)) return;
    done(read(dialog, result));
  });
  // By now the dialog is only a bare QObject, so `read` cannot be used on it; the handler works
  // from captured values alone.
  QObject::connect(dialog, &QObject::destroyed, [done, answered, cancelled]() {
    if (!std::exchange(*answered, true)) done(cancelled);
  });
}

// Call this after answer_once: once the dialog is open it may finish, and it deletes itself when
// closed.
void show_file_dialog(QFileDialog* dialog, const FileDialogOptions& options) {
  dialog->setAttribute(Qt::WA_DeleteOnClose, true);
  dialog->setWindowModality(Qt::WindowModal);
  if (!options.filters.empty()) dialog->setNameFilter(filter_text(options.filters));
  // As the static helpers do: a folder given alone is where to start, a path
  // with a file name also proposes that name.
  const QFileInfo start(options.defaultPath);
  if (!options.defaultPath.isEmpty()) {
    if (start.isDir()) {
      dialog->setDirectory(options.defaultPath);
    } else {
      // For "/home/u/report.txt" the dialog starts in /home/u and proposes report.txt; the file
      // need not exist.
      dialog->setDirectory(start.absolutePath());
      dialog->selectFile(start.fileName());
    }
  }
  dialog->open();
}

}  // namespace

void NativeDialogService::open(const FileDialogOptions& options, QWidget* parent, PathsDone done) {
  if (parent == nullptr) return done({});
  auto* dialog = new QFileDialog(parent, options.title);
  // A request for a folder takes precedence over `multiple`, which is then ignored.
  if (options.directory) {
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    dialog->setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  answer_once<QFileDialog, QStringList>(dialog, std::move(done), QStringList{}, [](QFileDialog* d, int result) {
    return result == QDialog::Accepted ? d->selectedFiles() : QStringList{};
  });
  show_file_dialog(dialog, options);
}

void NativeDialogService::save(const FileDialogOptions& options, QWidget* parent, PathDone done) {
  if (parent == nullptr) return done(std::nullopt);
  // The plain QFileDialog would ask about replacing a file in a nested event loop; see
  // SaveFileDialog.
  auto* dialog = new SaveFileDialog(parent, options.title);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // The dialog adds the extension itself, so that it asks about replacing the
  // file that will be written, not the name as typed.
  dialog->setDefaultSuffix(default_suffix(options));
  // The answer type is spelled out because std::nullopt alone would not deduce as an optional
  // string.
  answer_once<QFileDialog, std::optional<QString>>(
      dialog, std::move(done), std::nullopt, [](QFileDialog* d, int result) -> std::optional<QString> {
        const QStringList files = d->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty() || files.front().isEmpty()) return std::nullopt;
        return files.front();
      });
  show_file_dialog(dialog, options);
}

void NativeDialogService::message(const MessageDialog& dialog, QWidget* parent, ButtonDone done) {
  // cancelIndex must be below the number of buttons, which message_dialog ensures for what it
  // builds.
  const QString cancelled = dialog.cancelIndex >= 0 ? dialog.buttons[dialog.cancelIndex] : QString();
  if (parent == nullptr) return done(cancelled);
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose, true);
  box->setWindowModality(Qt::WindowModal);
  box->setText(dialog.message);
  box->setWindowTitle(dialog.title);
  box->setIcon(dialog.kind == "error"     ? QMessageBox::Critical
               : dialog.kind == "warning" ? QMessageBox::Warning
                                          : QMessageBox::Information);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < dialog.buttons.size(); ++i) {
    // Yes, No, Cancel with cancelIndex 2 get the accept, destructive and reject roles. Index 0 is
    // tested first, so a lone Ok with cancelIndex 0 accepts and is still the escape button below.
    const auto role = i == 0 ? QMessageBox::AcceptRole
                      : i == dialog.cancelIndex ? QMessageBox::RejectRole
                                                : QMessageBox::DestructiveRole;
    buttons.push_back(box->addButton(dialog.buttons[i], role));
  }
  if (dialog.cancelIndex >= 0) box->setEscapeButton(buttons[static_cast<std::size_t>(dialog.cancelIndex)]);
  if (!buttons.empty()) box->setDefaultButton(buttons.front());
  answer_once<QMessageBox, QString>(box, std::move(done), cancelled,
                                    [buttons, labels = dialog.buttons, cancelled](QMessageBox* b, int) {
                                      // The clicked button is matched by pointer, since the result
                                      // code of a custom button is not its index here. `buttons`
                                      // and `labels` must therefore stay in the same order.
                                      for (std::size_t i = 0; i < buttons.size(); ++i) {
                                        if (b->clickedButton() == buttons[i]) return labels[static_cast<int>(i)];
                                      }
                                      return cancelled;
                                    });
  box->open();
}

// Anything but an array leaves the queue empty, and every dialog then counts as cancelled.
ScriptedDialogService::ScriptedDialogService(const Json& answers) {
  if (answers.is_array()) answers_.assign(answers.begin(), answers.end());
}

std::optional<Json> ScriptedDialogService::next(const char* kind) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  Json answer = answers_.front();
  // The answer is used up even when its kind does not match: a "save" answer met by open() is gone
  // for the next save() as well.
  answers_.pop_front();
  if (!answer.is_object() || !answer.contains(kind)) return std::nullopt;
  return answer[kind];
}

void ScriptedDialogService::open(const FileDialogOptions& options, QWidget*, PathsDone done) {
  {
    // The lock ends with this block because next() takes the same non-recursive mutex. `done` also
    // runs unlocked, so it may call the service again.
    std::lock_guard lock(mutex_);
    asked_.push_back(Json{{"open", options.defaultPath.toStdString()}});
  }
  const auto answer = next("open");
  QStringList out;
  if (answer && answer->is_string()) out << json_text(*answer);
  // A null answer is neither string nor array, so the list stays empty, which means cancelled.
  if (answer && answer->is_array()) {
    for (const auto& p : *answer) out << json_text(p);
  }
  done(out);
}

void ScriptedDialogService::save(const FileDialogOptions& options, QWidget*, PathDone done) {
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(Json{{"save", options.defaultPath.toStdString()}});
  }
  const auto answer = next("save");
  if (!answer || !answer->is_string()) return done(std::nullopt);
  done(json_text(*answer));
}

void ScriptedDialogService::message(const MessageDialog& dialog, QWidget*, ButtonDone done) {
  {
    std::lock_guard lock(mutex_);
    Json labels = Json::array();
    for (const auto& b : dialog.buttons) labels.push_back(b.toStdString());
    asked_.push_back(Json{{"message", dialog.message.toStdString()}, {"buttons", labels}});
  }
  const auto answer = next("message");
  // The scripted label is passed on as it stands, without checking that the dialog has such a
  // button.
  if (answer && answer->is_string()) return done(json_text(*answer));
  done(dialog.cancelIndex >= 0 ? dialog.buttons[dialog.cancelIndex] : QString());
}

// Returns a copy made under the lock, so the caller can read it while further dialogs are
// recorded.
std::vector<Json> ScriptedDialogService::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::unique_ptr<DialogService> make_dialog_service() {
  // Being set is enough, even to an empty value. Text that does not parse gives a scripted service
  // without answers, not the native dialogs.
  if (const char* script = std::getenv(kTestDialogsVariable); script != nullptr) {
    const Json answers = parse_json_or_discarded(script);
    logging::warn("app_lib::shell", std::string("dialogs are answered from ") + kTestDialogsVariable);
    return std::make_unique<ScriptedDialogService>(answers.is_discarded() ? Json::array() : answers);
  }
  return std::make_unique<NativeDialogService>();
}

// A missing or mistyped option keeps its default: "multiple": "true" is a string, not a boolean,
// and leaves `multiple` false.
FileDialogOptions file_dialog_options(const Json& options) {
  FileDialogOptions out;
  if (!options.is_object()) return out;
  if (auto it = options.find("title"); it != options.end()) out.title = json_text(*it);
  if (auto it = options.find("defaultPath"); it != options.end()) out.defaultPath = json_text(*it);
  if (auto it = options.find("multiple"); it != options.end() && it->is_boolean()) out.multiple = it->get<bool>();
  if (auto it = options.find("directory"); it != options.end() && it->is_boolean()) out.directory = it->get<bool>();
  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) continue;
      FileFilter filter;
      filter.name = json_text(f.value("name", Json()));
      if (auto e = f.find("extensions"); e != f.end() && e->is_array()) {
        for (const auto& ext : *e) filter.extensions << json_text(ext);
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

// `args` must be a JSON object, as value() throws on other types.
MessageDialog message_dialog(const Json& args) {
  MessageDialog d;
  d.message = json_text(args.value("message", Json()));
  d.title = json_text(args.value("title", Json()));
  d.kind = json_text(args.value("kind", Json()));
  const Json buttons = args.value("buttons", Json());
  auto labels = [](const Json& arr) {
    QStringList out;
    if (arr.is_array()) {
      for (const auto& l : arr) out << json_text(l);
    }
    return out;
  };
  if (buttons.is_object() && buttons.contains("OkCancelCustom")) {
    d.buttons = labels(buttons["OkCancelCustom"]);
    d.cancelIndex = 1;
  } else if (buttons.is_object() && buttons.contains("YesNoCancelCustom")) {
    d.buttons = labels(buttons["YesNoCancelCustom"]);
    d.cancelIndex = 2;
  } else if (buttons.is_object() && buttons.contains("OkCustom")) {
    d.buttons = QStringList{json_text(buttons["OkCustom"])};
    d.cancelIndex = 0;
  } else {
    // Missing buttons give an empty name here and, like an unknown name, end with the single Ok
    // below.
    const QString name = json_text(buttons);
    if (name == "OkCancel") {
      d.buttons = {"Ok", "Cancel"};
      d.cancelIndex = 1;
    } else if (name == "YesNo") {
      d.buttons = {"Yes", "No"};
      d.cancelIndex = 1;
    } else if (name == "YesNoCancel") {
      d.buttons = {"Yes", "No", "Cancel"};
      d.cancelIndex = 2;
    } else {
      d.buttons = {"Ok"};
      // The only button is also the cancelling one, so Escape answers "Ok".
      d.cancelIndex = 0;
    }
  }
  // Malformed custom labels still leave a button to close the box with.
  if (d.buttons.size() <= d.cancelIndex || d.buttons.isEmpty()) {
    // OkCancelCustom with the one label "Go" has size 1 and cancelIndex 1, so it lands here. This
    // keeps cancelIndex a valid index for the dialog services.
    d.buttons = {"Ok"};
    d.cancelIndex = 0;
  }
  return d;
}

}  // namespace belvarin::shell
