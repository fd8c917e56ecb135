#pragma once
// The application's compiled-in declaration: identity, windows and the
// embedded front-end. Built once on the context thread, read-only afterwards.
#include <span>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"

namespace belvarin::shell {

struct WindowDeclaration {
  std::string label;
  std::string page;       // file of the asset table loaded first
  bool secureScheme;      // served under the secure scheme: a separate origin
  std::string title;
  int width, height;
  int minWidth, minHeight;  // 0 = none
  bool centered;
  bool visible;
  bool resizable;
};

struct ApplicationContext {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<WindowDeclaration> windows;
  std::span<const assets::EmbeddedAsset> assets;
};

ApplicationContext build_app_context(std::span<const assets::EmbeddedAsset> assets);

}  // namespace belvarin::shell
