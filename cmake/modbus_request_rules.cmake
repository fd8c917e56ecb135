# Writes the native table of Modbus client request rules from the one table
# the page's form checks with (web/src/codec/modbusRequestRules.json), with the
# refusal texts taken from the English catalog the form shows them from. Run as
#   cmake -DRULES=<json> -DCATALOG_DIR=<web/src/i18n/lang/en> -DOUT=<cpp> -P modbus_request_rules.cmake
file(READ "${RULES}" rules)

# A catalog key "ns.a.b" is member a.b of <ns>.json.
function(catalog_text key out)
  string(REPLACE "." ";" parts "${key}")
  list(POP_FRONT parts namespace)
  file(READ "${CATALOG_DIR}/${namespace}.json" catalog)
  string(JSON text GET "${catalog}" ${parts})
  if(text MATCHES "\\)belvarin\"")
    message(FATAL_ERROR "catalog text of ${key} cannot be written as a raw string")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(JSON address_space GET "${rules}" addressSpace)
set(texts "")
foreach(refusal address quantity values)
  string(JSON key GET "${rules}" refusals ${refusal})
  catalog_text("${key}" text)
  string(APPEND texts "    R\"belvarin(${text})belvarin\",\n")
endforeach()

set(rows "")
string(JSON count LENGTH "${rules}" functions)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last})
  string(JSON code GET "${rules}" functions ${i} code)
  string(JSON max_quantity GET "${rules}" functions ${i} maxQuantity)
  string(JSON values GET "${rules}" functions ${i} values)
  string(JSON max_value ERROR_VARIABLE no_max GET "${rules}" functions ${i} maxValue)
  if(no_max)
    set(max_value 0)
  endif()
  if(values STREQUAL "none")
    set(kind None)
  elseif(values STREQUAL "one")
    set(kind One)
  elseif(values STREQUAL "quantity")
    set(kind Quantity)
  else()
    message(FATAL_ERROR "function ${code}: unknown values rule '${values}'")
  endif()
  string(APPEND rows "    {${code}, ${max_quantity}, ValuesRule::${kind}, ${max_value}},\n")
endforeach()

set(content "// Generated at build time from web/src/codec/modbusRequestRules.json and the
// English catalog; edit those, not this file.
#include \"tools/modbus/request_rules.h\"

namespace belvarin::tools::modbus {

const RequestRules& request_rules() {
  static const RequestRules rules{
    ${address_space},
    {
${texts}    },
    {
${rows}    },
  };
  return rules;
}

}  // namespace belvarin::tools::modbus
")
# Rewritten only when it changes, so an unrelated catalog edit rebuilds nothing.
file(CONFIGURE OUTPUT "${OUT}" CONTENT "${content}" @ONLY)
