# Unity build: each target compiles its sources in batches, so the Qt, JSON and
# test headers are parsed once per batch instead of once per file. A fresh
# build on two cores went from 504 s to 303 s this way, and a fresh build is a
# large share of a test run on a small machine.
#
# The files below keep their own translation unit: each defines a file-local
# helper (in an unnamed namespace) whose name a neighbour in the same target
# also uses.
set(BELVARIN_UNITY_OWN_UNIT
  belvarin_api src/api/transport_commands.cpp
  belvarin_gateway_tests tests/cpp/tools/gateway_console_test.cpp
  belvarin_link_tests tests/cpp/api/transport_commands_test.cpp
  belvarin_shell src/shell/desktop_shell.cpp
  belvarin_shell src/shell/webdriver/webdriver_server.cpp
  belvarin_shell_tests tests/cpp/shell/updater/updater_test.cpp
  belvarin_tests tests/cpp/desktop/setup_test.cpp
  belvarin_tools src/tools/gateway_commands.cpp
  belvarin_tools src/tools/modbus/register_store.cpp
  belvarin_tools src/tools/modbus/tcp_server.cpp
  corvexa_bluetooth corvexa/src/bluetooth/ble_link.cpp
  corvexa_tests corvexa/tests/ble_reconnect_test.cpp
  corvexa_tests corvexa/tests/bluetooth_transport_test.cpp
)
list(LENGTH BELVARIN_UNITY_OWN_UNIT n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET BELVARIN_UNITY_OWN_UNIT ${i} target)
  list(GET BELVARIN_UNITY_OWN_UNIT ${j} file)
  if(TARGET ${target})
    set_property(SOURCE "${CMAKE_SOURCE_DIR}/${file}" TARGET_DIRECTORY ${target}
                 PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endforeach()
