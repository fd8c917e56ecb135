#pragma once
// Screenshots of a window's page with the page's own pixels.
#include <QByteArray>
#include <QObject>
#include <functional>

namespace belvarin::shell {
class ShellWindow;
}

namespace belvarin::shell::webdriver {

// Waits for the view to show the page's latest frame, grabs it and answers
// the PNG (empty when the window could not be captured), with `context`.
void capture_png(ShellWindow* w, QObject* context, std::function<void(const QByteArray& png)> done);

}  // namespace belvarin::shell::webdriver
