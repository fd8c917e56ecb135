/*
 * Loads each embedded script from the Qt resources once and builds the text of a script call with
 * a JSON argument.
 */
#include "shell/page_scripts.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QtGlobal>

namespace belvarin::shell {

const QString& page_script_source(const char* path) {
  static QMutex mutex;
  static QHash<QString, QString> loaded;
  const QString name = QString::fromLatin1(path);
  QMutexLocker lock(&mutex);
  auto it = loaded.constFind(name);
  if (it == loaded.constEnd()) {
    QFile f(QStringLiteral(":/belvarin/shell/") + name);
    if (!f.open(QIODevice::ReadOnly)) qFatal("the embedded page script %s is missing", path);
    it = loaded.insert(name, QString::fromUtf8(f.readAll()));
  }
  return *it;
}

// Source `f` with argument {"a":1} becomes `f`, a line break and `({"a":1});`. Invalid UTF-8 in
// the argument is replaced, where the default handler would throw.
QString call_with_json(const QString& functionSource, const Json& argument) {
  // The line break ends a trailing line comment of the source before the call.
  return functionSource + QStringLiteral("\n(") +
         QString::fromStdString(argument.dump(-1, ' ', false, Json::error_handler_t::replace)) +
         QStringLiteral(");\n");
}

}  // namespace belvarin::shell
