// libFuzzer target: reading a page's answer never throws or crashes, whatever
// the text; a finished value always carries valid JSON text, and when the
// reader could read it, the text and the value agree. Inputs that are JSON
// themselves are also sent as a page would send a value, and must come back
// as that same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/webdriver/page_answer.h"

using belvarin::Json;
using belvarin::shell::webdriver::read_page_answer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto answer = read_page_answer(text);
  if (answer.pendingJob && answer.pendingJob->empty()) std::abort();
  if (answer.result.ok) {
    if (answer.pendingJob) std::abort();
    if (answer.result.value && Json::parse(answer.result.raw, nullptr, false) != *answer.result.value) std::abort();
  } else if (!answer.pendingJob && answer.result.failure.error.empty()) {
    std::abort();
  }

  const Json asValue = Json::parse(text, nullptr, false);
  if (!asValue.is_discarded()) {
    const auto echoed = read_page_answer("v:" + asValue.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!echoed.result.ok || !echoed.result.value) std::abort();
    const auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
    if (dump(*echoed.result.value) != dump(asValue)) std::abort();
  }
  return 0;
}
