#include "shell/webdriver/page_script.h"

#include "shell/page_scripts.h"

namespace belvarin::shell::webdriver {
namespace {

QString quoted(const QString& text) { return js_literal(Json(text.toStdString())); }

}  // namespace

QString js_literal(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString page_call(const QString& windowHandle, const QString& expression) {
  // The library is one expression whose value is the installed library (see page_library.js).
  return QStringLiteral("(function () { const wd = ") + page_script_source("webdriver/page_library.js") +
         QStringLiteral("; wd.label = ") + quoted(windowHandle) + QStringLiteral("; return wd.respond(() => ") +
         expression + QStringLiteral("); })()");
}

QString args_literal(const Json& args) {
  return quoted(QString::fromStdString(args.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

QString execute_script(const QString& windowHandle, const QString& body, const QString& argsLiteral, bool async) {
  // The body is compiled with the page rather than through eval, which a page's
  // content security policy may forbid; the line breaks keep a trailing line
  // comment in the body from swallowing the wrapper.
  return page_call(windowHandle, QStringLiteral("wd.execute(function () {\n") + body + QStringLiteral("\n}, ") +
                                     argsLiteral +
                                     (async ? QStringLiteral(", true)") : QStringLiteral(", false)")));
}

QString diagnose_script(const QString& body) {
  return QStringLiteral(
             "(function () { try { new Function(%1); } catch (e) {"
             " return 'e:' + JSON.stringify({ error: 'javascript error', message: String(e), stacktrace: '' }); }"
             " return 'e:' + JSON.stringify({ error: 'javascript error', stacktrace: '',"
             " message: 'the script did not run in the page' }); })()")
      .arg(quoted(body));
}

QString poll_script(const QString& jobId) {
  return QStringLiteral(
             "(function () { const wd = window.__belvarinWebDriver; return wd ? wd.poll(%1) :"
             " 'e:' + JSON.stringify({ error: 'javascript error', stacktrace: '',"
             " message: 'the document was replaced while the script was running' }); })()")
      .arg(quoted(jobId));
}

QString drop_script(const QString& jobId) {
  return QStringLiteral("(function () { const wd = window.__belvarinWebDriver; if (wd) wd.drop(%1); })()")
      .arg(quoted(jobId));
}

}  // namespace belvarin::shell::webdriver
