#pragma once
// A page script's answer as the automation endpoint reads it (see
// page_script.h for the "<kind>:<payload>" form). Reading never throws: any
// text becomes a result, a pending job or a WebDriver error. Kept apart from
// the runner so that it can be checked without a web engine.
#include <optional>
#include <string>

#include "core/json.h"

namespace belvarin::shell::webdriver {

// A WebDriver error: its code ("no such element") and its message.
struct Failure {
  std::string error;
  std::string message;
  std::string stacktrace;
};

struct PageResult {
  bool ok = false;
  // The value as the page encoded it: valid JSON, passed on untouched so that
  // texts JSON readers refuse (lone surrogates) still reach the client.
  std::string raw;
  // The same value read, when it could be (our own callers need a value).
  std::optional<Json> value;
  Failure failure;
  bool silent = false;  // the script gave no result at all: it did not compile, or the page went away
};

// A page's answer read: a finished result, or the job id of a pending promise.
struct PageAnswer {
  PageResult result;
  std::optional<std::string> pendingJob;
};

PageAnswer read_page_answer(const std::string& text);

}  // namespace belvarin::shell::webdriver
