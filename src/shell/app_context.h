#pragma once
// The application's compiled-in declaration: identity, windows, security and
// updater settings, the icon, the package record, the access policy and the
// embedded front-end. Built once on the context thread, read-only afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/acl/access_policy.h"
#include "shell/embedded_assets.h"
#include "shell/updater/version.h"

namespace belvarin::shell {

struct WindowDeclaration {
  std::string label;
  std::string page;        // file of the asset table loaded first
  bool secureScheme;       // served under the secure scheme: a separate origin and storage
  std::string title;
  int width, height;       // logical pixels
  int minWidth, minHeight; // 0 = none
  bool centered;
  bool visible;
  bool resizable;
  bool dragDropHandler;    // dropped files become shell events instead of page events
  bool createdAtStart = true;
  bool decorations = false;  // native frame, caption and buttons
  bool shadow = true;
  bool transparent = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  bool zoomHotkeys = false;
  bool incognito = false;
  bool javascript = true;
};

struct PackageRecord {
  std::string name;
  std::string version;
  SemVer semver;
  std::string author;
  std::string description;
  std::string packageName;
};

// 32 x 32 pixels, RGBA, rows top to bottom.
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ApplicationContext {
  std::string productName;
  std::string version;
  std::string identifier;
  PackageRecord package;
  std::vector<WindowDeclaration> windows;
  // The "updater" service settings: {"endpoints": [url], "pubkey": base64,
  // "windows": {"installMode": "passive"}}.
  Json updaterSettings;
  WindowIcon icon;
  AccessPolicy policy;
  std::span<const assets::EmbeddedAsset> assets;
};

// Throws when the declaration is inconsistent (a version that is not a
// semantic version); start-up treats that as fatal.
ApplicationContext build_app_context(std::span<const assets::EmbeddedAsset> assets);

// The release manifest's address and the key that release packages are
// signed with: settings of the build.
extern const char* const kUpdaterEndpoint;
extern const char* const kUpdaterPublicKey;

}  // namespace belvarin::shell
