// libFuzzer target: the probe reply parser and the buffer trimming must never
// read outside the buffer, must report a frame that ends inside it, must give
// well-formed fields, and trimming must keep the buffer within its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "probe/probe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (const auto parsed = corvexa::parse_probe_reply(input)) {
    if (parsed->end < 6 || parsed->end > size) std::abort();
    if (parsed->reply.empty()) std::abort();
    if (parsed->reply.dev_eui) {
      if (parsed->reply.dev_eui->size() != 16) std::abort();
      for (const char c : *parsed->reply.dev_eui)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    }
    if (parsed->reply.device_model && parsed->reply.device_model->empty()) std::abort();
  }

  // Feed the input in small reads, as the probe does, trimming after each.
  QByteArray buffer;
  std::size_t off = 0;
  while (off < size) {
    const std::size_t n = 1 + (data[off] % 128);
    const std::size_t take = n < size - off ? n : size - off;
    buffer.append(reinterpret_cast<const char*>(data + off), static_cast<qsizetype>(take));
    off += take;
    if (corvexa::parse_probe_reply(buffer)) break;
    corvexa::trim_probe_buffer(buffer);
    if (static_cast<std::size_t>(buffer.size()) > corvexa::kProbeBufferLimit) std::abort();
  }
  return 0;
}
