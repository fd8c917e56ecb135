#include "shell/app_context.h"

#include "core/paths.h"

namespace belvarin::shell {

ApplicationContext build_app_context(std::span<const assets::EmbeddedAsset> table) {
  ApplicationContext ctx;
  ctx.productName = "Belvarin";
  ctx.version = "26.10.16-951";
  ctx.identifier = paths::kIdentifier;
  ctx.windows = {
      {"main", "index.html", false, "Belvarin", 1200, 820, 960, 720, false, false, true},
      {"waiting_window", "/waiting.html", true, "waiting_window", 300, 100, 0, 0, true, true, false},
  };
  ctx.assets = table;
  return ctx;
}

}  // namespace belvarin::shell
