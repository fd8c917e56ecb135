#pragma once
// The page side of the automation endpoint: a small library installed lazily
// into a page's main world (element references, locators, interactions,
// script execution), and the scripts that call it.
//
// Every script answers a text "<kind>:<payload>": "v:" and the JSON text of
// the value on success, "e:" and a JSON {"error", "message", "stacktrace"} on
// failure, or "p:" and a job id when the answer is a promise that the caller
// collects with poll_script(). The kind stands outside the page's value, so
// whatever a page script returns comes back as it is.
#include <QString>

#include "core/json.h"

namespace belvarin::shell::webdriver {

// `expression` is JavaScript over `wd`, the page library; `windowHandle`
// names the window in window references the page returns.
QString page_call(const QString& windowHandle, const QString& expression);

// A literal of `value` for embedding in an expression.
QString js_literal(const Json& value);

// A literal of the JSON text of a script's argument list, which the page
// parses itself.
QString args_literal(const Json& args);

// Runs the body of a WebDriver script with its arguments (args_literal);
// asynchronous scripts get a completion callback as the last argument.
QString execute_script(const QString& windowHandle, const QString& body, const QString& argsLiteral, bool async);

// Tells why a script body does not compile, for a body whose script ran no result.
QString diagnose_script(const QString& body);

QString poll_script(const QString& jobId);
QString drop_script(const QString& jobId);

}  // namespace belvarin::shell::webdriver
