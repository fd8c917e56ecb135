/*
 * Builds the one ApplicationContext that DesktopShell reads for its windows, services and updater.
 * Nearly all values are constants; the version is parsed and the icon decoded while building. A
 * version that does not parse throws before any window is declared, whereas a missing icon is
 * tolerated. The updater address and key can be replaced at compile time, and both reach the
 * updater through the JSON settings.
 */
#include "shell/app_context.h"

#include <QImage>
#include <cstring>
#include <stdexcept>

#include "core/paths.h"

// A build may point the updater elsewhere (-DBELVARIN_UPDATER_ENDPOINT=...,
// -DBELVARIN_UPDATER_PUBKEY=...); the defaults are the product's own.
#ifndef BELVARIN_UPDATER_ENDPOINT
#define BELVARIN_UPDATER_ENDPOINT "https://github.com/kx-belvarin/belvarin/releases/latest/download/latest.json"
#endif
#ifndef BELVARIN_UPDATER_PUBKEY
#define BELVARIN_UPDATER_PUBKEY                                                                     \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUUwRDVDQjFBNzg3NDA5RgpSV1NmUUllbnNWd05IaWQ3" \
  "ZE1rcFJqWVB1SHNnRFJXOWduQ2xQcjJCMWFFc0JteEtDK1ZlbUpTWgo="
#endif

namespace belvarin::shell {

const char* const kUpdaterEndpoint = BELVARIN_UPDATER_ENDPOINT;
const char* const kUpdaterPublicKey = BELVARIN_UPDATER_PUBKEY;

namespace {

constexpr const char* kVersion = "26.10.16-951";

// The taskbar icon: the embedded application picture at 32 x 32.
WindowIcon icon_from(std::span<const assets::EmbeddedAsset>) {
  WindowIcon icon;
  const auto png = assets::find_asset("/app-icon.png");
  // A missing or undecodable picture yields an empty icon; createWindows then leaves the window
  // icon unset.
  if (!png) return icon;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()))) return icon;
  // Stretching to exactly 32 x 32 and converting to four bytes a pixel fixes the layout that
  // createWindows hands to QImage.
  image = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .convertToFormat(QImage::Format_RGBA8888);
  icon.width = image.width();
  icon.height = image.height();
  icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
  // Rows are packed without gaps: each takes 32 * 4 = 128 bytes, so row 31 starts at 3968 and the
  // buffer ends at 4096.
  for (int y = 0; y < icon.height; ++y) {
    std::memcpy(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4, image.constScanLine(y),
                static_cast<std::size_t>(icon.width) * 4);
  }
  return icon;
}

}  // namespace

ApplicationContext build_app_context(std::span<const assets::EmbeddedAsset> table) {
  ApplicationContext ctx;
  ctx.productName = "Belvarin";
  ctx.version = kVersion;
  ctx.identifier = paths::kIdentifier;

  const auto semver = parse_semver(kVersion);
  if (!semver) throw std::runtime_error("the application version is not a semantic version");
  ctx.package = {ctx.productName, kVersion, *semver, "you", "A Belvarin App", "app"};

  WindowDeclaration main;
  // DesktopShell compares against this label to close the other windows with this one, and names
  // it as caller for policy checks.
  main.label = "main";
  main.page = "index.html";
  main.secureScheme = false;
  main.title = "Belvarin";
  main.width = 1200;
  main.height = 820;
  main.minWidth = 960;
  main.minHeight = 720;
  main.centered = false;
  // Starts hidden while its page loads; a later show_window call reveals it.
  main.visible = false;
  main.resizable = true;
  main.dragDropHandler = false;

  WindowDeclaration waiting;
  waiting.label = "waiting_window";
  waiting.page = "/waiting.html";
  waiting.secureScheme = true;
  waiting.title = "waiting_window";
  waiting.width = 300;
  waiting.height = 100;
  waiting.minWidth = 0;
  waiting.minHeight = 0;
  waiting.centered = true;
  waiting.visible = true;
  waiting.resizable = false;
  waiting.dragDropHandler = true;
  ctx.windows = {main, waiting};

  ctx.updaterSettings = Json{{"endpoints", Json::array({kUpdaterEndpoint})},
                             {"pubkey", kUpdaterPublicKey},
                             {"windows", {{"installMode", "passive"}}}};
  ctx.icon = icon_from(table);
  ctx.policy = build_access_policy();
  // Only a view is stored, so the table must outlive the context.
  ctx.assets = table;
  return ctx;
}

}  // namespace belvarin::shell
