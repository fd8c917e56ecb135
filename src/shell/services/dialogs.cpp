#include "shell/services/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

#include "core/log.h"

namespace belvarin::shell {
namespace {

QString filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const auto& f : filters) {
    QStringList globs;
    for (const auto& ext : f.extensions) globs << (ext == "*" ? QStringLiteral("*") : QStringLiteral("*.") + ext);
    parts << QStringLiteral("%1 (%2)").arg(f.name, globs.join(' '));
  }
  return parts.join(QStringLiteral(";;"));
}

QString json_text(const Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }

}  // namespace

QString with_default_suffix(const QString& picked, const FileDialogOptions& options) {
  const QFileInfo info(picked);
  if (info.fileName().isEmpty() || !info.suffix().isEmpty()) return picked;
  for (const auto& filter : options.filters) {
    for (const auto& ext : filter.extensions) {
      if (!ext.isEmpty() && ext != QStringLiteral("*")) return picked + '.' + ext;
    }
  }
  return picked;
}

QStringList NativeDialogService::open(const FileDialogOptions& options, QWidget* parent) {
  if (options.directory) {
    const QString dir = QFileDialog::getExistingDirectory(parent, options.title, options.defaultPath);
    return dir.isEmpty() ? QStringList{} : QStringList{dir};
  }
  if (options.multiple) {
    return QFileDialog::getOpenFileNames(parent, options.title, options.defaultPath, filter_text(options.filters));
  }
  const QString file =
      QFileDialog::getOpenFileName(parent, options.title, options.defaultPath, filter_text(options.filters));
  return file.isEmpty() ? QStringList{} : QStringList{file};
}

std::optional<QString> NativeDialogService::save(const FileDialogOptions& options, QWidget* parent) {
  const QString file =
      QFileDialog::getSaveFileName(parent, options.title, options.defaultPath, filter_text(options.filters));
  if (file.isEmpty()) return std::nullopt;
  return file;
}

QString NativeDialogService::message(const MessageDialog& dialog, QWidget* parent) {
  QMessageBox box(parent);
  box.setText(dialog.message);
  box.setWindowTitle(dialog.title);
  box.setIcon(dialog.kind == "error"     ? QMessageBox::Critical
              : dialog.kind == "warning" ? QMessageBox::Warning
                                         : QMessageBox::Information);
  std::vector<QPushButton*> buttons;
  for (int i = 0; i < dialog.buttons.size(); ++i) {
    const auto role = i == 0 ? QMessageBox::AcceptRole
                      : i == dialog.cancelIndex ? QMessageBox::RejectRole
                                                : QMessageBox::DestructiveRole;
    buttons.push_back(box.addButton(dialog.buttons[i], role));
  }
  if (dialog.cancelIndex >= 0) box.setEscapeButton(buttons[static_cast<std::size_t>(dialog.cancelIndex)]);
  if (!buttons.empty()) box.setDefaultButton(buttons.front());
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return dialog.buttons[static_cast<int>(i)];
  }
  return dialog.cancelIndex >= 0 ? dialog.buttons[dialog.cancelIndex] : QString();
}

ScriptedDialogService::ScriptedDialogService(const Json& answers) {
  if (answers.is_array()) answers_.assign(answers.begin(), answers.end());
}

std::optional<Json> ScriptedDialogService::next(const char* kind) {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  Json answer = answers_.front();
  answers_.pop_front();
  if (!answer.is_object() || !answer.contains(kind)) return std::nullopt;
  return answer[kind];
}

QStringList ScriptedDialogService::open(const FileDialogOptions& options, QWidget*) {
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(Json{{"open", options.defaultPath.toStdString()}});
  }
  const auto answer = next("open");
  QStringList out;
  if (!answer) return out;
  if (answer->is_string()) out << json_text(*answer);
  if (answer->is_array()) {
    for (const auto& p : *answer) out << json_text(p);
  }
  return out;
}

std::optional<QString> ScriptedDialogService::save(const FileDialogOptions& options, QWidget*) {
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(Json{{"save", options.defaultPath.toStdString()}});
  }
  const auto answer = next("save");
  if (!answer || !answer->is_string()) return std::nullopt;
  return json_text(*answer);
}

QString ScriptedDialogService::message(const MessageDialog& dialog, QWidget*) {
  {
    std::lock_guard lock(mutex_);
    Json labels = Json::array();
    for (const auto& b : dialog.buttons) labels.push_back(b.toStdString());
    asked_.push_back(Json{{"message", dialog.message.toStdString()}, {"buttons", labels}});
  }
  const auto answer = next("message");
  if (answer && answer->is_string()) return json_text(*answer);
  return dialog.cancelIndex >= 0 ? dialog.buttons[dialog.cancelIndex] : QString();
}

std::vector<Json> ScriptedDialogService::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

std::unique_ptr<DialogService> make_dialog_service() {
  if (const char* script = std::getenv(kTestDialogsVariable); script != nullptr) {
    const Json answers = parse_json_or_discarded(script);
    logging::warn("app_lib::shell", std::string("dialogs are answered from ") + kTestDialogsVariable);
    return std::make_unique<ScriptedDialogService>(answers.is_discarded() ? Json::array() : answers);
  }
  return std::make_unique<NativeDialogService>();
}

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
      d.cancelIndex = 0;
    }
  }
  // Malformed custom labels still leave a button to close the box with.
  if (d.buttons.size() <= d.cancelIndex || d.buttons.isEmpty()) {
    d.buttons = {"Ok"};
    d.cancelIndex = 0;
  }
  return d;
}

}  // namespace belvarin::shell
