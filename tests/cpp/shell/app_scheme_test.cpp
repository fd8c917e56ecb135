// Which part of a request URL the app scheme resolves, and which URLs are the
// application's own origin at all.
#include <gtest/gtest.h>

#include <QUrl>

#include "shell/app_scheme.h"

using namespace belvarin::shell;

TEST(AppScheme, ResolvesThePathWithoutQueryOrFragment) {
  struct Case {
    const char* url;
    const char* path;
  };
  for (const Case& c : {Case{"app://localhost", ""}, Case{"app://localhost/", "/"},
                        Case{"app://localhost/assets/main-x.js?v=1", "/assets/main-x.js"},
                        Case{"app://localhost/assets/main-x.js#x", "/assets/main-x.js"},
                        Case{"apps://localhost/waiting", "/waiting"},
                        // Unreserved characters come back decoded: the resolution decodes them anyway.
                        Case{"app://localhost/sensor%2Dicons/fan.svg", "/sensor-icons/fan.svg"},
                        Case{"app://localhost/a%20b/%C3%BC.txt", "/a%20b/%C3%BC.txt"},
                        Case{"app://elsewhere/index.html", ""}, Case{"https://localhost/index.html", ""}}) {
    EXPECT_EQ(request_path(QUrl(QString::fromUtf8(c.url))), c.path) << c.url;
  }
}

TEST(AppScheme, OnlyTheTwoSchemesOnTheReservedHostAreTheAppOrigin) {
  EXPECT_TRUE(is_app_origin(QUrl("app://localhost/index.html")));
  EXPECT_TRUE(is_app_origin(QUrl("apps://localhost/waiting.html")));
  for (const char* other : {"http://localhost/", "app://localhost.evil/", "app://localhost:8080/",
                            "app://user@localhost/", "file:///index.html", "about:blank", "data:text/html,x"}) {
    EXPECT_FALSE(is_app_origin(QUrl(other))) << other;
  }
}
