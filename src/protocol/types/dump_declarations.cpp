// Renders every registered model type declaration as JSON ({"name": text, ...},
// names in ascending order), or with --check <file> compares the rendering with
// a file and fails when they differ. The build uses it to keep the front-end's
// model classes and the native declarations from drifting apart.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/types/type_declaration_registry.h"

int main(int argc, char** argv) {
  using belvarin::types::type_declaration_registry;
  std::map<std::string, std::string> texts;
  for (auto* e = type_declaration_registry().head(); e != nullptr; e = e->next) texts[e->name] = e->render();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, text] : texts) out[name] = text;
  const std::string rendered = out.dump(2) + "\n";
  if (argc == 3 && std::string(argv[1]) == "--check") {
    std::ifstream file(argv[2], std::ios::binary);
    std::stringstream stored;
    stored << file.rdbuf();
    if (!file || stored.str() != rendered) {
      std::cerr << "model type declarations differ from " << argv[2]
                << "; regenerate it with belvarin_model_types_dump > " << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  std::cout << rendered;
  return 0;
}
