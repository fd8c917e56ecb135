// Writes the application's command table as JSON: every command the front-end
// may call and every event the native side sends the pages, exactly as the
// desktop composes its registry. The front-end's contract test reads it, so a
// name added on one side and not the other fails there.
#include <QCoreApplication>

#include <fstream>
#include <iostream>

#include "api/command_registry.h"
#include "api/transport_commands.h"
#include "desktop/commands.h"
#include "manager/transport_manager.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: belvarin_command_table OUTPUT.json\n";
    return 2;
  }
  const auto registry = belvarin::desktop::application_commands(
      belvarin::api::make_transport_services(corvexa::TransportManager::global()));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << belvarin::api::contract_json(registry).dump(2) << '\n';
  out.close();
  if (!out) {
    std::cerr << "belvarin_command_table: could not write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
